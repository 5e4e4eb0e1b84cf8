// The relay and the real daemon over loopback sockets, with a WebSocket client in the role of
// the desktop.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "harness.h"
#include "proxy.h"

namespace velkari::relay_tests {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

const std::string k_user_token = "user-token-one";
const std::string k_other_user_token = "user-token-two";
const std::string k_machine_token = "machine-token-one-secret";

bool is_type(const json& message, const char* type) { return message.is_object() && message.value("type", "") == type; }

std::string kind_of(const json& event) { return event.value("kind", ""); }

struct Turn {
    std::vector<json> events;
    std::vector<json> requests;
    std::vector<json> relay_errors;
    bool finished = false;
};

using Answer = std::function<std::optional<json>(const json& request)>;

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_storage.add_user(1, k_user_token);
        m_storage.add_user(2, k_other_user_token);
        m_storage.add_machine("m1", 1, "Workstation", k_machine_token);
        m_storage.add_machine("m2", 2, "Laptop", "machine-token-two");
        m_project = m_temp.path() / "project";
        write_file(m_project / "alpha.txt", "one\ntwo\nthree\n");
        write_file(m_project / "notes.md", "# Notes\nTODO: tidy up\n");
        m_appdata = m_temp.path() / "appdata";
        write_file(m_appdata / "velkari" / "machine_token", k_machine_token);
        m_service = std::make_unique<TestService>(m_storage);
        std::string origin = m_service->origin();
        if (m_through_proxy) {
            m_proxy = std::make_unique<FaultProxy>(m_service->port(), m_front_tls.get());
            origin = (m_front_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_proxy->port());
        }
        m_daemon = std::make_unique<DaemonProcess>(m_appdata, origin, m_temp.path() / "daemon.log");
        m_client = hello(k_user_token);
        ASSERT_TRUE(m_client);
        ASSERT_TRUE(machine_state(*m_client, "m1", true)) << "the daemon never came online";
    }

    void TearDown() override
    {
        m_client.reset();
        // Whatever the test left running, the close request ends the daemon cleanly.
        if (m_daemon && m_daemon->running()) {
            EXPECT_EQ(m_daemon->terminate(), 0);
        }
        // The token must never reach the daemon's output, whatever the test did.
        EXPECT_EQ(read_file(m_temp.path() / "daemon.log").find(k_machine_token), std::string::npos);
    }

    std::unique_ptr<WsClient> hello(const std::string& token)
    {
        auto socket = WsClient::open(m_service->port(), "/ws/client");
        if (socket)
            socket->send({ { "type", "client_hello" }, { "user_token", token } });
        return socket;
    }

    // Waits for a "machines" list in which `machine_id` has the given online state.
    static bool machine_state(WsClient& socket, const std::string& machine_id, bool online)
    {
        return socket
            .next_matching(
                [&](const json& message) {
                    if (!is_type(message, "machines"))
                        return false;
                    for (const auto& machine : message["machines"])
                        if (machine["id"] == machine_id)
                            return machine["online"] == online;
                    return false;
                },
                15s)
            .has_value();
    }

    std::string start_session(WsClient& socket, const fs::path& folder)
    {
        socket.send({ { "type", "create_session" }, { "machine_id", "m1" }, { "project_path", folder.string() }, { "mode", "code" },
            { "model", "claude-sonnet-4-6" }, { "thinking", false } });
        auto created = socket.next_matching([](const json& m) { return is_type(m, "session_created") || is_type(m, "error"); });
        if (!created || !is_type(*created, "session_created"))
            return {};
        return (*created)["session_id"];
    }

    // Runs an allowed command whose child (a background sleep) outlives the shell, and answers
    // that child's pid once the command has written it, or 0 when it never did.
    int start_lingering_command(const std::string& session)
    {
        m_client->send({ { "type", "user_message" }, { "session_id", session }, { "content", "bash sleep 300 & echo $! > child.pid; wait" },
            { "thinking", false } });
        auto request = m_client->next_matching([](const json& m) { return is_type(m, "permission_request"); });
        if (!request)
            return 0;
        m_client->send(*reply(true, "once")(*request));
        if (!eventually([&] { return read_file(m_project / "child.pid").ends_with("\n"); }))
            return 0;
        return std::stoi(read_file(m_project / "child.pid"));
    }

    static Turn run_turn(WsClient& socket, const std::string& session_id, const std::string& content, const Answer& answer = {})
    {
        socket.send({ { "type", "user_message" }, { "session_id", session_id }, { "content", content }, { "thinking", false } });
        return collect(socket, session_id, answer);
    }

    static Turn collect(WsClient& socket, const std::string& session_id, const Answer& answer = {})
    {
        Turn turn;
        while (auto message = socket.next(15s)) {
            if (is_type(*message, "error")) {
                turn.relay_errors.push_back(*message);
                return turn;
            }
            if (message->value("session_id", "") != session_id)
                continue;
            if (is_type(*message, "permission_request")) {
                turn.requests.push_back(*message);
                if (answer)
                    if (auto reply = answer(*message))
                        socket.send(*reply);
            } else if (is_type(*message, "session_event")) {
                turn.events.push_back((*message)["event"]);
                const auto kind = kind_of(turn.events.back());
                if (kind == "turn_complete" || kind == "error") {
                    turn.finished = true;
                    return turn;
                }
            }
        }
        return turn;
    }

    static Answer reply(bool allowed, const std::string& scope, const std::optional<std::string>& reason = std::nullopt)
    {
        return [=](const json& request) -> std::optional<json> {
            json response = { { "type", "permission_response" }, { "session_id", request["session_id"] },
                { "request_id", request["request_id"] }, { "allowed", allowed } };
            if (reason)
                response["reason"] = *reason;
            response["scope"] = scope;
            response["tool_name"] = request["tool_name"];
            return response;
        };
    }

    static std::vector<std::string> kinds(const Turn& turn)
    {
        std::vector<std::string> result;
        result.reserve(turn.events.size());
        for (const auto& event : turn.events)
            result.push_back(kind_of(event));
        return result;
    }

    static std::string answer_text(const Turn& turn)
    {
        std::string text;
        for (const auto& event : turn.events)
            if (kind_of(event) == "text_delta")
                text += event["text"].get<std::string>();
        return text;
    }

    TempDir m_temp;
    fs::path m_project;
    fs::path m_appdata;
    MemoryStorage m_storage;
    std::unique_ptr<TestService> m_service;
    // Set by derived fixtures before SetUp: the daemon reaches the service through a proxy that
    // damages the traffic on request, whose front side speaks TLS when a certificate is given.
    bool m_through_proxy = false;
    std::unique_ptr<TestCertificate> m_front_tls;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<DaemonProcess> m_daemon;
    std::unique_ptr<WsClient> m_client;
};

