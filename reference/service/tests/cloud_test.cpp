// The cloud endpoint: the scripted model's event kinds and framing, read back the way the
// desktop client reads them; forwarding to an upstream; and transcription.

#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support.h"

using namespace velkari::service::testing;
using nlohmann::json;

namespace {

std::size_t code_points(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

// What the client's consumer would receive, with consecutive deltas of a kind joined.
struct Consumed {
    std::vector<std::string> kinds;
    std::string text;
    std::string thinking;
    std::vector<json> specials;
    std::size_t message_stops = 0;
};

Consumed consume(const StreamReading& reading)
{
    Consumed out;
    auto push = [&](const std::string& kind) {
        if (out.kinds.empty() || out.kinds.back() != kind || (kind != "text" && kind != "thinking"))
            out.kinds.push_back(kind);
    };
    for (const auto& e : reading.events) {
        std::string type = e.value("type", "");
        if (type == "content_block_delta" && e["delta"]["type"] == "text_delta") {
            push("text");
            out.text += e["delta"]["text"].get<std::string>();
        } else if (type == "content_block_delta" && e["delta"]["type"] == "thinking_delta") {
            push("thinking");
            out.thinking += e["delta"]["thinking"].get<std::string>();
        } else if (type == "content_block_start" && e["content_block"]["type"] == "tool_use") {
            push("tool_use_start");
            out.specials.push_back(e);
        } else if (type == "tool_result" || type == "sandbox_image" || type == "ask_user" || type == "error") {
            push(type);
            out.specials.push_back(e);
        } else if (type == "message_start") {
            push(type);
        } else if (type == "message_stop") {
            ++out.message_stops;
            push(type);
        }
    }
    return out;
}

class CloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_svc = std::make_unique<ServiceProcess>(m_dir.path() / "s.db");
        m_token = m_svc->sign_in("ann@example.com");
    }
    Reply turn(const std::string& text, bool thinking = false) { return m_svc->cloud(m_token, text, thinking); }

    TempDir m_dir;
    std::unique_ptr<ServiceProcess> m_svc;
    std::string m_token;
};

}

