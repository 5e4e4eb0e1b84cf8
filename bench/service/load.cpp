// Load client for the reference service on loopback. It signs a throwaway user in through the
// device flow, then measures:
//   1. GET /auth/me from many keep-alive connections for a few seconds: requests per second;
//   2. many concurrent cloud turns of N characters each: time to the first event and total time
//      of each stream, reported as medians (and the 90th percentile).
// The token never leaves this process. Usage: bench_service_load PORT [connections] [seconds]
// [streams] [characters]

// <utility> first: asio's coroutine header uses std::exchange without including it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

tcp::endpoint g_endpoint;

http::response<http::string_body> request(
    http::verb method, const std::string& target, const std::string& body, const std::string& content_type)
{
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(g_endpoint);
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (!content_type.empty())
        req.set(http::field::content_type, content_type);
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
}

std::string sign_in()
{
    auto code = nlohmann::json::parse(request(http::verb::post, "/auth/device-code", "", "").body())["code"].get<std::string>();
    request(http::verb::post, "/auth/verify", "code=" + code + "&email=bench@example.com", "application/x-www-form-urlencoded");
    auto answer = nlohmann::json::parse(request(http::verb::get, "/auth/device-token?code=" + code, "", "").body());
    return answer.at("token").get<std::string>();
}

// One keep-alive connection sending GET /auth/me until the deadline.
struct MeLoop : std::enable_shared_from_this<MeLoop> {
    MeLoop(net::io_context& io, const std::string& token, Clock::time_point deadline, std::uint64_t& count)
        : socket(io)
        , deadline(deadline)
        , count(count)
    {
        req = { http::verb::get, "/auth/me", 11 };
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::authorization, "Bearer " + token);
        req.keep_alive(true);
    }
    void start()
    {
        socket.async_connect(g_endpoint, [self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->send();
        });
    }
    void send()
    {
        http::async_write(socket, req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return;
            self->res = {};
            http::async_read(self->socket, self->buffer, self->res, [self](beast::error_code ec2, std::size_t) {
                if (ec2 || self->res.result() != http::status::ok)
                    return;
                ++self->count;
                if (Clock::now() < self->deadline)
                    self->send();
            });
        });
    }
    tcp::socket socket;
    Clock::time_point deadline;
    std::uint64_t& count;
    http::request<http::empty_body> req;
    http::response<http::string_body> res;
    beast::flat_buffer buffer;
};

struct StreamResult {
    double first_event_ms = -1;
    double total_ms = -1;
    std::size_t bytes = 0;
};

// One cloud turn read as it arrives.
struct Stream : std::enable_shared_from_this<Stream> {
    Stream(net::io_context& io, const std::string& token, const std::string& text, StreamResult& result)
        : socket(io)
        , result(result)
    {
        nlohmann::json body = { { "model", "bench" }, { "messages", { { { "role", "user" }, { "content", text } } } } };
        req = { http::verb::post, "/v1/cloud/messages", 11 };
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::content_type, "application/json");
        req.set("x-api-key", token);
        req.body() = body.dump();
        req.prepare_payload();
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    }
    void start()
    {
        started = Clock::now();
        socket.async_connect(g_endpoint, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            http::async_write(self->socket, self->req, [self](beast::error_code ec2, std::size_t) {
                if (!ec2)
                    self->read();
            });
        });
    }
    void read()
    {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        http::async_read_some(socket, buffer, parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::need_buffer)
                ec = {};
            std::size_t got = self->chunk.size() - self->parser.get().body().size;
            if (got > 0 && self->result.first_event_ms < 0)
                self->result.first_event_ms = ms_since(self->started);
            self->result.bytes += got;
            if (ec)
                return;
            if (self->parser.is_done()) {
                self->result.total_ms = ms_since(self->started);
                return;
            }
            self->read();
        });
    }
    static double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
    tcp::socket socket;
    StreamResult& result;
    Clock::time_point started;
    http::request<http::string_body> req;
    http::response_parser<http::buffer_body> parser;
    beast::flat_buffer buffer;
    std::array<char, 16384> chunk {};
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(std::llround(p * static_cast<double>(values.size() - 1)))];
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_service_load PORT [connections] [seconds] [streams] [characters]\n");
        return 2;
    }
    g_endpoint = tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(argv[1])));
    const int connections = argc > 2 ? std::stoi(argv[2]) : 50;
    const int seconds = argc > 3 ? std::stoi(argv[3]) : 5;
    const int streams = argc > 4 ? std::stoi(argv[4]) : 200;
    const int characters = argc > 5 ? std::stoi(argv[5]) : 20000;

    const std::string token = sign_in();

    {
        net::io_context io;
        std::uint64_t count = 0;
        auto begin = Clock::now();
        auto deadline = begin + std::chrono::seconds(seconds);
        for (int i = 0; i < connections; ++i)
            std::make_shared<MeLoop>(io, token, deadline, count)->start();
        io.run();
        double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("GET /auth/me: %.0f requests/s (%d keep-alive connections, %.1f s, %llu requests)\n",
            static_cast<double>(count) / elapsed, connections, elapsed, static_cast<unsigned long long>(count));
    }

    {
        net::io_context io;
        std::vector<StreamResult> results(static_cast<std::size_t>(streams));
        auto begin = Clock::now();
        const std::string text = "long " + std::to_string(characters);
        for (auto& r : results)
            std::make_shared<Stream>(io, token, text, r)->start();
        io.run();
        double wall = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        std::vector<double> first;
        std::vector<double> total;
        std::size_t bytes = 0;
        for (const auto& r : results) {
            if (r.total_ms >= 0) {
                first.push_back(r.first_event_ms);
                total.push_back(r.total_ms);
            }
            bytes += r.bytes;
        }
        std::printf("%d concurrent cloud streams of %d characters: %zu completed, %.1f MB received in %.0f ms\n", streams, characters,
            total.size(), static_cast<double>(bytes) / 1e6, wall);
        std::printf("  time to first event: median %.1f ms, p90 %.1f ms\n", percentile(first, 0.5), percentile(first, 0.9));
        std::printf("  total time per stream: median %.1f ms, p90 %.1f ms\n", percentile(total, 0.5), percentile(total, 0.9));
        if (static_cast<int>(total.size()) != streams)
            return 1;
    }
    return 0;
}
