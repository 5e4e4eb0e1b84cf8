#include "daemon_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace velkari::daemon {

namespace fs = std::filesystem;

namespace {

// Only the newest few tokens are remembered: pairing again replaces the token, and the old one
// is no longer worth anything once the service forgot it.
constexpr std::size_t k_max_secrets = 8;

std::string replace_all(std::string text, std::string_view secret)
{
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 7))
        text.replace(at, secret.size(), "[token]");
    return text;
}

}

void DaemonLog::open_file(const fs::path& directory)
{
    std::lock_guard lock(m_mutex);
    m_file = directory / "daemon.log";
}

void DaemonLog::add_secret(std::string secret)
{
    if (secret.empty())
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_secrets.begin(), m_secrets.end(), secret) != m_secrets.end())
        return;
    if (m_secrets.size() == k_max_secrets)
        m_secrets.erase(m_secrets.begin());
    m_secrets.push_back(std::move(secret));
}

std::string DaemonLog::redacted(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    std::string result(text);
    for (const auto& secret : m_secrets)
        result = replace_all(std::move(result), secret);
    return result;
}

void DaemonLog::line(std::string_view text)
{
    const std::string clean = redacted(text);
    std::fprintf(stderr, "%s\n", clean.c_str());
    std::fflush(stderr);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc {};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    append_to_file(stamp + clean + "\n");
}

void DaemonLog::append_to_file(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    if (!m_file)
        return;
    // Opened for each line: lines are rare (connections made and lost), and a file that the
    // user deleted or that a second daemon rotated is simply made again.
    std::error_code ec;
    const auto size = fs::file_size(*m_file, ec);
    if (!ec && size + text.size() > m_limit) {
        fs::path older = *m_file;
        older += ".1";
        fs::rename(*m_file, older, ec);
    }
    std::ofstream out(*m_file, std::ios::binary | std::ios::app);
    out << text;
}

DaemonLog& daemon_log()
{
    static DaemonLog log;
    return log;
}

}
