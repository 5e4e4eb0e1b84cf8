#pragma once

// The Win32 backend of the os interface. Paths and texts are wide (UTF-16) towards the
// system and UTF-8 towards the portable code, so user and folder names with non-ASCII letters
// work throughout.

#include <string>
#include <string_view>

#include "platform/os.h"

namespace velkari::platform {

class WindowsOs final : public Os {
public:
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
};

// Whether a path names a network share or a device rather than a file on a local drive:
// "\\server\share", "//server/share", "\\?\UNC\...", "\\.\..." and every other form that
// opening would hand to a network redirector or a device driver. Such a path is refused
// before anything opens it, as opening alone can make the computer sign in to a remote share.
bool is_network_or_device_path(std::wstring_view path);

// The system's message for a Win32 error code, as UTF-8 without the trailing line end.
ErrorText windows_error_text(unsigned long code);

std::wstring wide_from_utf8(std::string_view);
std::string utf8_from_wide(std::wstring_view);

}
