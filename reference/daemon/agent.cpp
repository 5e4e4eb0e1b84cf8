#include "agent.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <iostream>

#include "agent_tools.h"
#include "tools.h"

namespace velkari::daemon {

namespace {

// Turns whose files can be restored one after another with repeated undo.
constexpr std::size_t k_undo_depth = 20;
constexpr std::size_t k_max_long_pieces = 100000;

std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits "word rest of the text" at the first run of white space.
std::pair<std::string, std::string> first_word(const std::string& text)
{
    const auto end = text.find_first_of(" \t\r\n");
    if (end == std::string::npos)
        return { text, {} };
    const auto rest = text.find_first_not_of(" \t\r\n", end);
    return { text.substr(0, end), rest == std::string::npos ? std::string() : text.substr(rest) };
}

std::string first_line(const std::string& text, std::size_t max_chars)
{
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > max_chars) {
        std::size_t end = max_chars;
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            --end;
        line = line.substr(0, end) + "…";
    }
    return line;
}

const std::string k_help = "I am the demo agent on this machine. I work in the project folder of this session, and I "
                           "choose what to do by the first word of your message:\n\n"
                           "- `list [folder]` — list a folder\n"
                           "- `read <file>` — show a file\n"
                           "- `reads <file> <file>...` — show several files, one after the other\n"
                           "- `glob <pattern>` — find files by name, for example `glob *.md`\n"
                           "- `grep <text>` — search the files for a piece of text\n"
                           "- `bash <command>` — run a shell command (I ask first)\n"
                           "- `write <file> <text>` — create or replace a file (I ask first)\n"
                           "- `edit <file> <old text> => <new text>` — change a file and show the diff (I ask first)\n"
                           "- `agent [task]` — let a sub-agent survey the project\n"
                           "- `ask [question]` — I ask you a question\n"
                           "- `think [anything]` — show my thinking before I answer\n"
                           "- `long [pieces]` — stream a long answer\n"
                           "- `fail` — end the turn with an error\n\n"
                           "Type /undo to restore the files that my last changing turn wrote.";

using Fields = std::initializer_list<std::pair<const char*, ordered_json>>;

// A session event: its kind first, then the fields in the order given, which is the order the
// desktop stores them in.
ordered_json session_event(const char* kind, Fields fields = {})
{
    ordered_json event;
    event["kind"] = kind;
    for (const auto& [key, value] : fields)
        event[key] = value;
    return event;
}

// A message to the relay about one session: its type and the session first.
ordered_json relay_message(const char* type, const std::string& session_id, Fields fields = {})
{
    ordered_json message;
    message["type"] = type;
    message["session_id"] = session_id;
    for (const auto& [key, value] : fields)
        message[key] = value;
    return message;
}

}

Agent::Agent(Outbox& outbox, AgentOptions options)
    : m_outbox(outbox)
    , m_options(options)
    , m_reaper([this] { reap(); })
{
}

Agent::~Agent()
{
    drop_all();
    {
        std::lock_guard lock(m_retired_mutex);
        m_reaper_stopping = true;
    }
    m_retired_wake.notify_all();
    m_reaper.join();
}

void Agent::drop_all()
{
    for (auto& [id, session] : m_sessions)
        retire(std::move(session));
    m_sessions.clear();
    m_last_used.clear();
}

void Agent::retire(std::unique_ptr<Session> session)
{
    if (!session)
        return;
    // Ending a session waits for its worker to finish its current step. That wait happens on
    // the reaper thread, so that a worker stuck in a slow step never holds up the connection.
    session->stop_soon();
    {
        std::lock_guard lock(m_retired_mutex);
        m_retired.push_back(std::move(session));
    }
    m_retired_wake.notify_all();
}

void Agent::reap()
{
    std::unique_lock lock(m_retired_mutex);
    for (;;) {
        m_retired_wake.wait(lock, [this] { return m_reaper_stopping || !m_retired.empty(); });
        if (m_retired.empty())
            return;
        auto session = std::move(m_retired.front());
        m_retired.pop_front();
        lock.unlock();
        session.reset();
        lock.lock();
    }
}

