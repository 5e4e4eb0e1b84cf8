// The whole way a newcomer's run takes: the real service binary with its database, a user who
// signs in and pairs this computer over HTTP, the real daemon with the token that pairing gave,
// and a client in the desktop's role driving a code session through the relay.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/beast/http.hpp>

#include "harness.h"

extern char** environ;

namespace velkari::relay_tests {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

struct Reply {
    int status = 0;
    json body;
};

Reply request(unsigned short port, http::verb verb, const std::string& target, const std::string& token = {}, const std::string& body = {},
    const std::string& content_type = "application/json")
{
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.expires_after(std::chrono::seconds(10));
    http::request<http::string_body> message(verb, target, 11);
    message.set(http::field::host, "127.0.0.1");
    if (!token.empty())
        message.set(http::field::authorization, "Bearer " + token);
    if (!body.empty()) {
        message.set(http::field::content_type, content_type);
        message.body() = body;
    }
    message.prepare_payload();
    http::write(stream, message);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return { static_cast<int>(response.result_int()), json::parse(response.body(), nullptr, false) };
}

// The service binary on a free port (or a given one, to restart it in place).
class ServiceProcess {
public:
    ServiceProcess(const fs::path& database, const fs::path& folder, unsigned short port = 0)
    {
        const fs::path out = folder / ("service-out-" + std::to_string(m_serial++));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / "service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::string binary = VELKARI_SERVICE_PATH;
        std::string listen = "127.0.0.1:" + std::to_string(port);
        std::string db = database.string();
        char listen_flag[] = "--listen";
        char db_flag[] = "--db";
        char* argv[] = { binary.data(), listen_flag, listen.data(), db_flag, db.data(), nullptr };
        posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The first line names the bound address.
        eventually([&] { return read_file(out).find('\n') != std::string::npos; }, 10s);
        const std::string line = read_file(out);
        const auto colon = line.rfind(':');
        if (colon != std::string::npos)
            m_port = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    }
    ~ServiceProcess() { stop(); }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    unsigned short port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    static inline int m_serial = 0;
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

std::string sign_in(unsigned short port, const std::string& email)
{
    const auto code = request(port, http::verb::post, "/auth/device-code", {}, "{}").body["code"].get<std::string>();
    const auto approved
        = request(port, http::verb::post, "/auth/verify", {}, "code=" + code + "&email=" + email, "application/x-www-form-urlencoded");
    EXPECT_EQ(approved.status, 200);
    return request(port, http::verb::get, "/auth/device-token?code=" + code).body["token"].get<std::string>();
}

std::string pair(unsigned short port, const std::string& user_token, const std::string& name)
{
    const auto init = request(port, http::verb::post, "/machines/pair/init", {}, "{}").body;
    const auto claim = request(port, http::verb::post, "/machines/pair/claim", user_token,
        json({ { "code", init["pairing_code"] }, { "machine_name", name }, { "device_id", "dev-" + name } }).dump());
    EXPECT_EQ(claim.status, 200) << claim.body.dump();
    const auto status = request(port, http::verb::get, "/machines/pair/status?token=" + init["pairing_token"].get<std::string>());
    return status.body.value("machineToken", "");
}

std::optional<json> online(WsClient& client, bool expected)
{
    return client.next_matching(
        [&](const json& m) {
            return m.value("type", "") == "machines" && m["machines"].size() == 1 && m["machines"][0]["online"] == expected;
        },
        20s);
}

TEST(RealService, SignInPairDaemonSessionStoredResumedAndReconnectedAfterRestart)
{
    TempDir temp;
    const fs::path project = temp.path() / "project";
    write_file(project / "readme.txt", "hello\n");
    auto service = std::make_unique<ServiceProcess>(temp.path() / "db" / "service.db", temp.path());
    ASSERT_NE(service->port(), 0) << read_file(temp.path() / "service.log");
    const unsigned short port = service->port();

    const std::string user_token = sign_in(port, "coder%40example.test");
    auto client = WsClient::open(port, "/ws/client", "velkari://localhost");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", user_token } });
    auto first = client->next_matching([](const json& m) { return m.value("type", "") == "machines"; });
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["machines"].empty());

    // Pairing tells the connected client at once, before any daemon runs.
    const std::string machine_token = pair(port, user_token, "Workstation");
    ASSERT_FALSE(machine_token.empty());
    ASSERT_TRUE(online(*client, false));

    write_file(temp.path() / "appdata" / "velkari" / "machine_token", machine_token);
    DaemonProcess daemon(temp.path() / "appdata", service->origin(), temp.path() / "daemon.log");
    auto list = online(*client, true);
    ASSERT_TRUE(list);
    const std::string machine_id = (*list)["machines"][0]["id"];
    EXPECT_EQ((*list)["machines"][0]["name"], "Workstation");
    EXPECT_TRUE(request(port, http::verb::get, "/sessions", user_token).body["sessions"].empty());