TEST_F(RelayTest, WholeTurnStreamsToolTextFiguresAndCompletesAndIsStored)
{
    const auto session = start_session(*m_client, m_project);
    ASSERT_FALSE(session.empty());
    Turn turn = run_turn(*m_client, session, "list");
    ASSERT_TRUE(turn.finished);

    const auto order = kinds(turn);
    ASSERT_GE(order.size(), 7u);
    EXPECT_EQ(order.front(), "tool_use_start");
    EXPECT_EQ(turn.events[0]["name"], "ls");
    EXPECT_EQ(order[1], "tool_use_result");
    EXPECT_EQ(turn.events[1]["toolUseId"], turn.events[0]["toolUseId"]);
    EXPECT_EQ(turn.events[1]["result"], "alpha.txt\nnotes.md\n");
    EXPECT_EQ(turn.events[1]["isError"], false);
    EXPECT_EQ(order.back(), "turn_complete");
    for (const char* expected : { "text_delta", "cost_update", "token_budget_update", "prompt_suggestion" })
        EXPECT_NE(std::find(order.begin(), order.end(), expected), order.end()) << expected;
    EXPECT_FALSE(answer_text(turn).empty());

    // Fields keep the protocol's order on the way through the relay.
    const auto frames = m_client->frames();
    auto start_frame
        = std::find_if(frames.begin(), frames.end(), [](const std::string& f) { return f.find("tool_use_start") != std::string::npos; });
    ASSERT_NE(start_frame, frames.end());
    EXPECT_TRUE(start_frame->starts_with(R"({"type":"session_event","session_id":")")) << *start_frame;
    EXPECT_NE(start_frame->find(R"("event":{"kind":"tool_use_start","toolUseId":")"), std::string::npos) << *start_frame;

    // The relay kept the conversation: titled from the first message, one user and one
    // assistant message with the finished tool block and the answer text.
    auto stored = m_service->call([&] { return m_storage.sessions; });
    ASSERT_EQ(stored.size(), 1u);
    const auto& conversation = stored.begin()->second;
    EXPECT_EQ(conversation.title, "list");
    EXPECT_EQ(conversation.session.mode, "code");
    EXPECT_EQ(conversation.session.project_path, m_project.string());
    EXPECT_EQ(conversation.session.machine_id, "m1");
    ASSERT_EQ(conversation.messages.size(), 2u);
    EXPECT_EQ(conversation.messages[0].first, "user");
    EXPECT_EQ(conversation.messages[0].second, json({ { "text", "list" } }));
    EXPECT_EQ(conversation.messages[1].first, "assistant");
    const json& blocks = conversation.messages[1].second["blocks"];
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]["type"], "tool_use");
    EXPECT_EQ(blocks[0]["status"], "success");
    EXPECT_EQ(blocks[0]["result"], "alpha.txt\nnotes.md\n");
    EXPECT_EQ(blocks[1]["type"], "text");
    EXPECT_EQ(blocks[1]["text"], answer_text(turn));
}

TEST_F(RelayTest, ImagesAreStoredAsAttachmentsOfTheUserMessage)
{
    const auto session = start_session(*m_client, m_project);
    m_client->send({ { "type", "user_message" }, { "session_id", session }, { "content", "What is on this picture?" },
        { "images", { { { "base64", "iVBORw0KGgo=" }, { "mimeType", "image/png" } } } }, { "thinking", false }, { "effort", "high" } });
    Turn turn = collect(*m_client, session);
    ASSERT_TRUE(turn.finished);
    EXPECT_NE(answer_text(turn).find("1 image"), std::string::npos);
    auto budget = std::find_if(turn.events.begin(), turn.events.end(), [](const json& e) { return kind_of(e) == "token_budget_update"; });
    ASSERT_NE(budget, turn.events.end());
    EXPECT_EQ((*budget)["effortSetting"], "high");

    auto stored = m_service->call([&] { return m_storage.sessions; });
    const json& user = stored.begin()->second.messages.at(0).second;
    EXPECT_EQ(user["text"], "What is on this picture?");
    ASSERT_EQ(user["attachments"].size(), 1u);
    EXPECT_EQ(user["attachments"][0]["type"], "image");
    EXPECT_EQ(user["attachments"][0]["mimeType"], "image/png");
    EXPECT_EQ(user["attachments"][0]["base64"], "iVBORw0KGgo=");
}

