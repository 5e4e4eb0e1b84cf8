#pragma once

// The deterministic demo agent. Each live session has its own worker thread that runs turns one
// after another; the connection thread only hands it messages. A turn that needs the user (a
// permission or a question) waits on the session's condition variable for the answer, so the
// connection thread never blocks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>

namespace velkari::daemon {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A message as text for the wire. Tool results carry text from outside (file contents, command
// output, names on disk) that need not be valid UTF-8; a bad byte becomes U+FFFD here instead
// of throwing, which would fail the whole turn for one byte.
inline std::string wire_text(const ordered_json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

// Where the agent's messages go; `send` may be called from any thread.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void send(ordered_json message) = 0;
};

struct AgentOptions {
    // Pause between streamed pieces, so that answers look like they do from a real model.
    std::chrono::milliseconds pace { 15 };
    // The desktop never says when it is done with a session, so idle ones beyond this many
    // are ended, oldest first, each with its own worker thread.
    std::size_t max_sessions = 16;
};

class Session;

class Agent {
public:
    Agent(Outbox& outbox, AgentOptions options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Handles one message from the relay. Never blocks for long.
    void handle(const json& message);
    // The relay forgot every session (the connection was lost or the daemon is stopping):
    // running turns are cancelled, their commands killed, and the sessions dropped.
    void drop_all();

private:
    void make_room();
    // Asks the session to stop and hands it to the reaper thread, which waits for its worker.
    void retire(std::unique_ptr<Session> session);
    void reap();

    Outbox& m_outbox;
    AgentOptions m_options;
    std::map<std::string, std::unique_ptr<Session>> m_sessions;
    // When each session was last spoken to, for ending the stalest idle one first.
    std::map<std::string, std::uint64_t> m_last_used;
    std::uint64_t m_clock = 0;

    std::mutex m_retired_mutex;
    std::condition_variable m_retired_wake;
    std::deque<std::unique_ptr<Session>> m_retired;
    bool m_reaper_stopping = false;
    std::thread m_reaper;
};

class Session {
public:
    Session(std::string id, std::filesystem::path root, bool thinking, Outbox& outbox, AgentOptions options);
    ~Session();

    // Cancels what runs and tells the worker to end, without waiting for it.
    void stop_soon();
    void enqueue_turn(json user_message);
    void enqueue_undo();
    void answer(const std::string& request_id, bool allowed, const std::string& scope, std::optional<std::string> reason);
    void cancel();
    // True while no turn or undo runs or waits.
    bool idle();

private:
    struct Turn {
        json message;
    };
    struct Undo { };
    using Job = std::variant<Turn, Undo>;

    struct Decision {
        bool allowed = false;
        bool cancelled = false;
        std::optional<std::string> reason;
    };

    struct Usage {
        double cost_usd = 0;
        long input_tokens = 0;
        long output_tokens = 0;
        long calls = 0;
    };

    void work();
    void run_turn(const json& message);
    void run_undo();

    // Steps of a turn; each returns false once the turn was cancelled.
    bool stream(const char* kind, const std::string& text);
    bool event(ordered_json event);
    bool pause();
    Decision ask(const std::string& tool_name, ordered_json input, const std::string& required_permission);
    // Whether a tool call ends with the agent's one-line remark on its result. A turn that makes
    // several calls in a row stays silent in between, so that they arrive as one run.
    enum class ToolRemark { Say, Silent };
    bool run_tool(const std::string& name, ordered_json input, ToolRemark remark = ToolRemark::Say);
    bool run_subagent(const std::string& description);
    bool ask_user(const std::string& question);
    void finish_turn(const json& message, std::size_t answer_chars, const std::string& suggestion);

    std::string next_id(const char* prefix);
    void remember_before_change(const std::filesystem::path& path);

    const std::string m_id;
    const std::filesystem::path m_root;
    const bool m_thinking_default;
    Outbox& m_outbox;
    const AgentOptions m_options;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    bool m_busy = false;
    std::atomic<bool> m_cancelled { false };
    int m_running_group = 0;
    std::optional<std::string> m_waiting_request;
    std::string m_waiting_tool;
    std::optional<Decision> m_decision;
    std::set<std::string> m_allowed_for_session;

    // Worker-thread state.
    std::deque<std::map<std::filesystem::path, std::optional<std::string>>> m_undo;
    Usage m_usage;
    long m_counter = 0;
    std::size_t m_turn_output_chars = 0;

    std::thread m_thread;
};

}
