#include "harness.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

extern char** environ;

namespace velkari::relay_tests {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

std::string MemoryStorage::add_session(
    std::int64_t user_id, const std::string& mode, const std::string& machine_id, const std::string& project_path)
{
    const std::string id = "stored-" + std::to_string(m_next_session++);
    sessions[id] = Stored { Session { id, user_id, mode, project_path, machine_id }, "Stored", {} };
    return id;
}

std::optional<service::RelayStorage::User> MemoryStorage::user_for_token(std::string_view token)
{
    auto it = m_users.find(token);
    if (it == m_users.end())
        return std::nullopt;
    return it->second;
}

std::optional<service::RelayStorage::Machine> MemoryStorage::machine_for_token(std::string_view token)
{
    auto it = m_machine_tokens.find(token);
    if (it == m_machine_tokens.end())
        return std::nullopt;
    return it->second;
}

std::vector<service::RelayStorage::Machine> MemoryStorage::machines_of_user(std::int64_t user_id)
{
    std::vector<Machine> result;
    for (const auto& machine : m_machines)
        if (machine.user_id == user_id)
            result.push_back(machine);
    return result;
}

std::string MemoryStorage::create_code_session(
    std::int64_t user_id, const std::string& machine_id, const std::string& project_path, const std::string& title)
{
    const std::string id = add_session(user_id, "code", machine_id, project_path);
    sessions[id].title = title;
    return id;
}

std::optional<service::RelayStorage::Session> MemoryStorage::session(std::string_view id)
{
    auto it = sessions.find(std::string(id));
    if (it == sessions.end())
        return std::nullopt;
    return it->second.session;
}

void MemoryStorage::save_message(std::string_view session_id, const std::string& role, const json& content)
{
    sessions.at(std::string(session_id)).messages.emplace_back(role, content);
}

TestService::TestService(MemoryStorage& storage, unsigned short port, service::RelayLimits limits)
    : m_acceptor(m_io)
    , m_relay(storage, limits)
{
    const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(net::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    accept_next();
    m_thread = std::thread([this] { m_io.run(); });
}

TestService::~TestService()
{
    call([this] {
        m_relay.close_all();
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
    });
    m_io.stop();
    m_thread.join();
}

void TestService::accept_next()
{
    m_acceptor.async_accept([this](boost::system::error_code ec, net::ip::tcp::socket socket) {
        if (ec)
            return;
        struct Upgrade {
            beast::tcp_stream stream;
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
        };
        auto upgrade = std::make_shared<Upgrade>(Upgrade { beast::tcp_stream(std::move(socket)), {}, {} });
        upgrade->stream.expires_after(std::chrono::seconds(10));
        http::async_read(
            upgrade->stream, upgrade->buffer, upgrade->request, [this, upgrade](boost::system::error_code read_ec, std::size_t) {
                if (read_ec)
                    return;
                m_relay.accept(std::move(upgrade->stream), upgrade->request);
            });
        accept_next();
    });
}

WsClient::WsClient()
    : m_ws(m_io)
{
}

std::unique_ptr<WsClient> WsClient::open(unsigned short port, const std::string& path, const std::optional<std::string>& origin)
{
    std::unique_ptr<WsClient> client(new WsClient());
    boost::system::error_code ec;
    beast::get_lowest_layer(client->m_ws).socket().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return nullptr;
    if (origin)
        client->m_ws.set_option(
            websocket::stream_base::decorator([origin](websocket::request_type& request) { request.set(http::field::origin, *origin); }));
    client->m_ws.handshake("127.0.0.1:" + std::to_string(port), path, ec);
    if (ec)
        return nullptr;
    client->m_ws.text(true);
    client->read_next();
    client->m_thread = std::thread([raw = client.get()] { raw->m_io.run(); });
    return client;
}

WsClient::~WsClient()
{
    net::post(m_io, [this] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(m_ws).socket().close(ignored);
    });
    if (m_thread.joinable())
        m_thread.join();
}

void WsClient::read_next()
{
    m_ws.async_read(m_buffer, [this](boost::system::error_code ec, std::size_t) {
        std::lock_guard lock(m_mutex);
        if (ec) {
            m_closed = true;
            m_arrived.notify_all();
            return;
        }
        m_frames.push_back(beast::buffers_to_string(m_buffer.data()));
        m_inbox.push_back(json::parse(m_frames.back(), nullptr, false));
        m_buffer.consume(m_buffer.size());
        m_arrived.notify_all();
        read_next();
    });
}

void WsClient::send(const json& message) { send_text(message.dump()); }

void WsClient::send_text(const std::string& text)
{
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    net::post(m_io, [this, sent, text] {
        boost::system::error_code ignored;
        m_ws.write(net::buffer(text), ignored);
        sent->set_value();
    });
    // A socket that the other side has closed stops the io thread, and the write never runs.
    done.wait_for(5s);
}

std::optional<json> WsClient::next(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_arrived.wait_for(lock, timeout, [&] { return !m_inbox.empty() || m_closed; });
    if (m_inbox.empty())
        return std::nullopt;
    json message = std::move(m_inbox.front());
    m_inbox.pop_front();
    return message;
}

std::optional<json> WsClient::next_matching(
    const std::function<bool(const json&)>& match, std::chrono::milliseconds timeout, std::vector<json>* skipped)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto message = next(left);
        if (!message)
            return std::nullopt;
        if (match(*message))
            return message;
        if (skipped)
            skipped->push_back(std::move(*message));
    }
}

std::vector<std::string> WsClient::frames()
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_closed; });
}

int upgrade_status(unsigned short port, const std::string& path, std::optional<std::string> origin)
{
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, path, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    if (origin)
        request.set(http::field::origin, *origin);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    stream.expires_after(std::chrono::seconds(5));
    http::read(stream, buffer, response);
    return static_cast<int>(response.result_int());
}

DaemonProcess::DaemonProcess(const fs::path& appdata, const std::string& origin, const fs::path& log)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("APPDATA=") && !variable.starts_with("VELKARI_"))
            environment.emplace_back(variable);
    }
    environment.push_back("APPDATA=" + appdata.string());
    environment.push_back("VELKARI_SERVICE_ORIGIN=" + origin);
    environment.push_back("VELKARI_DEMO_PACE_MS=0");
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The test's own sockets (the service's listener above all) must not leak into the daemon.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string binary = VELKARI_DAEMON_PATH;
    char* argv[] = { binary.data(), nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

DaemonProcess::~DaemonProcess()
{
    if (m_pid > 0 && !m_reaped)
        kill_now();
}

int DaemonProcess::terminate(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0 || m_reaped)
        return -1;
    ::kill(m_pid, SIGTERM);
    int status = -1;
    const bool ended = eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
    if (!ended)
        return -1;
    m_reaped = true;
    return status;
}

void DaemonProcess::kill_now()
{
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
}

bool DaemonProcess::running() { return m_pid > 0 && !m_reaped && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

bool process_gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!std::getline(stat, content))
        return true;
    const auto close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

}
