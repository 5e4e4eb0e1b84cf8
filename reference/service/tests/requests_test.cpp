// Requests that must be refused, CORS, the request log, clients that go away, and shutdown.

#include <gtest/gtest.h>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support.h"

using namespace velkari::service::testing;
using nlohmann::json;

TEST(BadRequests, AnswerAJsonErrorAndStoreNothing)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    const std::string token = svc.sign_in("ann@example.com");
    const std::string session = svc.post("/sessions", { { "mode", "cloud" }, { "title", "t" } }, token).json()["session"]["id"];
    const std::string auth = "Bearer " + token;
    const std::string json_type = "application/json";

    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string authorization;
        unsigned status;
        std::string error;
    };
    const std::vector<Case> cases {
        { "GET", "/auth/me", "", "", 401, "Invalid or missing token" },
        { "GET", "/auth/me", "", "Bearer nope", 401, "Invalid or missing token" },
        { "GET", "/auth/me", "", "Basic " + token, 401, "Invalid or missing token" },
        { "GET", "/sessions", "", "", 401, "Invalid or missing token" },
        { "GET", "/usage/me", "", "Bearer ", 401, "Invalid or missing token" },
        { "POST", "/auth/me", "", auth, 405, "Method not allowed" },
        { "DELETE", "/sessions", "", auth, 405, "Method not allowed" },
        { "PUT", "/sessions/" + session + "/pin", "{}", auth, 405, "Method not allowed" },
        { "GET", "/v1/cloud/messages", "", auth, 405, "Method not allowed" },
        { "GET", "/nowhere", "", auth, 404, "Not found" },
        { "GET", "/sessions/" + session + "/other", "", auth, 404, "Not found" },
        { "GET", "/sessions/unknown-id/messages", "", auth, 404, "Session not found" },
        { "POST", "/sessions", "{\"mode\":", auth, 400, "Malformed JSON" },
        { "POST", "/sessions", "[1,2]", auth, 400, "Request body must be a JSON object" },
        { "POST", "/sessions", "", auth, 400, "Request body must be a JSON object" },
        { "POST", "/sessions", R"({"title":"x"})", auth, 400, "Missing field: mode" },
        { "POST", "/sessions", R"({"mode":"cloud"})", auth, 400, "Missing field: title" },
        { "POST", "/sessions", R"({"mode":7,"title":"x"})", auth, 400, "Field mode must be a text" },
        { "POST", "/sessions", R"({"mode":"cloud","title":")" + std::string(2000, 'x') + "\"}", auth, 400, "Field title is too long" },
        { "POST", "/sessions/" + session + "/messages", R"({"content":{}})", auth, 400, "Missing field: role" },
        { "POST", "/sessions/" + session + "/messages", R"({"role":"system","content":{}})", auth, 400,
            "Field role must be \"user\" or \"assistant\"" },
        { "POST", "/sessions/" + session + "/messages", R"({"role":"user"})", auth, 400, "Missing field: content" },
        { "POST", "/sessions/" + session + "/messages", R"({"role":"user","content":"text"})", auth, 400,
            "Field content must be an object" },
        { "PATCH", "/sessions/" + session + "/pin", "{}", auth, 400, "Missing field: pinned" },
        { "PATCH", "/sessions/" + session + "/pin", R"({"pinned":"yes"})", auth, 400, "Field pinned must be true or false" },
        { "POST", "/machines/pair/claim", R"({"machine_name":"m","device_id":"d"})", auth, 400, "Missing field: code" },
        { "POST", "/machines/pair/claim", R"({"code":"c","device_id":"d"})", auth, 400, "Missing field: machine_name" },
        { "POST", "/machines/pair/claim", R"({"code":"c","machine_name":"m"})", auth, 400, "Missing field: device_id" },
        { "GET", "/machines/pair/status", "", "", 400, "Missing query parameter: token" },
        { "GET", "/machines/pair/status?token=unknown", "", "", 404, "Unknown pairing token" },
        { "GET", "/auth/device-token?code=%zz", "", "", 400, "Malformed query string" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target.substr(0, 60) + " " + c.body.substr(0, 40));
        Request request { c.method, c.target, c.body, {} };
        if (!c.body.empty())
            request.headers["Content-Type"] = json_type;
        if (!c.authorization.empty())
            request.headers["Authorization"] = c.authorization;
        auto reply = svc.send(request);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("content-type"), "application/json");
        EXPECT_EQ(reply.json().at("error"), c.error);
        if (c.status == 405) {
            EXPECT_FALSE(reply.header("allow").empty());
        }
    }
    // Only the one session made above exists, still without messages.
    auto sessions = svc.get("/sessions", token).json()["sessions"];
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(svc.get("/sessions/" + session + "/messages", token).json()["messages"].empty());
}