void Agent::make_room()
{
    while (m_sessions.size() >= std::max<std::size_t>(1, m_options.max_sessions)) {
        std::optional<std::string> stalest;
        for (const auto& [id, session] : m_sessions)
            if (session->idle() && (!stalest || m_last_used[id] < m_last_used[*stalest]))
                stalest = id;
        // Sessions at work are never cut short; the new one simply adds to them.
        if (!stalest)
            return;
        retire(std::move(m_sessions[*stalest]));
        m_sessions.erase(*stalest);
        m_last_used.erase(*stalest);
        m_outbox.send(relay_message("session_ended", *stalest));
    }
}

void Agent::handle(const json& message)
{
    const std::string type = message.value("type", "");
    const std::string session_id = message.value("session_id", "");
    auto reply_error = [&](const std::string& text) { m_outbox.send(relay_message("error", session_id, { { "message", text } })); };

    if (type == "create_session") {
        const std::string path = message.value("project_path", "");
        std::error_code ec;
        const fs::path requested = path_from_utf8(path);
        if (!requested.is_absolute() || !fs::is_directory(requested, ec)) {
            reply_error("Project folder not found on this machine: " + path);
            return;
        }
        const fs::path root = fs::canonical(requested, ec);
        if (ec) {
            reply_error(ec.message() + ": " + path);
            return;
        }
        if (auto old = m_sessions.find(session_id); old != m_sessions.end()) {
            retire(std::move(old->second));
            m_sessions.erase(old);
        }
        make_room();
        m_sessions[session_id] = std::make_unique<Session>(session_id, root, message.value("thinking", false), m_outbox, m_options);
        m_last_used[session_id] = ++m_clock;
        m_outbox.send(relay_message("session_created", session_id));
        return;
    }

    auto it = m_sessions.find(session_id);
    if (it == m_sessions.end()) {
        if (type == "user_message" || type == "undo_session")
            reply_error("This session is no longer running on the machine; start a new one.");
        return;
    }
    Session& session = *it->second;
    m_last_used[session_id] = ++m_clock;
    if (type == "user_message") {
        session.enqueue_turn(message);
    } else if (type == "permission_response") {
        std::optional<std::string> reason;
        if (auto r = message.find("reason"); r != message.end() && r->is_string())
            reason = r->get<std::string>();
        session.answer(message.value("request_id", ""), message.value("allowed", false), message.value("scope", "once"), std::move(reason));
    } else if (type == "cancel_session") {
        session.cancel();
    } else if (type == "undo_session") {
        session.enqueue_undo();
    }
}

Session::Session(std::string id, fs::path root, bool thinking, Outbox& outbox, AgentOptions options)
    : m_id(std::move(id))
    , m_root(std::move(root))
    , m_thinking_default(thinking)
    , m_outbox(outbox)
    , m_options(options)
{
    m_thread = std::thread([this] { work(); });
}

void Session::stop_soon()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_cancelled = true;
        if (m_running_group > 0)
            kill_command_group(m_running_group);
    }
    m_wake.notify_all();
}

Session::~Session()
{
    stop_soon();
    m_thread.join();
}

void Session::enqueue_turn(json user_message)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Turn { std::move(user_message) });
    }
    m_wake.notify_all();
}

void Session::enqueue_undo()
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Undo {});
    }
    m_wake.notify_all();
}

void Session::answer(const std::string& request_id, bool allowed, const std::string& scope, std::optional<std::string> reason)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the request the turn is waiting for can be answered; stale or made-up ids are
        // ignored.
        if (!m_waiting_request || *m_waiting_request != request_id || m_decision)
            return;
        m_decision = Decision { allowed, false, std::move(reason) };
        // The tool name comes from our own record of the request, not from the answer.
        if (allowed && scope == "session" && m_waiting_tool != "ask_user")
            m_allowed_for_session.insert(m_waiting_tool);
    }
    m_wake.notify_all();
}

