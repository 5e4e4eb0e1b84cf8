#pragma once

// Test harness for the relay: a small service that hands /ws/ upgrades to the real Relay over a
// memory-backed RelayStorage, a WebSocket client in the desktop's role, and the real daemon
// binary started as a child process with a private data directory.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "relay.h"
#include "temp_files.h"

namespace velkari::relay_tests {

namespace fs = std::filesystem;
namespace net = boost::asio;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs on the service's io thread only; tests read it through TestService::call.
class MemoryStorage : public service::RelayStorage {
public:
    struct Stored {
        Session session;
        std::string title;
        std::vector<std::pair<std::string, json>> messages;
    };

    void add_user(std::int64_t id, const std::string& token)
    {
        m_users[token] = User { id, "user" + std::to_string(id) + "@example.test" };
    }
    void add_machine(const std::string& id, std::int64_t user_id, const std::string& name, const std::string& token)
    {
        m_machine_tokens[token] = Machine { id, user_id, name };
        m_machines.push_back(Machine { id, user_id, name });
    }
    // A stored session that the relay did not create, as if saved in another way.
    std::string add_session(std::int64_t user_id, const std::string& mode, const std::string& machine_id, const std::string& project_path);

    std::optional<User> user_for_token(std::string_view token) override;
    std::optional<Machine> machine_for_token(std::string_view token) override;
    std::vector<Machine> machines_of_user(std::int64_t user_id) override;
    std::string create_code_session(
        std::int64_t user_id, const std::string& machine_id, const std::string& project_path, const std::string& title) override;
    std::optional<Session> session(std::string_view id) override;
    void save_message(std::string_view session_id, const std::string& role, const json& content) override;

    std::map<std::string, Stored> sessions;

private:
    std::map<std::string, User, std::less<>> m_users;
    std::map<std::string, Machine, std::less<>> m_machine_tokens;
    std::vector<Machine> m_machines;
    int m_next_session = 1;
};

class TestService {
public:
    // Port 0 picks a free port; a given port lets a test restart the service where it was.
    explicit TestService(MemoryStorage& storage, unsigned short port = 0, service::RelayLimits limits = {});
    ~TestService();

    unsigned short port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Runs `work` on the service's thread and returns its result.
    template <class Work> auto call(Work work) -> decltype(work())
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        net::post(m_io, [&task] { task(); });
        return result.get();
    }

    service::Relay& relay() { return m_relay; }

private:
    void accept_next();

    net::io_context m_io;
    net::ip::tcp::acceptor m_acceptor;
    service::Relay m_relay;
    unsigned short m_port = 0;
    std::thread m_thread;
};

class WsClient {
public:
    // Opens the socket (with the given Origin header, if any); nullptr when the handshake fails.
    static std::unique_ptr<WsClient> open(
        unsigned short port, const std::string& path, const std::optional<std::string>& origin = std::nullopt);
    ~WsClient();

    void send(const json& message);
    void send_text(const std::string& text);
    // The next message, or nullopt after `timeout` or once the socket is closed and drained.
    std::optional<json> next(std::chrono::milliseconds timeout = 10s);
    // Skips messages until one satisfies `match`; the skipped ones are kept in `skipped`.
    std::optional<json> next_matching(
        const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout = 10s, std::vector<json>* skipped = nullptr);
    bool wait_closed(std::chrono::milliseconds timeout = 10s);
    // Every frame received so far, as text, for checks of field order.
    std::vector<std::string> frames();

private:
    WsClient();
    void read_next();

    net::io_context m_io;
    boost::beast::websocket::stream<boost::beast::tcp_stream> m_ws;
    boost::beast::flat_buffer m_buffer;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<json> m_inbox;
    std::vector<std::string> m_frames;
    bool m_closed = false;
    std::thread m_thread;
};

// Sends a WebSocket upgrade request and returns the answer's HTTP status (101 when accepted).
int upgrade_status(unsigned short port, const std::string& path, std::optional<std::string> origin);

using test_files::read_file;
using test_files::TempDir;
using test_files::write_file;

class DaemonProcess {
public:
    DaemonProcess(const fs::path& appdata, const std::string& origin, const fs::path& log);
    ~DaemonProcess();

    int pid() const { return m_pid; }
    // Sends SIGTERM and waits; returns the exit status as waitpid reports it, or -1 on timeout.
    int terminate(std::chrono::milliseconds timeout = 10s);
    void kill_now();
    bool running();

private:
    int m_pid = -1;
    bool m_reaped = false;
};

// True once the process no longer exists or is only an unreaped zombie.
bool process_gone(int pid);
// Polls `condition` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);

}