TEST_F(RelayTest, PermissionsAllowOnceAllowForSessionAndDeny)
{
    struct Case {
        const char* name;
        bool allowed;
        const char* scope;
        std::size_t second_turn_requests;
        bool file_written;
    };
    const Case cases[] = {
        { "allow once asks again next time", true, "once", 1, true },
        { "allow for the session asks no more", true, "session", 0, true },
        { "deny refuses the tool", false, "once", 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_temp.path() / c.scope / (c.allowed ? "yes" : "no");
        fs::create_directories(folder);
        const auto session = start_session(*m_client, folder);
        ASSERT_FALSE(session.empty());
        const std::string command = "bash echo ran >> log.txt";

        Turn first = run_turn(*m_client, session, command, reply(c.allowed, c.scope));
        ASSERT_TRUE(first.finished);
        ASSERT_EQ(first.requests.size(), 1u);
        EXPECT_EQ(first.requests[0]["tool_name"], "bash");
        EXPECT_EQ(first.requests[0]["tool_input"]["command"], "echo ran >> log.txt");
        EXPECT_EQ(first.requests[0]["required_permission"], "execute");

        Turn second = run_turn(*m_client, session, command, reply(c.allowed, c.scope));
        ASSERT_TRUE(second.finished);
        EXPECT_EQ(second.requests.size(), c.second_turn_requests);

        EXPECT_EQ(fs::exists(folder / "log.txt"), c.file_written);
        if (c.file_written) {
            EXPECT_EQ(read_file(folder / "log.txt"), "ran\nran\n");
        }
        for (const Turn* turn : { &first, &second }) {
            const auto order = kinds(*turn);
            ASSERT_FALSE(turn->events.empty());
            const std::string tool_use_id = turn->events[0]["toolUseId"];
            if (c.allowed) {
                EXPECT_EQ(order[1], "tool_use_result");
                EXPECT_NE(turn->events[1]["result"].get<std::string>().find("exit code: 0"), std::string::npos);
            } else {
                EXPECT_EQ(order[1], "permission_denied");
                EXPECT_EQ(turn->events[1]["toolUseId"], tool_use_id);
                EXPECT_FALSE(turn->events[1]["reason"].get<std::string>().empty());
                EXPECT_EQ(std::find(order.begin(), order.end(), "tool_use_result"), order.end());
            }
        }
    }
}

TEST_F(RelayTest, QuestionIsAskedAndTheAnswerReachesTheAgent)
{
    const auto session = start_session(*m_client, m_project);
    Turn turn = run_turn(*m_client, session, "ask Deploy on Friday?", reply(true, "once", "Only after the tests pass"));
    ASSERT_TRUE(turn.finished);
    ASSERT_EQ(turn.requests.size(), 1u);
    const json& request = turn.requests[0];
    EXPECT_EQ(request["tool_name"], "ask_user");
    EXPECT_EQ(request["tool_input"]["question"], "Deploy on Friday?");
    EXPECT_TRUE(request["tool_input"]["options"].is_array());
    EXPECT_FALSE(request["tool_input"]["options"].empty());
    EXPECT_NE(answer_text(turn).find("Only after the tests pass"), std::string::npos);
}

TEST_F(RelayTest, SubAgentEventsArriveInOrder)
{
    const auto session = start_session(*m_client, m_project);
    Turn turn = run_turn(*m_client, session, "agent look around");
    ASSERT_TRUE(turn.finished);

    std::string agent_id;
    std::set<std::string> started_children;
    bool completed = false;
    int child_results = 0;
    for (const auto& event : turn.events) {
        const auto kind = kind_of(event);
        if (kind == "agent_spawned") {
            agent_id = event["agentId"];
            EXPECT_EQ(event["agentType"], "general-purpose");
            EXPECT_EQ(event["background"], false);
        } else if (kind.starts_with("agent_child_tool")) {
            ASSERT_FALSE(agent_id.empty()) << "a child event came before agent_spawned";
            EXPECT_FALSE(completed) << "a child event came after agent_completed";
            EXPECT_EQ(event["agentId"], agent_id);
            if (kind == "agent_child_tool_start") {
                started_children.insert(event["toolUseId"]);
            } else {
                EXPECT_TRUE(started_children.contains(event["toolUseId"])) << "a result before its start";
                ++child_results;
            }
        } else if (kind == "agent_completed") {
            EXPECT_EQ(event["agentId"], agent_id);
            EXPECT_EQ(event["isError"], false);
            EXPECT_EQ(event["toolUseCount"], static_cast<int>(started_children.size()));
            completed = true;
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(child_results, 2); // the listing and the first file
}

TEST_F(RelayTest, CancelKillsTheRunningCommandsProcessGroupAndTheSessionGoesOn)
{
    const auto session = start_session(*m_client, m_project);
    const int child = start_lingering_command(session);
    ASSERT_GT(child, 0);
    ASSERT_FALSE(process_gone(child));

    m_client->send({ { "type", "cancel_session" }, { "session_id", session } });
    EXPECT_TRUE(eventually([&] { return process_gone(child); })) << "the command's child survived the cancel";

    // The cancelled turn sends nothing more; the next message is answered as usual.
    Turn next = run_turn(*m_client, session, "read alpha.txt");
    ASSERT_TRUE(next.finished);
    ASSERT_FALSE(next.events.empty());
    EXPECT_EQ(kind_of(next.events[0]), "tool_use_start");
    EXPECT_EQ(next.events[0]["name"], "read_file");

    // The stopped turn is stored on its own, its command marked as cancelled.
    auto stored = m_service->call([&] { return m_storage.sessions; });
    const auto& messages = stored.begin()->second.messages;
    ASSERT_EQ(messages.size(), 4u);
    const json& stopped = messages[1].second["blocks"];
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["name"], "bash");
    EXPECT_EQ(stopped[0]["status"], "error");
    EXPECT_EQ(messages[3].second["blocks"][0]["name"], "read_file");
}

TEST_F(RelayTest, CloseRequestMidCommandEndsTheDaemonAndTheCommand)
{
    const auto session = start_session(*m_client, m_project);
    const int child = start_lingering_command(session);
    ASSERT_GT(child, 0);

    EXPECT_EQ(m_daemon->terminate(5s), 0);
    EXPECT_TRUE(eventually([&] { return process_gone(child); }));
    EXPECT_FALSE(fs::exists(m_appdata / "velkari" / "watchdog.pid"));
    EXPECT_TRUE(machine_state(*m_client, "m1", false));
}

TEST_F(RelayTest, UndoRestoresTheFilesOfTheLastChangingTurn)
{
    const auto session = start_session(*m_client, m_project);
    Turn edit = run_turn(*m_client, session, "edit alpha.txt two => TWO", reply(true, "once"));
    ASSERT_TRUE(edit.finished);
    ASSERT_GE(edit.events.size(), 2u);
    EXPECT_EQ(edit.events[1]["kind"], "tool_use_result");
    EXPECT_EQ(edit.events[1]["result"], "--- a/alpha.txt\n+++ b/alpha.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n");
    EXPECT_EQ(read_file(m_project / "alpha.txt"), "one\nTWO\nthree\n");

    Turn write = run_turn(*m_client, session, "write new/fresh.txt hello there", reply(true, "once"));
    ASSERT_TRUE(write.finished);
    EXPECT_EQ(read_file(m_project / "new" / "fresh.txt"), "hello there");
    // A turn that changes nothing does not hide the changes before it from undo.
    ASSERT_TRUE(run_turn(*m_client, session, "list").finished);

    m_client->send({ { "type", "undo_session" }, { "session_id", session } });
    Turn undo_write = collect(*m_client, session);
    ASSERT_TRUE(undo_write.finished);
    EXPECT_FALSE(fs::exists(m_project / "new" / "fresh.txt"));
    EXPECT_EQ(read_file(m_project / "alpha.txt"), "one\nTWO\nthree\n");

    m_client->send({ { "type", "undo_session" }, { "session_id", session } });
    ASSERT_TRUE(collect(*m_client, session).finished);
    EXPECT_EQ(read_file(m_project / "alpha.txt"), "one\ntwo\nthree\n");
}

TEST_F(RelayTest, PathsOutsideTheProjectAreRefused)
{
    write_file(m_temp.path() / "outside.txt", "secret outside");
    fs::create_symlink(m_temp.path() / "outside.txt", m_project / "escape.txt");
    const auto session = start_session(*m_client, m_project);
    for (const char* message : { "read ../outside.txt", "read escape.txt" }) {
        SCOPED_TRACE(message);
        Turn turn = run_turn(*m_client, session, message);
        ASSERT_TRUE(turn.finished);
        ASSERT_GE(turn.events.size(), 2u);
        EXPECT_EQ(turn.events[1]["isError"], true);
        EXPECT_EQ(turn.events[1]["result"].get<std::string>().find("secret"), std::string::npos);
    }
    // Writing through the link is refused too, after the user allowed it.
    Turn write = run_turn(*m_client, session, "write escape.txt overwritten", reply(true, "once"));
    ASSERT_TRUE(write.finished);
    EXPECT_EQ(read_file(m_temp.path() / "outside.txt"), "secret outside");
}

TEST_F(RelayTest, SpecialFilesAreRefusedAndTheSessionGoesOn)
{
    // A FIFO without a writer would block an ordinary open for ever, and with it the session's
    // worker and then the whole daemon when the session is ended.
    ASSERT_EQ(::mkfifo((m_project / "pipe").c_str(), 0600), 0);
    const auto session = start_session(*m_client, m_project);
    for (const char* message : { "read pipe", "edit pipe a => b" }) {
        SCOPED_TRACE(message);
        Turn turn = run_turn(*m_client, session, message, reply(true, "once"));
        ASSERT_TRUE(turn.finished);
        auto result = std::find_if(turn.events.begin(), turn.events.end(), [](const json& e) { return e.contains("isError"); });
        ASSERT_NE(result, turn.events.end());
        EXPECT_EQ((*result)["isError"], true);
        EXPECT_NE((*result)["result"].get<std::string>().find("Not a regular file"), std::string::npos);
    }
    Turn after = run_turn(*m_client, session, "read notes.md");
    ASSERT_TRUE(after.finished);
    EXPECT_EQ(after.events[1]["isError"], false);
}

TEST_F(RelayTest, ResumeAnswersWithTheSameStoredSessionAndKeepsItsMessages)
{
    const auto session = start_session(*m_client, m_project);
    ASSERT_TRUE(run_turn(*m_client, session, "read notes.md").finished);
    const auto db_id = m_service->call([&] { return m_storage.sessions.begin()->first; });

    m_client->send({ { "type", "resume_session" }, { "db_session_id", db_id } });
    auto created = m_client->next_matching([](const json& m) { return is_type(m, "session_created"); });
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["db_session_id"], db_id);
    const std::string resumed = (*created)["session_id"];
    EXPECT_NE(resumed, session);

    ASSERT_TRUE(run_turn(*m_client, resumed, "list").finished);
    auto stored = m_service->call([&] { return m_storage.sessions; });
    ASSERT_EQ(stored.size(), 1u) << "resuming must not start another stored conversation";
    const auto& messages = stored.at(db_id).messages;
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].second["text"], "read notes.md");
    EXPECT_EQ(messages[2].second["text"], "list");
}