void Session::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        // Messages sent before Stop but not yet started belong to the stopped exchange too.
        std::erase_if(m_jobs, [](const Job& job) { return std::holds_alternative<Turn>(job); });
        m_cancelled = true;
        if (m_running_group > 0)
            kill_command_group(m_running_group);
    }
    m_wake.notify_all();
}

bool Session::idle()
{
    std::lock_guard lock(m_mutex);
    return !m_busy && m_jobs.empty();
}

void Session::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_cancelled = false;
            m_busy = true;
        }
        try {
            if (auto* turn = std::get_if<Turn>(&job))
                run_turn(turn->message);
            else
                run_undo();
        } catch (const std::exception& failure) {
            event(session_event("error", { { "message", std::string("The agent failed: ") + failure.what() } }));
        }
        std::lock_guard lock(m_mutex);
        m_busy = false;
    }
}

std::string Session::next_id(const char* prefix) { return prefix + std::to_string(now_ms()) + "-" + std::to_string(++m_counter); }

bool Session::event(ordered_json body)
{
    if (m_cancelled)
        return false;
    auto message = relay_message("session_event", m_id);
    message["event"] = std::move(body);
    m_outbox.send(std::move(message));
    return true;
}

bool Session::pause()
{
    if (m_options.pace.count() == 0)
        return !m_cancelled;
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, m_options.pace, [&] { return m_cancelled || m_stopping; });
    return !m_cancelled;
}

bool Session::stream(const char* kind, const std::string& text)
{
    // One piece per word (with the space after it), the way a model streams.
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find_first_of(" \n", start);
        end = end == std::string::npos ? text.size() : text.find_first_not_of(" \n", end);
        if (end == std::string::npos)
            end = text.size();
        if (!event(session_event(kind, { { "text", text.substr(start, end - start) } })) || !pause())
            return false;
        start = end;
    }
    if (std::string_view(kind) == "text_delta")
        m_turn_output_chars += text.size();
    return true;
}

Session::Decision Session::ask(const std::string& tool_name, ordered_json input, const std::string& required_permission)
{
    std::unique_lock lock(m_mutex);
    if (tool_name != "ask_user" && m_allowed_for_session.contains(tool_name))
        return { true, false, std::nullopt };
    if (m_cancelled)
        return { false, true, std::nullopt };
    const std::string request_id = next_id("req-");
    m_waiting_request = request_id;
    m_waiting_tool = tool_name;
    m_decision.reset();

    m_outbox.send(relay_message("permission_request", m_id,
        { { "request_id", request_id }, { "tool_name", tool_name }, { "tool_input", std::move(input) },
            { "required_permission", required_permission } }));

    m_wake.wait(lock, [&] { return m_decision.has_value() || m_cancelled || m_stopping; });
    Decision decision = m_decision.value_or(Decision { false, true, std::nullopt });
    if (m_cancelled || m_stopping)
        decision.cancelled = true;
    m_waiting_request.reset();
    m_decision.reset();
    return decision;
}

void Session::remember_before_change(const fs::path& path)
{
    auto& changes = m_undo.back();
    if (changes.contains(path))
        return;
    auto before = snapshot_file(path);
    if (!before)
        throw std::runtime_error(before.error());
    changes.emplace(path, std::move(*before));
}

