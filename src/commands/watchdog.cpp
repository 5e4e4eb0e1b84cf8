// The daemon locator and watchdog: find the daemon's executable, start it detached, tell
// whether it runs and stop it. The daemon writes its own pid file; the host only reads and
// deletes it.
#include <chrono>
#include <cstdint>
#include <vector>

#include "commands/commands.h"
#include "commands/data_dir.h"
#include "commands/text.h"

namespace velkari::commands {
namespace {

constexpr char k_pid_file[] = "watchdog.pid";
constexpr char k_not_found_text[] = "velkari binary not found. Searched resource dir, exe dir, and dev path.";
// The stop waits about five seconds for the daemon to end on its own before it forces it, and
// looks often meanwhile: the window's thread waits with it, and a daemon that ends at once should
// hold it up no longer than that (the Code mode of a freshly opened window waits for this restart).
// The limit is a time, not a number of looks, because a look costs a tool run on some systems.
constexpr std::chrono::milliseconds k_close_wait { 5000 };
constexpr std::chrono::milliseconds k_close_check_interval { 10 };
constexpr int k_dev_layout_levels = 8;

// Parses the pid as an unsigned 32-bit decimal number with an optional "+". The error texts
// are the ones the daemon's tooling and the interface already know, so they are kept exactly.
std::expected<std::uint32_t, std::string> parse_pid(std::string_view text)
{
    if (text.empty())
        return std::unexpected(std::string("cannot parse integer from empty string"));
    if (text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    // Digits are checked one by one from the left, so an overflow before a bad character is
    // reported as the overflow.
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::unexpected(std::string("invalid digit found in string"));
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFULL)
            return std::unexpected(std::string("number too large to fit in target type"));
    }
    return static_cast<std::uint32_t>(value);
}

// The pid file's path and, when the file exists, the pid it names. A missing file is not an
// error: it means no daemon was started or it was stopped.
struct PidFile {
    std::filesystem::path path;
    std::optional<std::uint32_t> pid;
};

std::expected<PidFile, std::string> read_pid_file(platform::Os& os)
{
    auto dir = data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    PidFile file { *dir / k_pid_file, std::nullopt };
    if (!os.exists(file.path))
        return file;
    auto text = os.read_file(file.path, platform::k_any_size);
    if (!text)
        return std::unexpected(text.error());
    if (!is_valid_utf8(*text))
        return std::unexpected(os.invalid_data_text());
    auto pid = parse_pid(trim_unicode(*text));
    if (!pid)
        return std::unexpected(pid.error());
    file.pid = *pid;
    return file;
}

// Only a live process that is the daemon counts as running. After the daemon dies the system
// may give its pid to another program, and that program must never be signalled.
bool is_daemon_running(platform::Os& os, std::uint32_t pid, const std::optional<std::filesystem::path>& binary)
{
    return os.probe_process(pid, binary) == platform::ProcessState::Daemon;
}

std::optional<std::filesystem::path> locate_daemon(platform::Os& os)
{
    const auto name = os.daemon_executable_name();
    std::vector<std::filesystem::path> candidates;
    if (auto resources = os.resource_dir()) {
        candidates.push_back(*resources / "binaries" / name);
        candidates.push_back(*resources / name);
    }
    if (auto exe = os.executable_path()) {
        auto dir = exe->parent_path();
        if (dir.empty())
            dir = ".";
        candidates.push_back(dir / name);
        candidates.push_back(dir / "binaries" / name);
        // A development build runs from a build folder inside a source checkout, so the
        // executable's folder and its seven nearest ancestors are searched for the daemon's
        // build output. Its folders are named "demon" in that layout, which the search has to
        // match as spelled.
        for (int level = 0; level < k_dev_layout_levels; ++level) {
            candidates.push_back(dir / "packages" / "demon" / "dist" / name);
            candidates.push_back(dir / "demon" / "dist" / name);
            auto parent = dir.parent_path();
            if (parent.empty() || parent == dir)
                break;
            dir = parent;
        }
    }
    for (const auto& candidate : candidates) {
        if (os.exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

}

Result find_daemon_binary(platform::Os& os)
{
    if (auto found = locate_daemon(os))
        return Json(lossy_utf8(platform::utf8_from_path(*found)));
    return std::unexpected(std::string(k_not_found_text));
}

Result start_watchdog(platform::Os& os, const std::string& binary_path)
{
    // The page names the program, but the host starts only the daemon it located itself: the
    // page renders model output, and a path of its choosing would run anything the user can.
    // Both paths are compared once every link is resolved, so the daemon reached through a
    // link or another spelling still starts, and a link to something else does not.
    const auto located = locate_daemon(os);
    const auto requested = platform::path_from_utf8(binary_path);
    const std::string refusal = "Failed to start watchdog: " + binary_path + " is not the daemon this application found";
    if (!located)
        return std::unexpected(refusal);
    auto daemon = os.resolve_path(*located);
    if (!daemon) {
        // The daemon that was found is gone or unreachable: the system says why, but only to a
        // caller that asked for exactly that file. Any other path learns nothing about the disk.
        if (requested == *located)
            return std::unexpected("Failed to start watchdog: " + daemon.error());
        return std::unexpected(refusal);
    }
    auto resolved = requested == *located ? daemon : os.resolve_path(requested);
    if (!resolved || *resolved != *daemon)
        return std::unexpected(refusal);
    // The resolved file is started, so that a link changed after the check cannot redirect it.
    if (auto started = os.start_detached(*daemon); !started)
        return std::unexpected("Failed to start watchdog: " + started.error());
    return Json(nullptr);
}

Result check_watchdog_running(platform::Os& os)
{
    auto file = read_pid_file(os);
    if (!file)
        return std::unexpected(file.error());
    Json status = Json::object();
    const std::optional<std::uint32_t> pid = file->pid;
    if (pid && is_daemon_running(os, *pid, locate_daemon(os))) {
        status["running"] = true;
        status["pid"] = *pid;
    } else {
        status["running"] = false;
        status["pid"] = nullptr;
    }
    return status;
}

Result stop_watchdog(platform::Os& os)
{
    auto file = read_pid_file(os);
    if (!file)
        return std::unexpected(file.error());
    const std::optional<std::uint32_t> recorded = file->pid;
    if (!recorded)
        return Json(nullptr);
    const std::uint32_t pid = *recorded;
    const auto binary = locate_daemon(os);
    if (is_daemon_running(os, pid, binary)) {
        os.request_close(pid);
        const auto give_up = std::chrono::steady_clock::now() + k_close_wait;
        while (is_daemon_running(os, pid, binary) && std::chrono::steady_clock::now() < give_up)
            os.sleep_for(k_close_check_interval);
        if (is_daemon_running(os, pid, binary))
            os.force_kill(pid);
    }
    // The file is removed whether or not the process ended; a file that cannot be removed is
    // left for the daemon to overwrite on its next start.
    (void)os.remove_file(file->path);
    return Json(nullptr);
}

}