TEST_F(RelayTest, AnotherUsersSessionsAndMachinesAnswerWithAnError)
{
    const auto session = start_session(*m_client, m_project);
    ASSERT_TRUE(run_turn(*m_client, session, "list").finished);
    const auto db_id = m_service->call([&] { return m_storage.sessions.begin()->first; });
    const auto cloud_id = m_service->call([&] { return m_storage.add_session(1, "cloud", "", ""); });

    auto intruder = hello(k_other_user_token);
    ASSERT_TRUE(intruder);
    ASSERT_TRUE(machine_state(*intruder, "m2", false));
    struct Case {
        const char* name;
        json message;
    };
    const Case cases[] = {
        { "message into a foreign session",
            { { "type", "user_message" }, { "session_id", session }, { "content", "bash rm -rf ." }, { "thinking", false } } },
        { "answer in a foreign session",
            { { "type", "permission_response" }, { "session_id", session }, { "request_id", "x" }, { "allowed", true },
                { "scope", "once" } } },
        { "cancel of a foreign session", { { "type", "cancel_session" }, { "session_id", session } } },
        { "undo in a foreign session", { { "type", "undo_session" }, { "session_id", session } } },
        { "unknown session", { { "type", "user_message" }, { "session_id", "live-nope" }, { "content", "list" }, { "thinking", false } } },
        { "session on a foreign machine",
            { { "type", "create_session" }, { "machine_id", "m1" }, { "project_path", m_project.string() }, { "mode", "code" },
                { "model", "m" }, { "thinking", false } } },
        { "unknown machine",
            { { "type", "create_session" }, { "machine_id", "m9" }, { "project_path", "/" }, { "mode", "code" }, { "model", "m" },
                { "thinking", false } } },
        { "own machine offline",
            { { "type", "create_session" }, { "machine_id", "m2" }, { "project_path", "/" }, { "mode", "code" }, { "model", "m" },
                { "thinking", false } } },
        { "resume of a foreign stored session", { { "type", "resume_session" }, { "db_session_id", db_id } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        intruder->send(c.message);
        auto answer = intruder->next(5s);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["type"], "error");
        EXPECT_TRUE((*answer)["message"].is_string());
    }
    // A stored conversation of another mode cannot be resumed on a machine either.
    m_client->send({ { "type", "resume_session" }, { "db_session_id", cloud_id } });
    auto refused = m_client->next_matching([](const json& m) { return is_type(m, "error") || is_type(m, "session_created"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["type"], "error");

    // Nothing of the above reached the owner's session or its files.
    EXPECT_TRUE(fs::exists(m_project / "alpha.txt"));
    EXPECT_FALSE(m_client->next(300ms).has_value());
}

TEST_F(RelayTest, DaemonKilledMidTurnEndsTheSessionForTheClient)
{
    const auto session = start_session(*m_client, m_project);
    m_client->send({ { "type", "user_message" }, { "session_id", session }, { "content", "bash sleep 300" }, { "thinking", false } });
    auto request = m_client->next_matching([](const json& m) { return is_type(m, "permission_request"); });
    ASSERT_TRUE(request);
    m_daemon->kill_now();
    auto ended = m_client->next_matching(
        [&](const json& m) { return (is_type(m, "session_ended") && m["session_id"] == session) || is_type(m, "error"); });
    ASSERT_TRUE(ended);
    // The end names the stored conversation, so that the client can resume it once the machine is back.
    const auto stored = m_service->call([&] { return m_storage.sessions.begin()->first; });
    EXPECT_EQ(*ended, json({ { "type", "session_ended" }, { "session_id", session }, { "db_session_id", stored } }));
    EXPECT_TRUE(machine_state(*m_client, "m1", false));
    // A message to the dead session gets an error that names it, rather than silence.
    m_client->send({ { "type", "user_message" }, { "session_id", session }, { "content", "list" }, { "thinking", false } });
    auto error = m_client->next_matching([](const json& m) { return is_type(m, "error"); }, 5s);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, json({ { "type", "error" }, { "message", "Session not found" }, { "session_id", session } }));
}

TEST_F(RelayTest, DaemonReconnectsAfterTheServiceRestarts)
{
    const auto port = m_service->port();
    m_client.reset();
    m_service.reset();
    std::this_thread::sleep_for(300ms);
    m_service = std::make_unique<TestService>(m_storage, port);
    m_client = hello(k_user_token);
    ASSERT_TRUE(m_client);
    EXPECT_TRUE(machine_state(*m_client, "m1", true));
    const auto session = start_session(*m_client, m_project);
    EXPECT_TRUE(run_turn(*m_client, session, "list").finished);
}

TEST_F(RelayTest, MachinesListFollowsPairingChanges)
{
    m_service->call([&] {
        m_storage.add_machine("m3", 1, "New laptop", "machine-token-three");
        m_service->relay().machines_changed(1);
        return 0;
    });
    auto list = m_client->next_matching([](const json& m) { return is_type(m, "machines") && m["machines"].size() == 2; });
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["machines"][1], json({ { "id", "m3" }, { "name", "New laptop" }, { "online", false } }));
}

TEST_F(RelayTest, IdleSessionsBeyondTheDaemonsLimitEndStalestFirst)
{
    std::vector<std::string> sessions;
    sessions.reserve(16);
    for (int i = 0; i < 16; ++i)
        sessions.push_back(start_session(*m_client, m_project));
    ASSERT_TRUE(run_turn(*m_client, sessions[0], "list").finished);

    m_client->send({ { "type", "create_session" }, { "machine_id", "m1" }, { "project_path", m_project.string() }, { "mode", "code" },
        { "model", "m" }, { "thinking", false } });
    std::vector<json> before;
    auto created = m_client->next_matching([](const json& m) { return is_type(m, "session_created"); }, 10s, &before);
    ASSERT_TRUE(created);
    const std::string newest = (*created)["session_id"];
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]["type"], "session_ended");
    EXPECT_EQ(before[0]["session_id"], sessions[1]) << "the session used last must be kept";

    m_client->send({ { "type", "user_message" }, { "session_id", sessions[1] }, { "content", "list" }, { "thinking", false } });
    auto gone = m_client->next(5s);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["type"], "error");
    EXPECT_TRUE(run_turn(*m_client, sessions[0], "list").finished);
    EXPECT_TRUE(run_turn(*m_client, newest, "list").finished);
}