bool Session::run_tool(const std::string& name, ordered_json input, ToolRemark remark)
{
    const Tool& tool = tool_named(name);
    const std::string tool_use_id = next_id("toolu-");
    if (!event(session_event("tool_use_start", { { "toolUseId", tool_use_id }, { "name", name }, { "input", input } })))
        return false;

    if (!tool.permission.empty()) {
        Decision decision = ask(name, input, std::string(tool.permission));
        if (decision.cancelled)
            return false;
        if (!decision.allowed)
            return event(session_event("permission_denied",
                       { { "toolUseId", tool_use_id }, { "reason", decision.reason.value_or("The user denied this action.") } }))
                && stream("text_delta", "Understood: I left it alone.");
    }

    ToolContext context { m_root, m_cancelled,
        [this](int group) {
            std::lock_guard lock(m_mutex);
            m_running_group = group;
            if (group > 0 && m_cancelled)
                kill_command_group(group);
        },
        [this](const fs::path& path) { remember_before_change(path); } };
    const auto outcome = tool.run(context, input);
    if (!outcome)
        return false;

    if (!event(session_event(
            "tool_use_result", { { "toolUseId", tool_use_id }, { "result", outcome->result }, { "isError", outcome->is_error } })))
        return false;
    if (remark == ToolRemark::Silent && !outcome->is_error)
        return true;
    return stream("text_delta",
        outcome->is_error ? "That did not work: " + first_line(outcome->result, 200) : std::string("Done. The result is above."));
}

