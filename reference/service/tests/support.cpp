#include "support.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velkari::service::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

nlohmann::json Reply::json() const
{
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        throw std::runtime_error("answer is not JSON: " + body.substr(0, 200));
    return parsed;
}

std::string Reply::header(const std::string& name) const
{
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

ServiceProcess::ServiceProcess(const std::filesystem::path& db, std::vector<std::string> extra_args)
{
    m_log = std::filesystem::temp_directory_path()
        / ("velkari-service-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device {}()) + ".log");
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args { VELKARI_SERVICE_BINARY, "--listen", "127.0.0.1:0", "--db", db.string() };
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    // The first line names the bound port.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    auto colon = line.rfind(':');
    if (colon == std::string::npos) {
        stop();
        std::string why = log();
        std::error_code ignored;
        std::filesystem::remove(m_log, ignored);
        throw std::runtime_error("the service did not start: " + line + " " + why);
    }
    m_port = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

ServiceProcess::~ServiceProcess()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove(m_log, ignored);
}

int ServiceProcess::stop()
{
    if (m_pid <= 0)
        return 0;
    kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
}

std::string ServiceProcess::log() const
{
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Reply http_request(unsigned short port, const Request& request)
{
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(request.method), request.target, 11);
    if (req.method() == http::verb::unknown)
        req.method_string(request.method);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : request.headers)
        req.set(name, value);
    req.body() = request.body;
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
        req.prepare_payload();
    req.keep_alive(false);
    beast::error_code ec;
    http::write(socket, req, ec);
    // A refused upload may close early; the answer is still read below.

    Reply reply;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket, buffer, parser, ec);
    if (ec)
        throw std::runtime_error("no answer: " + ec.message());
    reply.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        for (auto& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        reply.headers[name] = std::string(field.value());
    }
    std::array<char, 65536> chunk;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        http::read_some(socket, buffer, parser, ec);
        if (ec == http::error::need_buffer)
            ec = {};
        std::size_t got = chunk.size() - parser.get().body().size;
        if (got > 0) {
            reply.pieces.emplace_back(chunk.data(), got);
            reply.body.append(chunk.data(), got);
        }
        if (ec)
            break;
    }
    return reply;
}

Reply ServiceProcess::send(const Request& request) const { return http_request(m_port, request); }

namespace {

Request with_token(Request request, const std::string& token)
{
    if (!token.empty())
        request.headers["Authorization"] = "Bearer " + token;
    return request;
}

}

Reply ServiceProcess::get(const std::string& target, const std::string& token) const
{
    return send(with_token({ "GET", target, "", {} }, token));
}

Reply ServiceProcess::post(const std::string& target, const nlohmann::json& body, const std::string& token) const
{
    return send(with_token({ "POST", target, body.is_null() ? "" : body.dump(), { { "Content-Type", "application/json" } } }, token));
}

Reply ServiceProcess::put(const std::string& target, const nlohmann::json& body, const std::string& token) const
{
    return send(with_token({ "PUT", target, body.dump(), { { "Content-Type", "application/json" } } }, token));
}

Reply ServiceProcess::patch(const std::string& target, const nlohmann::json& body, const std::string& token) const
{
    return send(with_token({ "PATCH", target, body.dump(), { { "Content-Type", "application/json" } } }, token));
}

Reply ServiceProcess::del(const std::string& target, const std::string& token) const
{
    return send(with_token({ "DELETE", target, "", {} }, token));
}

std::string ServiceProcess::sign_in(const std::string& email) const
{
    auto code = post("/auth/device-code", nullptr).json().at("code").get<std::string>();
    auto approved
        = send({ "POST", "/auth/verify", "code=" + code + "&email=" + email, { { "Content-Type", "application/x-www-form-urlencoded" } } });
    if (approved.status != 200)
        throw std::runtime_error("approval failed: " + std::to_string(approved.status));
    return get("/auth/device-token?code=" + code).json().at("token").get<std::string>();
}

Reply ServiceProcess::cloud(const std::string& token, const std::string& text, bool thinking) const
{
    nlohmann::json body = { { "model", "scripted-test" }, { "max_tokens", 8192 }, { "system", "You are a test." },
        { "messages", { { { "role", "user" }, { "content", text } } } }, { "include_mcp", true } };
    if (thinking)
        body["thinking"] = { { "type", "enabled" }, { "budget_tokens", 4096 } };
    return send({ "POST", "/v1/cloud/messages", body.dump(), { { "Content-Type", "application/json" }, { "x-api-key", token } } });
}

StreamReading read_events(const std::vector<std::string>& pieces)
{
    StreamReading out;
    std::string buffer;
    for (const auto& piece : pieces) {
        buffer += piece;
        std::size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                ++out.crlf_lines;
            if (!line.starts_with("data: "))
                continue;
            std::string data = line.substr(6);
            while (!data.empty() && std::isspace(static_cast<unsigned char>(data.back())))
                data.pop_back();
            while (!data.empty() && std::isspace(static_cast<unsigned char>(data.front())))
                data.erase(0, 1);
            if (data == "[DONE]") {
                out.saw_done = true;
                continue;
            }
            if (data.empty())
                continue;
            auto event = nlohmann::json::parse(data, nullptr, false);
            if (!event.is_discarded())
                out.events.push_back(std::move(event));
        }
    }
    return out;
}

}