TEST_F(RelayTest, FieldsOfTheWrongTypeCostOnlyThatMessage)
{
    const auto session = start_session(*m_client, m_project);
    const json odd[] = {
        { { "type", "permission_response" }, { "session_id", session }, { "request_id", 7 }, { "allowed", "yes" } },
        { { "type", "user_message" }, { "session_id", session }, { "content", 42 }, { "thinking", "no" } },
        { { "type", "create_session" }, { "machine_id", "m1" }, { "project_path", m_project.string() }, { "thinking", "no" } },
    };
    for (const auto& message : odd)
        m_client->send(message);
    // Each odd message is answered with an error; the daemon and the session live on.
    int errors = 0;
    while (auto answer = m_client->next(500ms)) {
        const bool relay_error = is_type(*answer, "error");
        const bool turn_error = is_type(*answer, "session_event") && kind_of((*answer)["event"]) == "error";
        EXPECT_TRUE(relay_error || turn_error) << answer->dump();
        errors += relay_error || turn_error;
    }
    EXPECT_EQ(errors, 3);
    EXPECT_TRUE(m_daemon->running());
    EXPECT_TRUE(run_turn(*m_client, session, "list").finished);
}

TEST_F(RelayTest, ProjectFolderMissingOnTheMachineIsAnError)
{
    m_client->send({ { "type", "create_session" }, { "machine_id", "m1" }, { "project_path", (m_temp.path() / "missing").string() },
        { "mode", "code" }, { "model", "m" }, { "thinking", false } });
    auto answer = m_client->next_matching([](const json& m) { return is_type(m, "error") || is_type(m, "session_created"); });
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["type"], "error");
    EXPECT_NE((*answer)["message"].get<std::string>().find("missing"), std::string::npos);
}