TEST_F(CloudTest, EachScriptedEventKind)
{
    using Kinds = std::vector<std::string>;
    struct Case {
        std::string message;
        bool thinking;
        Kinds kinds;
        std::function<void(const Consumed&)> check;
    };
    const std::vector<Case> cases {
        { "Hello there", false, Kinds { "message_start", "text", "message_stop" },
            [](const Consumed& c) {
                EXPECT_NE(c.text.find("## Answer"), std::string::npos);
                EXPECT_NE(c.text.find("\n- "), std::string::npos);
                EXPECT_NE(c.text.find("|---|---|"), std::string::npos);
                EXPECT_NE(c.text.find("```python\n"), std::string::npos);
                EXPECT_NE(c.text.find("Hello there"), std::string::npos);
            } },
        { "Hello there", true, Kinds { "message_start", "thinking", "text", "message_stop" },
            [](const Consumed& c) { EXPECT_NE(c.thinking.find("English"), std::string::npos); } },
        { "Привет, как дела?", true, Kinds { "message_start", "thinking", "text", "message_stop" },
            [](const Consumed& c) {
                EXPECT_NE(c.text.find("## Ответ"), std::string::npos);
                EXPECT_NE(c.thinking.find("по-русски"), std::string::npos);
            } },
        { "Search with a tool please", false, Kinds { "message_start", "tool_use_start", "tool_result", "text", "message_stop" },
            [](const Consumed& c) {
                const auto& start = c.specials.at(0)["content_block"];
                EXPECT_EQ(start["name"], "web_search");
                EXPECT_TRUE(start["input"].is_object());
                EXPECT_EQ(c.specials.at(1)["tool_use_id"], start["id"]);
                EXPECT_EQ(c.specials.at(1)["is_error"], false);
                EXPECT_FALSE(c.specials.at(1)["result"].get<std::string>().empty());
            } },
        { "Try the failing search", false, Kinds { "message_start", "tool_use_start", "tool_result", "text", "message_stop" },
            [](const Consumed& c) { EXPECT_EQ(c.specials.at(1)["is_error"], true); } },
        { "Draw me an image", false, Kinds { "message_start", "sandbox_image", "text", "message_stop" },
            [](const Consumed& c) {
                EXPECT_TRUE(c.specials.at(0)["image"].get<std::string>().starts_with("data:image/png;base64,iVBOR"));
            } },
        { "Ask me a question", false, Kinds { "message_start", "ask_user", "text", "message_stop" },
            [](const Consumed& c) {
                EXPECT_FALSE(c.specials.at(0)["question"].get<std::string>().empty());
                EXPECT_EQ(c.specials.at(0)["options"].size(), 3u);
            } },
        { "Покажи ошибку", false, Kinds { "message_start", "text", "error" },
            [](const Consumed& c) {
                EXPECT_EQ(c.message_stops, 0u);
                EXPECT_EQ(c.specials.at(0)["error"]["message"], "Сценарная ошибка модели");
            } },
        { "Show a mermaid chart", false, Kinds { "message_start", "text", "message_stop" },
            [](const Consumed& c) { EXPECT_NE(c.text.find("```mermaid\nflowchart LR\n"), std::string::npos); } },
        { "Explain the architecture", false, Kinds { "message_start", "text", "message_stop" },
            [](const Consumed& c) {
                auto begin = c.text.find("```architecture\n");
                ASSERT_NE(begin, std::string::npos);
                begin += 16;
                auto doc = json::parse(c.text.substr(begin, c.text.find("\n```", begin) - begin));
                EXPECT_GE(doc["nodes"].size(), 2u);
                EXPECT_FALSE(doc["edges"].empty());
            } },
        { "How long is this?", false, Kinds { "message_start", "text", "message_stop" },
            [](const Consumed& c) { EXPECT_NE(c.text.find("## Answer"), std::string::npos); } },
        { "A long 5000 answer", false, Kinds { "message_start", "text", "message_stop" },
            [](const Consumed& c) { EXPECT_EQ(code_points(c.text), 5000u); } },
        { "Длинный 777 ответ", false, Kinds { "message_start", "text", "message_stop" },
            [](const Consumed& c) {
                EXPECT_EQ(code_points(c.text), 777u);
                EXPECT_NE(c.text.find("Длинный ответ"), std::string::npos);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + (c.thinking ? " (thinking)" : ""));
        auto reply = turn(c.message, c.thinking);
        ASSERT_EQ(reply.status, 200u) << reply.body;
        EXPECT_TRUE(reply.header("content-type").starts_with("text/event-stream"));
        auto reading = read_events(reply.pieces);
        auto consumed = consume(reading);
        EXPECT_EQ(consumed.kinds, c.kinds);
        c.check(consumed);
    }
}

TEST_F(CloudTest, ReadsBlockContentAndIgnoresOddlyTypedFields)
{
    // Content given as blocks is read for its text blocks; fields of unexpected types neither
    // fail the turn nor switch anything on.
    json body = { { "model", "m" }, { "thinking", { { "type", 5 } } },
        { "messages",
            { { { "role", "assistant" }, { "content", "earlier" } },
                { { "role", "user" },
                    { "content",
                        { { { "type", "text" }, { "text", "use a tool" } }, { { "type", 7 } },
                            { { "type", "text" }, { "text", 3 } } } } } } } };
    auto reply
        = m_svc->send({ "POST", "/v1/cloud/messages", body.dump(), { { "Content-Type", "application/json" }, { "x-api-key", m_token } } });
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(consume(read_events(reply.pieces)).kinds,
        (std::vector<std::string> { "message_start", "tool_use_start", "tool_result", "text", "message_stop" }));
}

TEST_F(CloudTest, UnavailableAnswersAPlainHttpError)
{
    auto reply = turn("the model is unavailable");
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body, "Scripted model unavailable");
}