TEST(BadRequests, BodiesOver25MegabytesAreRefused)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    const std::string token = svc.sign_in("ann@example.com");
    const std::string session = svc.post("/sessions", { { "mode", "cloud" }, { "title", "t" } }, token).json()["session"]["id"];
    std::string huge = R"({"role":"user","content":{"text":")" + std::string(25uz * 1024 * 1024, 'a') + "\"}}";
    auto reply = svc.send({ "POST", "/sessions/" + session + "/messages", huge,
        { { "Authorization", "Bearer " + token }, { "Content-Type", "application/json" } } });
    EXPECT_EQ(reply.status, 413u);
    EXPECT_EQ(reply.json().at("error"), "Request body is larger than 25 MB");
    EXPECT_TRUE(svc.get("/sessions/" + session + "/messages", token).json()["messages"].empty());

    // Just under the limit is accepted.
    std::string large = R"({"role":"user","content":{"text":")" + std::string(20uz * 1024 * 1024, 'a') + "\"}}";
    auto accepted = svc.send({ "POST", "/sessions/" + session + "/messages", large,
        { { "Authorization", "Bearer " + token }, { "Content-Type", "application/json" } } });
    EXPECT_EQ(accepted.status, 201u);
}

TEST(BadRequests, GarbageOnTheSocketIsAnsweredAndTheServiceCarriesOn)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    namespace net = boost::asio;
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({ net::ip::make_address("127.0.0.1"), svc.port() });
    net::write(socket, net::buffer(std::string("NOT HTTP AT ALL\r\n\r\n")));
    std::string answer;
    boost::system::error_code ec;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = socket.read_some(net::buffer(buffer), ec)) > 0 && !ec;)
        answer.append(buffer.data(), n);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_EQ(svc.get("/health").status, 200u);
}

TEST(Service, ConnectionsBeyondTheCapAreClosedAndTheirPlacesComeBack)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--max-connections-per-address", "3" });
    namespace net = boost::asio;
    net::io_context io;
    auto connect = [&] {
        auto socket = std::make_unique<net::ip::tcp::socket>(io);
        socket->connect({ net::ip::make_address("127.0.0.1"), svc.port() });
        return socket;
    };
    // Closed by the service: the read ends at once with no answer.
    auto closed_at_once = [](net::ip::tcp::socket& socket) {
        net::write(socket, net::buffer(std::string("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")));
        std::array<char, 256> buffer;
        boost::system::error_code ec;
        const auto n = socket.read_some(net::buffer(buffer), ec);
        return n == 0 && ec;
    };
    std::vector<std::unique_ptr<net::ip::tcp::socket>> held;
    held.reserve(3);
    for (int i = 0; i < 3; ++i)
        held.push_back(connect());
    // The service has taken the three (a request on each is answered)...
    for (auto& socket : held)
        EXPECT_FALSE(closed_at_once(*socket));
    // ...and the fourth is turned away.
    auto extra = connect();
    EXPECT_TRUE(closed_at_once(*extra));

    held.pop_back();
    bool accepted = false;
    for (int attempt = 0; attempt < 50 && !accepted; ++attempt) {
        auto again = connect();
        accepted = !closed_at_once(*again);
        if (!accepted)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(accepted) << "a closed connection did not give its place back";
}