// The daemon behind a proxy that slices, delays and resets its traffic with the service.
class RelayFaultTest : public RelayTest {
protected:
    RelayFaultTest() { m_through_proxy = true; }
};

TEST_F(RelayFaultTest, SlicedAndDelayedFramesStillCarryWholeTurns)
{
    m_proxy->set_damage({ .slice = 5, .delay = 1ms });
    const auto session = start_session(*m_client, m_project);
    ASSERT_FALSE(session.empty());
    Turn turn = run_turn(*m_client, session, "read notes.md");
    ASSERT_TRUE(turn.finished);
    auto result = std::find_if(turn.events.begin(), turn.events.end(), [](const json& e) { return e.contains("isError"); });
    ASSERT_NE(result, turn.events.end());
    EXPECT_EQ((*result)["result"], "# Notes\nTODO: tidy up\n");
}

TEST_F(RelayFaultTest, ResetConnectionsAreMadeAgainAndTheNextTurnWorks)
{
    const auto session = start_session(*m_client, m_project);
    ASSERT_FALSE(session.empty());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int before = m_proxy->accepted();
        m_proxy->reset_all();
        ASSERT_TRUE(machine_state(*m_client, "m1", false));
        ASSERT_TRUE(eventually([&] { return m_proxy->accepted() > before; }, 15s)) << "the daemon did not come back";
        ASSERT_TRUE(machine_state(*m_client, "m1", true));
    }
    // The sessions of the lost connection are gone; a new one works from the start.
    const auto again = start_session(*m_client, m_project);
    ASSERT_FALSE(again.empty());
    Turn turn = run_turn(*m_client, again, "read alpha.txt");
    ASSERT_TRUE(turn.finished);
    EXPECT_EQ(kind_of(turn.events.back()), "turn_complete");
}