TEST_F(CloudTest, OnlyTurnsThatAnsweredUseUpTheQuota)
{
    // The default window allows 100 turns, so each counted turn is one percent.
    struct Case {
        const char* text;
        double percent_after;
    };
    const Case cases[] = {
        { "the model is unavailable", 0 },
        { "error", 0 },
        { "hello", 1 },
        { "error", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        turn(c.text);
        EXPECT_DOUBLE_EQ(m_svc->get("/usage/me", m_token).json()["window"]["percent"].get<double>(), c.percent_after);
    }
}

TEST_F(CloudTest, Framing)
{
    auto plain = turn("hello");
    auto plain_reading = read_events(plain.pieces);
    auto plain_kinds = consume(plain_reading).kinds;
    // Every event has its name line, the stream ends with one message_stop and then [DONE].
    EXPECT_NE(plain.body.find("event: message_start\ndata: {\"type\":\"message_start\""), std::string::npos);
    EXPECT_TRUE(plain.body.ends_with("data: [DONE]\n\n"));
    EXPECT_TRUE(plain_reading.saw_done);
    EXPECT_EQ(consume(plain_reading).message_stops, 1u);
    EXPECT_EQ(plain_reading.crlf_lines, 0u);

    auto crlf = turn("hello crlf");
    auto crlf_reading = read_events(crlf.pieces);
    EXPECT_EQ(consume(crlf_reading).kinds, plain_kinds);
    EXPECT_EQ(crlf.body.find("\n\n"), std::string::npos);
    EXPECT_GT(crlf_reading.crlf_lines, 10u);

    // Split events arrive in separate reads, and a data line cut in two is still read once, whole.
    auto fragmented = turn("hello fragmented");
    bool cut_inside_a_line = false;
    for (std::size_t i = 0; i + 1 < fragmented.pieces.size(); ++i)
        cut_inside_a_line |= fragmented.pieces[i].starts_with("event: ") && !fragmented.pieces[i].ends_with("\n");
    EXPECT_TRUE(cut_inside_a_line);
    auto fragmented_reading = read_events(fragmented.pieces);
    EXPECT_EQ(consume(fragmented_reading).kinds, plain_kinds);
    std::size_t sent = 0;
    for (std::size_t at = 0; (at = fragmented.body.find("data: {\"type\":", at)) != std::string::npos; ++at)
        ++sent;
    EXPECT_EQ(fragmented_reading.events.size(), sent) << "every split event is read once, whole";

    auto noisy = turn("hello noisy");
    EXPECT_NE(noisy.body.find("\n: keep-alive comment\n"), std::string::npos);
    EXPECT_NE(noisy.body.find("data: {not json\n"), std::string::npos);
    EXPECT_EQ(consume(read_events(noisy.pieces)).kinds, plain_kinds);

    auto twice = turn("say it twice");
    EXPECT_EQ(consume(read_events(twice.pieces)).message_stops, 2u);

    auto abrupt = turn("an abrupt end");
    auto abrupt_reading = read_events(abrupt.pieces);
    EXPECT_EQ(consume(abrupt_reading).message_stops, 0u);
    EXPECT_FALSE(abrupt_reading.saw_done);
    EXPECT_EQ(abrupt_reading.events.back()["type"], "message_delta");
}

TEST_F(CloudTest, RefusesBadTurns)
{
    struct Case {
        std::string body;
        std::map<std::string, std::string> headers;
        unsigned status;
        std::string error;
    };
    const std::string ok = R"({"messages":[{"role":"user","content":"hi"}]})";
    const std::vector<Case> cases {
        { ok, {}, 401, "Invalid or missing token" },
        { ok, { { "x-api-key", "not-a-token" } }, 401, "Invalid or missing token" },
        // The cloud endpoint takes the token in x-api-key, not as a bearer token.
        { ok, { { "Authorization", "Bearer " + m_token } }, 401, "Invalid or missing token" },
        { "{", { { "x-api-key", m_token } }, 400, "Malformed JSON" },
        { R"({"messages":[]})", { { "x-api-key", m_token } }, 400, "Field messages must be a non-empty list" },
        { R"({"messages":[{"role":"system","content":"x"}]})", { { "x-api-key", m_token } }, 400,
            "Every message needs the role \"user\" or \"assistant\"" },
        { R"({"messages":[{"role":"user"}]})", { { "x-api-key", m_token } }, 400, "Every message needs a content text" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto headers = c.headers;
        headers["Content-Type"] = "application/json";
        auto reply = m_svc->send({ "POST", "/v1/cloud/messages", c.body, headers });
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.json().at("error"), c.error);
    }
}

TEST_F(CloudTest, TranscribesAMultipartUpload)
{
    auto multipart = [&](const std::string& field, const std::string& data, const std::string& lang) {
        std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"" + field
            + "\"; filename=\"voice.webm\"\r\nContent-Type: audio/webm\r\n\r\n" + data + "\r\n--XyZ--\r\n";
        return m_svc->send({ "POST", "/audio/transcribe" + lang, body,
            { { "Authorization", "Bearer " + m_token }, { "Content-Type", "multipart/form-data; boundary=XyZ" } } });
    };
    std::string audio(1234, '\x1a');
    audio[10] = '\r';
    audio[11] = '\n';
    auto ru = multipart("file", audio, "?lang=ru");
    ASSERT_EQ(ru.status, 200u) << ru.body;
    EXPECT_EQ(ru.json().at("text"), "Тестовая расшифровка: голосовое сообщение, 1234 байт звука.");
    EXPECT_EQ(multipart("file", audio, "?lang=en").json().at("text"), "Test transcript: a voice message of 1234 bytes of audio.");
    EXPECT_EQ(multipart("other", audio, "?lang=ru").status, 400u);
    EXPECT_EQ(multipart("file", "", "?lang=ru").status, 400u);
    EXPECT_EQ(multipart("file", audio, "?lang=xx").status, 400u);
    auto no_token = m_svc->send({ "POST", "/audio/transcribe?lang=ru", "x", { { "Content-Type", "multipart/form-data; boundary=a" } } });
    EXPECT_EQ(no_token.status, 401u);
}

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// A stand-in for a messages-streaming upstream: answers one request with the given status and
// body pieces, pausing between pieces, and remembers what it was sent.
class FakeUpstream {
public:
    FakeUpstream(unsigned status, std::vector<std::string> pieces)
        : m_acceptor(m_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    {
        m_thread = std::thread([this, status, pieces = std::move(pieces)] {
            try {
                tcp::socket socket = m_acceptor.accept();
                m_served = true;
                boost::beast::flat_buffer buffer;
                http::read(socket, buffer, m_request);
                std::string head = "HTTP/1.1 " + std::to_string(status)
                    + " Whatever\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
                net::write(socket, net::buffer(head));
                for (const auto& piece : pieces) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    net::write(socket, net::buffer(std::string(size) + piece + "\r\n"));
                }
                net::write(socket, net::buffer(std::string("0\r\n\r\n")));
                boost::system::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                // The tests that cancel a turn hang up mid-answer; the stand-in then has nothing left to do.
            } catch (const std::exception&) { // NOLINT(bugprone-empty-catch)
            }
        });
    }
    ~FakeUpstream()
    {
        if (!m_thread.joinable())
            return;
        // When the service never called, a connection of our own ends the waiting accept.
        if (!m_served) {
            boost::system::error_code ignored;
            tcp::socket poke(m_io);
            poke.connect(m_acceptor.local_endpoint(), ignored);
        }
        m_thread.join();
    }
    unsigned short port() const { return m_acceptor.local_endpoint().port(); }
    const http::request<http::string_body>& request()
    {
        m_thread.join();
        return m_request;
    }

private:
    net::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_served { false };
    http::request<http::string_body> m_request;
};

}

