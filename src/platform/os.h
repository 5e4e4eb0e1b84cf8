#pragma once

// The operating-system layer that the portable command code calls. Exactly one backend
// (platform/linux or platform/windows) implements it; command code never includes a
// platform header. Each backend turns its native errors into our error text in its own files,
// so every error string that leaves this interface is UTF-8 text fit to show to the user.
//
// Every member is virtual so that tests can wrap the system backend and replace single
// answers (the profile folder, the executable's path) or record what was asked of it
// (close requests, forced stops) while the rest still reaches the real system; the tests keep
// that wrapper for themselves.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velkari::platform {

// The system's own error text, already converted to UTF-8.
using ErrorText = std::string;

template <typename T> using Outcome = std::expected<T, ErrorText>;

// What the process table says about a process id. A pid file can outlive its daemon and the
// system may hand the number to an unrelated program, so "alive" alone is not enough to act on.
enum class ProcessState {
    Gone, // No process has this id (or the id cannot name a process at all).
    Daemon, // A live process running the daemon's executable (see probe_process).
    Foreign, // A live process that is something else, or whose executable cannot be told.
};

class Os {
public:
    virtual ~Os() = default;

    // Environment and folders. Values are UTF-8; nullopt means "not set" or "not known".
    virtual std::optional<std::string> environment_variable(std::string_view name) = 0;
    // The user's profile (home) folder as the system's user database reports it.
    virtual std::optional<std::filesystem::path> profile_dir() = 0;
    // The full path of the running executable.
    virtual std::optional<std::filesystem::path> executable_path() = 0;
    // The application's resource directory in the installed layout.
    virtual std::optional<std::filesystem::path> resource_dir() = 0;
    // "velkari.exe" on Windows, "velkari" elsewhere.
    virtual std::string daemon_executable_name() = 0;

    // Files. "Exists" means any entry of that name, whatever its kind.
    virtual bool exists(const std::filesystem::path&) = 0;
    virtual Outcome<void> create_directories(const std::filesystem::path&) = 0;
    // Reads a regular file into memory in one piece, at most the size it had when opened.
    // Anything else (a folder, a pipe, a device) is refused without waiting on it, so that a
    // FIFO cannot block the caller and a device that never ends cannot fill the memory. A file
    // larger than `max_size` when opened is refused with the system's "too large" text before
    // anything is read. Attachments are read on the host's worker thread, so this member must
    // not touch state that other members change.
    virtual Outcome<std::string> read_file(const std::filesystem::path&, std::uint64_t max_size) = 0;
    // The size of a regular file; anything else is refused as read_file refuses it.
    virtual Outcome<std::uint64_t> file_size(const std::filesystem::path&) = 0;
    // The path with every symbolic link, "." and ".." resolved, of an entry that exists. On
    // Windows network and device paths are refused before anything opens them.
    virtual Outcome<std::filesystem::path> resolve_path(const std::filesystem::path&) = 0;
    // Replaces the file atomically: the bytes go to a sibling temporary file that is flushed
    // to disk and then renamed over the target, so a crash or a full disk mid-write leaves the
    // previous content in place instead of an empty or partial file.
    virtual Outcome<void> replace_file(const std::filesystem::path&, std::string_view bytes) = 0;
    virtual Outcome<void> remove_file(const std::filesystem::path&) = 0;
    // The system's text for data that is not valid in the expected encoding.
    virtual ErrorText invalid_data_text() = 0;

    // Secrets and randomness.
    virtual Outcome<void> random_bytes(std::span<std::uint8_t>) = 0;
    // Protects bytes so that only this user on this computer can read them back.
    virtual Outcome<std::string> protect(std::string_view plain) = 0;
    // Reverses protect(). Stored bytes that are not in the protected form (a token written as
    // plain text by an older version or by hand) are returned unchanged.
    virtual Outcome<std::string> unprotect(std::string_view stored) = 0;

    // Processes.
    // Starts the program detached, hidden, with no arguments, the host's environment and
    // working directory, and releases it at once.
    virtual Outcome<void> start_detached(const std::filesystem::path& program) = 0;
    // `daemon_binary` is where the daemon was found, when known. A process counts as the
    // daemon when its running image is that file once every link is resolved (an install may
    // reach the daemon through a symbolic link of another name), or when its image has the
    // daemon's executable name.
    virtual ProcessState probe_process(std::uint32_t pid, const std::optional<std::filesystem::path>& daemon_binary) = 0;
    // Asks the process to end (a close request); the outcome is not reported.
    virtual void request_close(std::uint32_t pid) = 0;
    // Ends the process unconditionally; the outcome is not reported.
    virtual void force_kill(std::uint32_t pid) = 0;
    virtual void sleep_for(std::chrono::milliseconds) = 0;
};

// No limit on what read_file may read, for the host's own small files.
inline constexpr std::uint64_t k_any_size = UINT64_MAX;

// The backend compiled into this build.
std::unique_ptr<Os> make_system_os();

// Paths cross the command bridge as UTF-8 text on every platform. These convert without
// going through the system's narrow code page, which on Windows would lose non-ASCII letters.
inline std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_from_path(const std::filesystem::path& path)
{
    auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}