bool Session::run_subagent(const std::string& description)
{
    const std::string agent_id = next_id("agent-");
    const auto started = now_ms();
    if (!event(session_event("agent_spawned",
            { { "agentId", agent_id }, { "agentType", "general-purpose" },
                { "description", description.empty() ? "Survey the project" : first_line(description, 80) }, { "background", false } })))
        return false;

    int tool_uses = 0;
    auto child = [&](const std::string& name, ordered_json input, const ToolOutcome& outcome) {
        const std::string tool_use_id = next_id("toolu-");
        ++tool_uses;
        if (!event(session_event("agent_child_tool_start",
                { { "agentId", agent_id }, { "toolUseId", tool_use_id }, { "name", name }, { "input", std::move(input) } }))
            || !pause())
            return false;
        return event(session_event("agent_child_tool_result",
            { { "agentId", agent_id }, { "toolUseId", tool_use_id }, { "result", outcome.result }, { "isError", outcome.is_error } }));
    };

    const ToolOutcome listing = list_directory(m_root, ".");
    if (!child("ls", { { "path", "." } }, listing))
        return false;
    std::string first_file;
    std::error_code ec;
    std::vector<std::string> files;
    for (fs::directory_iterator it(m_root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(utf8_of(it->path().filename()));
    std::sort(files.begin(), files.end());
    if (!files.empty()) {
        first_file = files.front();
        if (!child("read_file", { { "file_path", first_file } }, read_file(m_root, first_file)))
            return false;
    }

    if (!event(session_event("agent_child_text_delta", { { "agentId", agent_id }, { "text", "Survey finished." } }))
        || !event(session_event("waiting_for_agents")))
        return false;
    if (!event(session_event("agent_completed",
            { { "agentId", agent_id }, { "isError", false }, { "durationMs", now_ms() - started }, { "toolUseCount", tool_uses } })))
        return false;

    const auto entries = std::count(listing.result.begin(), listing.result.end(), '\n');
    std::string summary = "The sub-agent looked at the project folder: " + std::to_string(entries) + " entries";
    summary += first_file.empty() ? std::string(", no files at the top level.") : ", and it read " + first_file + ".";
    return stream("text_delta", summary);
}

bool Session::ask_user(const std::string& question)
{
    ordered_json input;
    input["question"] = question.empty() ? std::string("Which way should I go?") : question;
    input["options"] = ordered_json::array({ "Yes", "No", "Later" });
    Decision decision = ask("ask_user", std::move(input), "answer");
    if (decision.cancelled)
        return false;
    if (!decision.allowed)
        return stream("text_delta", "You skipped the question, so I will not guess.");
    return stream("text_delta", "You answered: " + decision.reason.value_or("(no answer)"));
}

void Session::finish_turn(const json& message, std::size_t answer_chars, const std::string& suggestion)
{
    // The figures are made up but consistent, so the desktop's cost and budget views move.
    const long input_tokens = static_cast<long>(message.value("content", std::string()).size() / 4 + 120);
    const long output_tokens = static_cast<long>(answer_chars / 4 + 20);
    m_usage.calls += 1;
    m_usage.input_tokens += input_tokens;
    m_usage.output_tokens += output_tokens;
    m_usage.cost_usd += static_cast<double>(input_tokens) * 3e-6 + static_cast<double>(output_tokens) * 15e-6;

    auto budget = session_event("token_budget_update",
        { { "budgetPercent", std::min(100L, m_usage.output_tokens * 100 / 32000) }, { "outputTokens", m_usage.output_tokens } });
    if (auto effort = message.find("effort"); effort != message.end() && effort->is_string())
        budget["effortSetting"] = *effort;

    auto cost = session_event("cost_update",
        { { "totalCostUsd", m_usage.cost_usd }, { "totalInputTokens", m_usage.input_tokens },
            { "totalOutputTokens", m_usage.output_tokens }, { "calls", m_usage.calls } });
    event(std::move(budget)) && event(std::move(cost)) && event(session_event("prompt_suggestion", { { "suggestion", suggestion } }))
        && event(session_event("turn_complete"));
}

void Session::run_turn(const json& message)
{
    const std::string content = trim(message.value("content", std::string()));
    auto [word, rest] = first_word(content);
    word = lower(word);
    if (word.starts_with('/'))
        word.erase(0, 1);

    m_turn_output_chars = 0;
    m_undo.emplace_back();
    if (m_undo.size() > k_undo_depth)
        m_undo.pop_front();

    bool going = true;
    const bool thinking = word == "think" || message.value("thinking", m_thinking_default);
    if (thinking)
        going = stream("thinking_delta",
            "The message begins with \"" + first_line(word, 40) + "\". I will pick the matching action and keep to the project folder.");

    // Images are accepted but not looked at; saying so keeps the demo honest.
    if (auto images = message.find("images"); going && images != message.end() && images->is_array() && !images->empty())
        going = stream("text_delta",
            "(I received " + std::to_string(images->size()) + (images->size() == 1 ? " image" : " images")
                + "; the demo agent does not look at images.)\n\n");

    // What the first word of a message asks for: the command's words, the next message the
    // desktop offers afterwards, and the work. Each returns false once the turn was cancelled
    // and may change the suggestion; a word that matches nothing gets the help text.
    struct Command {
        std::array<std::string_view, 3> words;
        std::string_view suggestion;
        bool (*run)(Session& session, const std::string& rest, std::string& suggestion);
    };
    static constexpr Command k_commands[] = {
        { { "list", "ls" }, "agent",
            [](Session& s, const std::string& rest, std::string&) {
                return s.run_tool("ls", { { "path", rest.empty() ? std::string(".") : rest } });
            } },
        { { "read", "cat" }, "grep TODO",
            [](Session& s, const std::string& rest, std::string&) { return s.run_tool("read_file", { { "file_path", rest } }); } },
        { { "reads" }, "grep TODO",
            [](Session& s, const std::string& rest, std::string&) {
                // Several files in one turn, one read each, as an agent reads its way into a project.
                bool going = true;
                for (std::string remaining = rest; going;) {
                    auto [file, more] = first_word(remaining);
                    if (file.empty())
                        break;
                    going = s.run_tool("read_file", { { "file_path", file } }, ToolRemark::Silent);
                    remaining = std::move(more);
                }
                return going
                    && s.stream("text_delta",
                        rest.empty() ? std::string("Tell me the files too, for example: reads a.txt b.txt")
                                     : std::string("Done. The files are above."));
            } },
        { { "glob", "find" }, "list",
            [](Session& s, const std::string& rest, std::string&) { return s.run_tool("glob", { { "pattern", rest } }); } },
        { { "grep", "search" }, "list",
            [](Session& s, const std::string& rest, std::string&) {
                return s.run_tool("grep", { { "pattern", rest }, { "path", "." } });
            } },
        { { "bash", "run", "sh" }, "list",
            [](Session& s, const std::string& rest, std::string&) {
                return rest.empty() ? s.stream("text_delta", "Tell me the command too, for example: bash ls -la")
                                    : s.run_tool("bash", { { "command", rest } });
            } },
        { { "write", "create" }, "read",
            [](Session& s, const std::string& rest, std::string& suggestion) {
                auto [file, text] = first_word(rest);
                // The suggestion names the file just written.
                suggestion = "read " + file;
                return file.empty() ? s.stream("text_delta", "Tell me the file and its text: write notes.txt Hello")
                                    : s.run_tool("write_file", { { "file_path", file }, { "content", text } });
            } },
        { { "edit" }, "/undo",
            [](Session& s, const std::string& rest, std::string&) {
                auto [file, change] = first_word(rest);
                const auto arrow = change.find(" => ");
                return file.empty() || arrow == std::string::npos
                    ? s.stream("text_delta", "Tell me the file and the change: edit notes.txt old text => new text")
                    : s.run_tool("edit_file",
                          { { "file_path", file }, { "old_string", change.substr(0, arrow) }, { "new_string", change.substr(arrow + 4) } });
            } },
        { { "agent", "explore" }, "list", [](Session& s, const std::string& rest, std::string&) { return s.run_subagent(rest); } },
        { { "ask", "question" }, "list", [](Session& s, const std::string& rest, std::string&) { return s.ask_user(rest); } },
        { { "long", "stream" }, "list",
            [](Session& s, const std::string& rest, std::string&) {
                // A count that is not a number leaves the default.
                std::size_t pieces = 300;
                std::size_t asked = 0;
                if (std::from_chars(rest.data(), rest.data() + rest.size(), asked).ec == std::errc {})
                    pieces = std::min(k_max_long_pieces, asked);
                bool going = true;
                for (std::size_t i = 1; going && i <= pieces; ++i) {
                    going = s.event(session_event("text_delta", { { "text", "Piece " + std::to_string(i) + " of a long answer. " } }))
                        && s.pause();
                    s.m_turn_output_chars += 30;
                }
                return going;
            } },
        { { "fail" }, "list",
            [](Session& s, const std::string&, std::string&) {
                s.event(session_event("error", { { "message", "The demo agent failed on purpose, as asked." } }));
                return false;
            } },
        { { "think" }, "list",
            [](Session& s, const std::string& rest, std::string&) {
                return s.stream("text_delta", "I have thought it over. " + (rest.empty() ? k_help : "You said: " + rest));
            } },
    };

    std::string suggestion = "help";
    if (going) {
        // The unused places of a command's words are empty, so an empty word matches nothing.
        const auto command = std::ranges::find_if(
            k_commands, [&](const Command& c) { return !word.empty() && std::ranges::find(c.words, word) != c.words.end(); });
        if (command == std::end(k_commands)) {
            going = stream("text_delta", k_help);
        } else {
            suggestion = command->suggestion;
            going = command->run(*this, rest, suggestion);
        }
    }

    if (m_undo.back().empty())
        m_undo.pop_back();
    if (going)
        finish_turn(message, m_turn_output_chars, suggestion);
}

void Session::run_undo()
{
    std::string text;
    if (m_undo.empty()) {
        text = "There is nothing to undo: no turn of this session changed a file.";
    } else {
        auto changes = std::move(m_undo.back());
        m_undo.pop_back();
        std::vector<std::string> restored;
        std::vector<std::string> failed;
        for (const auto& [path, before] : changes) {
            std::error_code ec;
            bool ok = true;
            if (!before)
                ok = fs::remove(path, ec) || !ec;
            else
                ok = replace_file(path, *before).has_value();
            (ok ? restored : failed).push_back(display_path(m_root, path));
        }
        text = "Restored " + std::to_string(restored.size()) + (restored.size() == 1 ? " file" : " files");
        for (std::size_t i = 0; i < restored.size(); ++i)
            text += (i == 0 ? ": " : ", ") + restored[i];
        text += ".";
        if (!failed.empty()) {
            text += " Could not restore:";
            for (const auto& name : failed)
                text += " " + name;
        }
    }
    if (stream("text_delta", text))
        event(session_event("turn_complete"));
}

}
