#include "data_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "daemon_log.h"
#include "tools.h"

#ifdef _WIN32
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace velkari::daemon {

namespace fs = std::filesystem;

#ifdef _WIN32
std::optional<fs::path> data_directory()
{
    // Read in UTF-16, so that a user name outside the code page survives.
    const DWORD needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        value.resize(GetEnvironmentVariableW(L"APPDATA", value.data(), needed));
        if (!value.empty())
            return fs::path(value) / L"velkari";
    }
    PWSTR profile = nullptr;
    std::optional<fs::path> directory;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &profile)) && profile && *profile)
        directory = fs::path(profile) / L".velkari";
    CoTaskMemFree(profile);
    return directory;
}

#else
std::optional<fs::path> data_directory()
{
    // An empty APPDATA counts as unset, exactly as the desktop reads it, so that both look in
    // the same folder.
    if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata)
        return fs::path(appdata) / "velkari";
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return fs::path(entry->pw_dir) / ".velkari";
    return std::nullopt;
}
#endif

std::optional<std::string> read_machine_token(const fs::path& directory)
{
    std::ifstream in(directory / "machine_token", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    std::string token = content.str();
    const auto first = token.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = token.find_last_not_of(" \t\r\n");
    token = token.substr(first, last - first + 1);
    // Whatever the daemon logs from here on (a service's answer quoting the hello, a failure
    // text), the token it authenticates with is never written out.
    daemon_log().add_secret(token);
    return token;
}

namespace {

#ifdef _WIN32
std::string own_process_id() { return std::to_string(GetCurrentProcessId()); }
#else
std::string own_process_id() { return std::to_string(::getpid()); }
#endif

}

// The desktop reads the pid file while we may be writing it, so it is written beside, flushed
// to disk and renamed into place: a reader sees the old content or the new, never an empty or
// half-written file, even after a crash or a power loss right after the rename.
bool write_pid_file(const fs::path& directory)
{
    return write_file_atomically(directory / "watchdog.pid", own_process_id(), 0600).has_value();
}

// Only a pid file that still names this process is removed: a newer daemon may already have
// written its own.
void remove_own_pid_file(const fs::path& directory)
{
    const fs::path target = directory / "watchdog.pid";
    std::ifstream in(target);
    std::string content;
    if (!(in >> content) || content != own_process_id())
        return;
    in.close();
    std::error_code ignored;
    fs::remove(target, ignored);
}

}