TEST(Forwarding, StreamsTheUpstreamAnswerBackUnchanged)
{
    const std::vector<std::string> pieces {
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"up\"}}\n\n",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_",
        "delta\",\"text\":\"from upstream\"}}\n\n",
        "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
    };
    FakeUpstream upstream(200, pieces);
    TempDir dir;
    {
        std::ofstream(dir.path() / "key") << "upstream-secret-key\n";
    }
    ServiceProcess svc(dir.path() / "s.db",
        { "--upstream-url", "http://127.0.0.1:" + std::to_string(upstream.port()) + "/v1/messages", "--upstream-key-file",
            (dir.path() / "key").string() });
    std::string token = svc.sign_in("ann@example.com");
    const std::string body
        = R"({"model":"claude-sonnet-4-6","max_tokens":8192,"messages":[{"role":"user","content":"hi"}],"include_mcp":true})";
    auto reply = svc.send({ "POST", "/v1/cloud/messages", body, { { "Content-Type", "application/json" }, { "x-api-key", token } } });

    ASSERT_EQ(reply.status, 200u);
    std::string expected;
    for (const auto& p : pieces)
        expected += p;
    EXPECT_EQ(reply.body, expected);
    EXPECT_GE(reply.pieces.size(), 2u) << "the answer should arrive as it is produced";
    EXPECT_EQ(consume(read_events(reply.pieces)).text, "from upstream");

    const auto& seen = upstream.request();
    EXPECT_EQ(seen.target(), "/v1/messages");
    EXPECT_EQ(seen.body(), body);
    EXPECT_EQ(seen["x-api-key"], "upstream-secret-key");
    // The user's token stays with the service.
    EXPECT_EQ(seen.body().find(token), std::string::npos);
    for (const auto& field : seen)
        EXPECT_EQ(std::string(field.value()).find(token), std::string::npos);
    EXPECT_EQ(svc.log().find("upstream-secret-key"), std::string::npos);
    EXPECT_DOUBLE_EQ(svc.get("/usage/me", token).json()["window"]["percent"].get<double>(), 1.0);
}

