#pragma once

// The daemon's files in the data directory it shares with the desktop: where that directory
// is, the machine token the desktop writes there, and the pid file the desktop reads.

#include <filesystem>
#include <optional>
#include <string>

namespace velkari::daemon {

// "APPDATA" joined with "velkari" when set and not empty, else the home folder from the
// password database joined with ".velkari": the desktop's own rule, so both use one folder.
std::optional<std::filesystem::path> data_directory();

// The machine token, trimmed; nullopt when the file is missing or holds only white space.
std::optional<std::string> read_machine_token(const std::filesystem::path& directory);

// Writes this process's pid to "watchdog.pid" atomically.
bool write_pid_file(const std::filesystem::path& directory);

// Removes "watchdog.pid" only while it still names this process.
void remove_own_pid_file(const std::filesystem::path& directory);

}