    client->send({ { "type", "create_session" }, { "machine_id", machine_id }, { "project_path", project.string() }, { "mode", "code" },
        { "model", "claude-sonnet-4-6" }, { "thinking", true } });
    auto created = client->next_matching([](const json& m) { return m.value("type", "") == "session_created"; });
    ASSERT_TRUE(created);
    const std::string session_id = (*created)["session_id"];
    client->send({ { "type", "user_message" }, { "session_id", session_id }, { "content", "read readme.txt" }, { "thinking", true } });
    std::vector<json> skipped;
    ASSERT_TRUE(client->next_matching(
        [](const json& m) { return m.value("type", "") == "session_event" && m["event"]["kind"] == "turn_complete"; }, 10s, &skipped));
    ASSERT_FALSE(skipped.empty());
    EXPECT_EQ(skipped.front()["event"]["kind"], "thinking_delta");

    // The service lists the conversation and holds its messages in the stored form.
    const auto sessions = request(port, http::verb::get, "/sessions", user_token).body["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["mode"], "code");
    EXPECT_EQ(sessions[0]["title"], "read readme.txt");
    EXPECT_EQ(sessions[0]["project_path"], project.string());
    EXPECT_EQ(sessions[0]["machine_id"], machine_id);
    const std::string db_id = sessions[0]["id"];
    const auto messages = request(port, http::verb::get, "/sessions/" + db_id + "/messages", user_token).body["messages"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["content"], json({ { "text", "read readme.txt" } }));
    EXPECT_EQ(messages[1]["content"]["blocks"][1]["result"], "hello\n");

    // Restarted on the same port with the same database, the service sees the daemon return.
    client.reset();
    service->stop();
    service = std::make_unique<ServiceProcess>(temp.path() / "db" / "service.db", temp.path(), port);
    ASSERT_EQ(service->port(), port);
    client = WsClient::open(port, "/ws/client");
    client->send({ { "type", "client_hello" }, { "user_token", user_token } });
    ASSERT_TRUE(online(*client, true));
    client->send({ { "type", "resume_session" }, { "db_session_id", db_id } });
    auto resumed = client->next_matching([](const json& m) { return m.value("type", "") == "session_created"; });
    ASSERT_TRUE(resumed);
    EXPECT_EQ((*resumed)["db_session_id"], db_id);
    EXPECT_NE(read_file(temp.path() / "daemon.log").find("Connected"), std::string::npos);
    EXPECT_EQ(read_file(temp.path() / "daemon.log").find(machine_token), std::string::npos);
    EXPECT_EQ(read_file(temp.path() / "service.log").find(machine_token), std::string::npos);
    EXPECT_NE(daemon.terminate(), -1);
}

// Runs a command through the shell and returns its standard output without the final newline.
std::string output_of(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// A Windows program under wine, with its standard error in `log`. Ended with SIGKILL if the test
// does not see it end by itself.
class WineProcess {
public:
    WineProcess(const std::string& program, const std::vector<std::string>& arguments, const fs::path& log)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (!std::string_view(*entry).starts_with("VELKARI_"))
                environment.emplace_back(*entry);
        environment.push_back("VELKARI_DEMO_PACE_MS=0");
        std::vector<char*> envp;
        envp.reserve(environment.size() + 1);
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<std::string> words { "wine", program };
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (posix_spawnp(&m_pid, "wine", &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WineProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit status once the program has ended by itself within `timeout`, else nullopt.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout)
    {
        int status = 0;
        std::optional<int> result;
        eventually(
            [&] {
                if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
                    return false;
                result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                m_pid = -1;
                return true;
            },
            timeout);
        return result;
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

struct DemoTurn {
    std::vector<json> results;
    bool finished = false;
};

// Sends one user message and collects the tool results of its turn, allowing every permission
// the turn asks for once.
DemoTurn demo_turn(WsClient& client, const std::string& session_id, const std::string& content)
{
    client.send({ { "type", "user_message" }, { "session_id", session_id }, { "content", content }, { "thinking", false } });
    DemoTurn turn;
    while (auto message = client.next(30s)) {
        if (message->value("session_id", "") != session_id)
            continue;
        if (message->value("type", "") == "permission_request") {
            client.send({ { "type", "permission_response" }, { "session_id", session_id }, { "request_id", (*message)["request_id"] },
                { "allowed", true }, { "scope", "once" } });
        } else if (message->value("type", "") == "session_event") {
            const json& event = (*message)["event"];
            if (event.value("kind", "") == "tool_use_result")
                turn.results.push_back(event);
            if (event.value("kind", "") == "turn_complete" || event.value("kind", "") == "error") {
                turn.finished = event.value("kind", "") == "turn_complete";
                return turn;
            }
        }
    }
    return turn;
}

// The Windows build of the daemon, run under wine against the real service: its WinHTTP
// WebSocket link says the machine hello, carries demo turns (a file read and a command) both
// ways, comes back after a service restart and ends when a newer daemon takes its place, with
// its lines in the log file of its data directory. The
// Windows test script names the executable in VELKARI_WINDOWS_DAEMON inside a prepared wine
// prefix; elsewhere there is nothing to run it in and the test is skipped.
TEST(RealService, WindowsDaemonUnderWineJoinsTheRelay)
{
    const char* program = std::getenv("VELKARI_WINDOWS_DAEMON");
    if (!program || !*program)
        GTEST_SKIP() << "VELKARI_WINDOWS_DAEMON is not set; scripts/test-windows runs this test under wine";

    TempDir temp;
    const fs::path project = temp.path() / "project";
    write_file(project / "readme.txt", "hello\n");
    auto service = std::make_unique<ServiceProcess>(temp.path() / "db" / "service.db", temp.path());
    ASSERT_NE(service->port(), 0) << read_file(temp.path() / "service.log");
    const unsigned short port = service->port();

    const std::string user_token = sign_in(port, "windows%40example.test");
    auto client = WsClient::open(port, "/ws/client");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", user_token } });
    ASSERT_TRUE(client->next_matching([](const json& m) { return m.value("type", "") == "machines"; }));
    const std::string machine_token = pair(port, user_token, "Workstation");
    ASSERT_FALSE(machine_token.empty());
    ASSERT_TRUE(online(*client, false));

    // wine sets APPDATA for its programs itself, so the token goes where the daemon looks.
    const std::string windows_appdata = output_of("wine cmd /c echo %APPDATA% 2>/dev/null");
    ASSERT_FALSE(windows_appdata.empty());
    const fs::path appdata = output_of("winepath -u '" + windows_appdata + "' 2>/dev/null");
    ASSERT_TRUE(appdata.is_absolute()) << appdata;
    write_file(appdata / "velkari" / "machine_token", machine_token + "\r\n");

    const fs::path log = temp.path() / "windows-daemon.log";
    auto daemon = std::make_unique<WineProcess>(program, std::vector<std::string> { "--service", service->origin() }, log);
    ASSERT_TRUE(daemon->started());
    auto list = client->next_matching(
        [](const json& m) { return m.value("type", "") == "machines" && m["machines"].size() == 1 && m["machines"][0]["online"] == true; },
        60s);
    ASSERT_TRUE(list) << read_file(log);
    const std::string machine_id = (*list)["machines"][0]["id"];

    // wine shows the Linux file system as drive Z.
    std::string windows_project = "Z:" + project.string();
    std::replace(windows_project.begin(), windows_project.end(), '/', '\\');
    client->send({ { "type", "create_session" }, { "machine_id", machine_id }, { "project_path", windows_project }, { "mode", "code" },
        { "model", "claude-sonnet-4-6" }, { "thinking", false } });
    auto created = client->next_matching([](const json& m) { return m.value("type", "") == "session_created"; }, 30s);
    ASSERT_TRUE(created) << read_file(log);
    const std::string session_id = (*created)["session_id"];

    const auto read = demo_turn(*client, session_id, "read readme.txt");
    ASSERT_TRUE(read.finished) << read_file(log);
    ASSERT_EQ(read.results.size(), 1u);
    EXPECT_EQ(read.results[0]["result"], "hello\n");
    EXPECT_EQ(read.results[0]["isError"], false);

    const auto command = demo_turn(*client, session_id, "bash echo relayed from windows");
    ASSERT_TRUE(command.finished) << read_file(log);
    ASSERT_EQ(command.results.size(), 1u);
    const std::string output = command.results[0]["result"];
    EXPECT_NE(output.find("relayed from windows"), std::string::npos) << output;
    EXPECT_NE(output.find("exit code: 0"), std::string::npos) << output;

    // Restarted in place, the service sees the daemon return by its retry schedule.
    client.reset();
    service->stop();
    service = std::make_unique<ServiceProcess>(temp.path() / "db" / "service.db", temp.path(), port);
    ASSERT_EQ(service->port(), port);
    client = WsClient::open(port, "/ws/client");
    ASSERT_TRUE(client);
    client->send({ { "type", "client_hello" }, { "user_token", user_token } });
    ASSERT_TRUE(client->next_matching(
        [](const json& m) { return m.value("type", "") == "machines" && m["machines"].size() == 1 && m["machines"][0]["online"] == true; },
        60s))
        << read_file(log);

    // A newer daemon with the same token takes the machine's place; the Windows one reads the
    // service's close reason and ends by itself.
    write_file(temp.path() / "linux-appdata" / "velkari" / "machine_token", machine_token);
    DaemonProcess newer(temp.path() / "linux-appdata", service->origin(), temp.path() / "daemon.log");
    EXPECT_EQ(daemon->wait_exit(60s), 0) << read_file(log);
    EXPECT_NE(read_file(log).find("Connected to the service as \"Workstation\""), std::string::npos) << read_file(log);
    EXPECT_NE(read_file(log).find("took over"), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(log).find(machine_token), std::string::npos);
    // Started by the desktop, the daemon has no console: the same lines are in its log file.
    const std::string log_file = read_file(appdata / "velkari" / "daemon.log");
    EXPECT_NE(log_file.find("Connected to the service as \"Workstation\""), std::string::npos) << log_file;
    EXPECT_NE(log_file.find("took over"), std::string::npos) << log_file;
    EXPECT_EQ(log_file.find(machine_token), std::string::npos) << log_file;
    EXPECT_NE(newer.terminate(), -1);
}

}
}