TEST(Forwarding, PassesUpstreamFailuresThrough)
{
    FakeUpstream upstream(529, { R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})" });
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--upstream-url", "http://127.0.0.1:" + std::to_string(upstream.port()) + "/v1/messages" });
    std::string token = svc.sign_in("ann@example.com");
    auto reply = svc.cloud(token, "hi");
    EXPECT_EQ(reply.status, 529u);
    EXPECT_EQ(reply.body, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
    EXPECT_DOUBLE_EQ(svc.get("/usage/me", token).json()["window"]["percent"].get<double>(), 0.0) << "a refused turn used up the quota";
}

TEST(Forwarding, AnUnreachableUpstreamIsABadGateway)
{
    unsigned short closed_port;
    {
        net::io_context io;
        tcp::acceptor probe(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        closed_port = probe.local_endpoint().port();
    }
    TempDir dir;
    ServiceProcess svc(dir.path() / "s.db", { "--upstream-url", "http://127.0.0.1:" + std::to_string(closed_port) + "/v1/messages" });
    std::string token = svc.sign_in("ann@example.com");
    auto reply = svc.cloud(token, "hi");
    EXPECT_EQ(reply.status, 502u);
    EXPECT_TRUE(reply.json().at("error").get<std::string>().starts_with("Upstream unavailable"));
    // The service carries on, and the failed turn cost nothing.
    EXPECT_EQ(svc.get("/health").status, 200u);
    EXPECT_DOUBLE_EQ(svc.get("/usage/me", token).json()["window"]["percent"].get<double>(), 0.0);
}