// The daemon against a service behind https, whose certificate the system store must trust.
class RelayTlsTest : public RelayTest {
protected:
    RelayTlsTest()
    {
        m_through_proxy = true;
        m_front_tls = std::make_unique<TestCertificate>();
        m_front_tls->write_pem((m_temp.path() / "service.pem").string());
        ::setenv("SSL_CERT_FILE", (m_temp.path() / "service.pem").c_str(), 1);
    }
    ~RelayTlsTest() override { ::unsetenv("SSL_CERT_FILE"); }
};

TEST_F(RelayTlsTest, DaemonWorksAgainstAnHttpsService)
{
    const auto session = start_session(*m_client, m_project);
    ASSERT_FALSE(session.empty());
    Turn turn = run_turn(*m_client, session, "read notes.md");
    ASSERT_TRUE(turn.finished);
    EXPECT_EQ(kind_of(turn.events.back()), "turn_complete");
}

TEST(RelayTls, DaemonSendsNothingToAServiceItDoesNotTrust)
{
    TempDir temp;
    MemoryStorage storage;
    storage.add_user(1, k_user_token);
    storage.add_machine("m1", 1, "Workstation", k_machine_token);
    write_file(temp.path() / "appdata" / "velkari" / "machine_token", k_machine_token);
    write_file(temp.path() / "empty.pem", "");
    TestService service(storage);
    TestCertificate certificate;
    FaultProxy proxy(service.port(), &certificate);
    ::setenv("SSL_CERT_FILE", (temp.path() / "empty.pem").c_str(), 1);
    DaemonProcess daemon(temp.path() / "appdata", "https://127.0.0.1:" + std::to_string(proxy.port()), temp.path() / "daemon.log");
    ::unsetenv("SSL_CERT_FILE");

    ASSERT_TRUE(eventually([&] { return read_file(temp.path() / "daemon.log").find("TLS handshake") != std::string::npos; }));
    auto client = WsClient::open(service.port(), "/ws/client");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", k_user_token } });
    auto machines = client->next_matching([](const json& m) { return is_type(m, "machines"); });
    ASSERT_TRUE(machines);
    EXPECT_EQ((*machines)["machines"][0]["online"], false);
    EXPECT_TRUE(daemon.running()) << "the daemon gave up instead of retrying";
    EXPECT_EQ(daemon.terminate(), 0);
}

// Handshakes and hellos, without a daemon.
class RelayGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_storage.add_user(1, k_user_token);
        m_storage.add_machine("m1", 1, "Workstation", k_machine_token);
        m_service = std::make_unique<TestService>(m_storage);
    }
    MemoryStorage m_storage;
    std::unique_ptr<TestService> m_service;
};

TEST_F(RelayGateTest, WelcomeAnnouncesTheHeartbeatAndEveryPingIsAnsweredWithAPong)
{
    auto client = WsClient::open(m_service->port(), "/ws/client");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", k_user_token } });
    auto welcome = client->next();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(*welcome, json({ { "type", "client_welcome" }, { "features", { "heartbeat" } }, { "heartbeat_interval_ms", 25000 } }));
    ASSERT_TRUE(client->next_matching([](const json& m) { return is_type(m, "machines"); }));
    for (int i = 0; i < 3; ++i) {
        client->send({ { "type", "ping" } });
        EXPECT_EQ(client->next(), json({ { "type", "pong" } }));
    }
    // A ping before the hello is no hello: the stranger is closed, not answered.
    auto stranger = WsClient::open(m_service->port(), "/ws/client");
    ASSERT_TRUE(stranger);
    stranger->send({ { "type", "ping" } });
    EXPECT_FALSE(stranger->next(2s));
    EXPECT_TRUE(stranger->wait_closed());
}

TEST(RelayHeartbeat, ClientThatStopsReadingIsClosedAndOneThatPingsIsKept)
{
    MemoryStorage storage;
    storage.add_user(1, k_user_token);
    TestService service(storage, 0, service::RelayLimits { .idle_timeout = 600ms });

    // One client keeps pinging through several idle periods and stays.
    auto lively = WsClient::open(service.port(), "/ws/client");
    ASSERT_TRUE(lively);
    lively->send({ { "type", "client_hello" }, { "user_token", k_user_token } });
    ASSERT_TRUE(lively->next_matching([](const json& m) { return is_type(m, "machines"); }));

    // The other says hello and then never reads again, so it answers none of the relay's pings
    // either: to the relay it looks like a link that died without closing.
    net::io_context io;
    websocket::stream<beast::tcp_stream> stuck(io);
    beast::get_lowest_layer(stuck).connect({ net::ip::make_address("127.0.0.1"), service.port() });
    stuck.handshake("127.0.0.1", "/ws/client");
    stuck.write(net::buffer(json({ { "type", "client_hello" }, { "user_token", k_user_token } }).dump()));

    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        lively->send({ { "type", "ping" } });
        ASSERT_EQ(lively->next(2s), json({ { "type", "pong" } }));
        std::this_thread::sleep_for(200ms);
    }

    // Now the stuck client reads: what it finds is the relay's close, not a live socket.
    const timeval limit { .tv_sec = 10, .tv_usec = 0 };
    auto& socket = beast::get_lowest_layer(stuck).socket();
    ASSERT_EQ(setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!ec) {
        stuck.read(buffer, ec);
        buffer.consume(buffer.size());
    }
    EXPECT_NE(ec, net::error::would_block) << "the relay kept a client that answered nothing";
    EXPECT_NE(ec, beast::error::timeout);
    lively->send({ { "type", "ping" } });
    EXPECT_EQ(lively->next(), json({ { "type", "pong" } }));
}