TEST(Cors, AllowsTheAppsOriginsOnly)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    for (std::string origin : { "velkari://localhost", "http://localhost:1420" }) {
        SCOPED_TRACE(origin);
        auto preflight = svc.send({ "OPTIONS", "/v1/cloud/messages", "",
            { { "Origin", origin }, { "Access-Control-Request-Method", "POST" },
                { "Access-Control-Request-Headers", "content-type,x-api-key" } } });
        EXPECT_EQ(preflight.status, 204u);
        EXPECT_EQ(preflight.header("access-control-allow-origin"), origin);
        for (std::string header : { "Authorization", "Content-Type", "x-api-key" })
            EXPECT_NE(preflight.header("access-control-allow-headers").find(header), std::string::npos);
        EXPECT_NE(preflight.header("access-control-allow-methods").find("PATCH"), std::string::npos);

        auto answer = svc.send({ "GET", "/auth/me", "", { { "Origin", origin } } });
        EXPECT_EQ(answer.status, 401u);
        EXPECT_EQ(answer.header("access-control-allow-origin"), origin);
    }
    for (std::string origin : { "https://evil.example", "http://localhost:1421", "null" }) {
        SCOPED_TRACE(origin);
        auto preflight = svc.send({ "OPTIONS", "/auth/me", "", { { "Origin", origin }, { "Access-Control-Request-Method", "GET" } } });
        EXPECT_EQ(preflight.status, 403u);
        EXPECT_TRUE(preflight.header("access-control-allow-origin").empty());
        EXPECT_TRUE(svc.send({ "GET", "/health", "", { { "Origin", origin } } }).header("access-control-allow-origin").empty());
    }
}

TEST(Service, LogsOneLinePerRequestWithoutSecrets)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    const std::string code = svc.post("/auth/device-code", nullptr).json()["code"];
    svc.send(
        { "POST", "/auth/verify", "code=" + code + "&email=ann@example.com", { { "Content-Type", "application/x-www-form-urlencoded" } } });
    const std::string token = svc.get("/auth/device-token?code=" + code).json()["token"];
    auto pairing = svc.post("/machines/pair/init", nullptr).json();
    const std::string pairing_token = pairing["pairing_token"];
    svc.post("/machines/pair/claim", { { "code", pairing["pairing_code"] }, { "machine_name", "M" }, { "device_id", "d" } }, token);
    const std::string machine_token = svc.get("/machines/pair/status?token=" + pairing_token).json()["machineToken"];
    svc.get("/auth/me", token);
    svc.cloud(token, "hello");

    std::string log = svc.log();
    for (const std::string& secret : { code, token, pairing_token, machine_token, pairing["pairing_code"].get<std::string>() })
        EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the log";
    EXPECT_NE(log.find(" GET /auth/device-token 200 "), std::string::npos) << log;
    EXPECT_NE(log.find(" POST /v1/cloud/messages 200 "), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8);
}

TEST(Service, AClientThatGoesAwayEndsOnlyItsOwnStream)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db");
    const std::string token = svc.sign_in("ann@example.com");
    namespace net = boost::asio;
    {
        net::io_context io;
        net::ip::tcp::socket socket(io);
        socket.connect({ net::ip::make_address("127.0.0.1"), svc.port() });
        std::string body = R"({"messages":[{"role":"user","content":"long 200000 rate 20000"}]})";
        std::string request = "POST /v1/cloud/messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "x-api-key: "
            + token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        net::write(socket, net::buffer(request));
        std::array<char, 1024> buffer;
        EXPECT_GT(socket.read_some(net::buffer(buffer)), 0u);
    }
    // Another turn streams to its end while the abandoned one is torn down.
    auto reply = svc.cloud(token, "hello");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.body.ends_with("data: [DONE]\n\n"));
    EXPECT_EQ(svc.get("/health").status, 200u);
}

TEST(Service, StopsCleanlyOnSigtermAndRefusesRemoteListeningUnlessAsked)
{
    TempDir dir;
    ServiceProcess svc(dir.path() / "nested" / "folder" / "s.db");
    svc.sign_in("ann@example.com");
    EXPECT_EQ(svc.stop(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "nested" / "folder" / "s.db"));

    EXPECT_THROW(ServiceProcess(dir.path() / "t.db", { "--listen", "0.0.0.0:0" }), std::runtime_error);
}
