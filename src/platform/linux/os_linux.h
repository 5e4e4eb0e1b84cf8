#pragma once

// The POSIX backend of the os interface, as used on Linux.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace velkari::platform {

// Where the random key that protects the user token is kept.
enum class KeyStore {
    // The Secret Service when one answers on the session bus, else a 0600 key file.
    SecretServiceThenFile,
    // Only the key file; tests use it so that they never touch the user's keyring.
    FileOnly,
};

struct LinuxOsOptions {
    KeyStore key_store = KeyStore::SecretServiceThenFile;
    // The key file; by default "velkari-desktop/user-token.key" in the user's configuration
    // folder, which lies outside the data directory.
    std::optional<std::filesystem::path> key_file;
};

class LinuxOs final : public Os {
public:
    explicit LinuxOs(LinuxOsOptions options = {});

    std::optional<std::string> environment_variable(std::string_view name) override;
    std::optional<std::filesystem::path> profile_dir() override;
    std::optional<std::filesystem::path> executable_path() override;
    std::optional<std::filesystem::path> resource_dir() override;
    std::string daemon_executable_name() override;

    bool exists(const std::filesystem::path&) override;
    Outcome<void> create_directories(const std::filesystem::path&) override;
    Outcome<std::string> read_file(const std::filesystem::path&, std::uint64_t max_size) override;
    Outcome<std::uint64_t> file_size(const std::filesystem::path&) override;
    Outcome<std::filesystem::path> resolve_path(const std::filesystem::path&) override;
    Outcome<void> replace_file(const std::filesystem::path&, std::string_view bytes) override;
    Outcome<void> remove_file(const std::filesystem::path&) override;
    ErrorText invalid_data_text() override;

    Outcome<void> random_bytes(std::span<std::uint8_t>) override;
    Outcome<std::string> protect(std::string_view plain) override;
    Outcome<std::string> unprotect(std::string_view stored) override;

    Outcome<void> start_detached(const std::filesystem::path& program) override;
    ProcessState probe_process(std::uint32_t pid, const std::optional<std::filesystem::path>& daemon_binary) override;
    void request_close(std::uint32_t pid) override;
    void force_kill(std::uint32_t pid) override;
    void sleep_for(std::chrono::milliseconds) override;

private:
    std::optional<std::filesystem::path> key_file_path();

    LinuxOsOptions m_options;
};

// Environment variables the host sets for its own start-up only (the shell's GPU switches).
// Programs it starts (the daemon, the link opener) get the environment without them, as if the
// user had started them. Called before any thread is started; not safe beside a spawn.
void keep_from_children(const char* name);

// The host's environment without those variables, as the null-terminated list a spawn takes.
// The pointers are environ's own: use the list at once, before the environment changes.
std::vector<char*> child_environment();

// The system's text for an errno value.
ErrorText errno_text(int error);

// Fills the bytes from the kernel's random source; 0, or the errno value of the failure.
int fill_random(std::span<std::uint8_t>);

// How a finished sibling takes the name of the file it was written for.
enum class Publish {
    // Renamed over whatever holds the name.
    Replace,
    // Linked under the name, which fails with EEXIST when the name is taken, so a file that
    // another process created meanwhile is kept.
    CreateOnly,
};

// Writes the bytes into a new owner-only sibling of `path` (see temporary_sibling), flushes
// it to disk and only then gives it the name, so that a crash or a full disk midway never
// leaves an empty or partial file under that name. The folder is flushed afterwards so that
// the name itself survives a power loss. On failure the sibling is removed and the errno
// value is returned.
std::expected<void, int> write_then_publish(const std::filesystem::path& path, std::string_view bytes, Publish how);

}