TEST_F(RelayGateTest, OnlyAHelloSizedMessageIsReadBeforeTheHello)
{
    // A valid hello padded to 100 KB: before anyone is known, the socket refuses it unread.
    auto stranger = WsClient::open(m_service->port(), "/ws/client");
    ASSERT_TRUE(stranger);
    stranger->send({ { "type", "client_hello" }, { "user_token", k_user_token }, { "padding", std::string(100uz * 1024, 'x') } });
    EXPECT_FALSE(stranger->next(3s)) << "the padded hello was read and answered";
    EXPECT_TRUE(stranger->wait_closed());

    // Once the hello is through, large messages are read again.
    auto known = WsClient::open(m_service->port(), "/ws/client");
    ASSERT_TRUE(known);
    known->send({ { "type", "client_hello" }, { "user_token", k_user_token } });
    ASSERT_TRUE(known->next_matching([](const json& m) { return is_type(m, "machines"); }));
    known->send_text("{" + std::string(100uz * 1024, ' '));
    auto answer = known->next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["message"], "Malformed message");
}

TEST(RelayLimits, PeerThatNeverReadsIsClosedInsteadOfBufferedForWithoutEnd)
{
    MemoryStorage storage;
    storage.add_user(1, k_user_token);
    // A long machine name makes every machines list large, so the bound is reached quickly.
    storage.add_machine("m1", 1, std::string(10uz * 1024, 'n'), k_machine_token);
    TestService service(storage, 0, service::RelayLimits { .queued_bytes = 1024uz * 1024 });

    // A client that says hello and then never reads, with small socket buffers.
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.open(net::ip::tcp::v4());
    socket.set_option(net::socket_base::receive_buffer_size(4096));
    socket.connect({ net::ip::make_address("127.0.0.1"), service.port() });
    ws.handshake("127.0.0.1", "/ws/client");
    ws.write(net::buffer(json({ { "type", "client_hello" }, { "user_token", k_user_token } }).dump()));
    // The relay answers an accepted hello with the machines list; once that has arrived the client
    // is registered, so the flood below is meant for it and not sent before it was known.
    beast::flat_buffer first;
    ws.read(first);
    // A read that waits longer than this means the relay kept the peer without sending or closing;
    // the test then ends with a failure instead of hanging.
    const timeval limit { .tv_sec = 20, .tv_usec = 0 };
    ASSERT_EQ(setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);

    constexpr int k_sent = 5000; // About 50 MB of machine lists.
    service.call([&] {
        for (int i = 0; i < k_sent; ++i)
            service.relay().machines_changed(1);
        return 0;
    });
    // Now it reads: the service must have given up on it well before the end.
    int received = 0;
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!ec) {
        ws.read(buffer, ec);
        buffer.consume(buffer.size());
        if (!ec)
            ++received;
    }
    EXPECT_NE(ec, beast::error::timeout);
    EXPECT_NE(ec, net::error::would_block) << "the relay neither sent nor closed";
    EXPECT_LT(received, k_sent / 2);
}

TEST_F(RelayGateTest, OriginHeaderDecidesWhoMayOpenTheSockets)
{
    struct Case {
        const char* path;
        std::optional<std::string> origin;
        int status;
    };
    const Case cases[] = {
        { "/ws/client", std::nullopt, 101 },
        { "/ws/client", "velkari://localhost", 101 },
        { "/ws/client", "http://localhost:1420", 101 },
        { "/ws/client", "http://evil.example", 403 },
        { "/ws/client", "null", 403 },
        { "/ws/machine", std::nullopt, 101 },
        { "/ws/machine", "velkari://localhost", 403 },
        { "/ws/elsewhere", std::nullopt, 404 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + c.origin.value_or("(no origin)"));
        EXPECT_EQ(upgrade_status(m_service->port(), c.path, c.origin), c.status);
    }
}

TEST_F(RelayGateTest, BadHelloClosesTheSocketWithoutAnAnswer)
{
    struct Case {
        const char* name;
        const char* path;
        std::string first;
    };
    const Case cases[] = {
        { "unknown user token", "/ws/client", json({ { "type", "client_hello" }, { "user_token", "nope" } }).dump() },
        { "no token", "/ws/client", json({ { "type", "client_hello" } }).dump() },
        { "not JSON", "/ws/client", "hello?" },
        { "another message first", "/ws/client", json({ { "type", "create_session" }, { "machine_id", "m1" } }).dump() },
        { "machine token on the client socket", "/ws/client",
            json({ { "type", "client_hello" }, { "user_token", k_machine_token } }).dump() },
        { "user token on the machine socket", "/ws/machine",
            json({ { "type", "machine_hello" }, { "machine_token", k_user_token } }).dump() },
        { "client hello on the machine socket", "/ws/machine",
            json({ { "type", "client_hello" }, { "user_token", k_user_token } }).dump() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = WsClient::open(m_service->port(), c.path);
        ASSERT_TRUE(socket);
        socket->send_text(c.first);
        EXPECT_TRUE(socket->wait_closed(5s));
        EXPECT_FALSE(socket->next(0ms).has_value()) << "nothing may be sent before a valid hello";
    }
}

}
}
