#pragma once

// Test support: the real velkari-service binary started on a free loopback port with a
// temporary database, and a small blocking HTTP client over real sockets.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

#include "temp_files.h"

namespace velkari::service::testing {

struct Reply {
    unsigned status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    // The body's bytes as they arrived, one entry per read from the socket.
    std::vector<std::string> pieces;

    nlohmann::json json() const;
    std::string header(const std::string& name) const;
};

struct Request {
    std::string method = "GET";
    std::string target = "/";
    std::string body;
    std::map<std::string, std::string> headers;
};

using test_files::TempDir;

class ServiceProcess {
public:
    // Starts the service on 127.0.0.1:0 with the database `db` and the extra arguments.
    ServiceProcess(const std::filesystem::path& db, std::vector<std::string> extra_args = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    unsigned short port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Sends SIGTERM and waits; answers the exit status (-1 when it had to be killed).
    int stop();
    // Everything the service wrote to its log so far.
    std::string log() const;

    Reply send(const Request& request) const;
    Reply get(const std::string& target, const std::string& token = "") const;
    Reply post(const std::string& target, const nlohmann::json& body, const std::string& token = "") const;
    Reply put(const std::string& target, const nlohmann::json& body, const std::string& token = "") const;
    Reply patch(const std::string& target, const nlohmann::json& body, const std::string& token = "") const;
    Reply del(const std::string& target, const std::string& token = "") const;

    // Signs a new or existing account in through the device flow, as a person approving in the
    // browser would, and answers the user token.
    std::string sign_in(const std::string& email) const;
    // A cloud turn with one user message; the reply keeps the pieces as they arrived.
    Reply cloud(const std::string& token, const std::string& text, bool thinking = false) const;

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
    std::filesystem::path m_log;
};

// Sends one request to 127.0.0.1:port on a fresh connection and reads the whole answer.
Reply http_request(unsigned short port, const Request& request);

// Reads an event stream the way the desktop client does: lines split at LF, only "data: " lines,
// trimmed, "[DONE]" and empty data skipped, JSON that does not parse skipped.
struct StreamReading {
    std::vector<nlohmann::json> events;
    bool saw_done = false;
    std::size_t crlf_lines = 0;
};
StreamReading read_events(const std::vector<std::string>& pieces);

}
