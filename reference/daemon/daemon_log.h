#pragma once

// The daemon's log. The desktop starts the daemon with no console, so on Windows its standard
// error goes nowhere: every line also goes to "daemon.log" in the data directory, where a user
// or a support person can find it. The file is kept small by rotation (at a size limit the file
// becomes "daemon.log.1", replacing the older one), and the machine token never reaches it.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkari::daemon {

class DaemonLog {
public:
    static constexpr std::size_t k_default_limit = 1024uz * 1024;

    explicit DaemonLog(std::size_t limit = k_default_limit)
        : m_limit(limit)
    {
    }

    // From now on lines are also appended to `directory`/daemon.log.
    void open_file(const std::filesystem::path& directory);
    // Text that must never be written: every occurrence is replaced before a line goes out.
    void add_secret(std::string secret);
    // Writes one line, with the time in UTC before it in the file, to standard error and the file.
    void line(std::string_view text);
    // The line as it would be written, with every secret replaced.
    std::string redacted(std::string_view text);

private:
    void append_to_file(const std::string& text);

    std::size_t m_limit;
    std::mutex m_mutex;
    std::optional<std::filesystem::path> m_file;
    std::vector<std::string> m_secrets;
};

// The log every part of the daemon writes to.
DaemonLog& daemon_log();

inline void log_line(std::string_view text) { daemon_log().line(text); }

}
