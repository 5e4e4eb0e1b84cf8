#pragma once

// An Os that touches nothing: files live in a map, processes are never started or signalled,
// and randomness is a counter. The fuzz targets run the command bodies against it, so that no
// input can reach the real disk or the real process table.

#include <map>
#include <vector>

#include "platform/os.h"

namespace velkari::fuzz {

class MemoryOs final : public platform::Os {
public:
    std::map<std::filesystem::path, std::string> files;
    std::map<std::filesystem::path, std::filesystem::path> links;
    // Every path whose file was opened for its size or its bytes, and every path resolved, in
    // order; every program started.
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> resolved;
    std::vector<std::filesystem::path> started;
    // Every path whose file was written (replaced whole), in order.
    std::vector<std::filesystem::path> written;

    std::optional<std::string> environment_variable(std::string_view name) override
    {
        if (name == "APPDATA")
            return std::string("/appdata");
        return std::nullopt;
    }
    std::optional<std::filesystem::path> profile_dir() override { return "/home/user"; }
    std::optional<std::filesystem::path> executable_path() override { return "/opt/velkari/bin/velkari-desktop"; }
    std::optional<std::filesystem::path> resource_dir() override { return "/opt/velkari/share/velkari-desktop"; }
    std::string daemon_executable_name() override { return "velkari"; }
    bool exists(const std::filesystem::path& path) override { return files.contains(path); }
    platform::Outcome<void> create_directories(const std::filesystem::path&) override { return {}; }
    platform::Outcome<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_size) override
    {
        opened.push_back(path);
        auto found = files.find(path);
        if (found == files.end())
            return std::unexpected(std::string("No such file or directory"));
        if (found->second.size() > max_size)
            return std::unexpected(std::string("File too large"));
        return found->second;
    }
    platform::Outcome<std::uint64_t> file_size(const std::filesystem::path& path) override
    {
        opened.push_back(path);
        auto found = files.find(path);
        if (found == files.end())
            return std::unexpected(std::string("No such file or directory"));
        return found->second.size();
    }
    // Paths are their own resolution, except the links a target sets up in `links`.
    platform::Outcome<std::filesystem::path> resolve_path(const std::filesystem::path& path) override
    {
        resolved.push_back(path);
        const auto target = links.contains(path) ? links.at(path) : path;
        if (!files.contains(target))
            return std::unexpected(std::string("No such file or directory"));
        return target;
    }
    platform::Outcome<void> replace_file(const std::filesystem::path& path, std::string_view bytes) override
    {
        written.push_back(path);
        files[path] = std::string(bytes);
        return {};
    }
    platform::Outcome<void> remove_file(const std::filesystem::path& path) override
    {
        if (!files.erase(path))
            return std::unexpected(std::string("No such file or directory"));
        return {};
    }
    platform::ErrorText invalid_data_text() override { return "Invalid or incomplete multibyte or wide character"; }
    platform::Outcome<void> random_bytes(std::span<std::uint8_t> out) override
    {
        for (auto& byte : out)
            byte = static_cast<std::uint8_t>(++m_counter);
        return {};
    }
    platform::Outcome<std::string> protect(std::string_view plain) override { return "sealed:" + std::string(plain); }
    platform::Outcome<std::string> unprotect(std::string_view stored) override
    {
        if (stored.starts_with("sealed:"))
            return std::string(stored.substr(7));
        return std::string(stored);
    }
    platform::Outcome<void> start_detached(const std::filesystem::path& program) override
    {
        started.push_back(program);
        return {};
    }
    platform::ProcessState probe_process(std::uint32_t pid, const std::optional<std::filesystem::path>&) override
    {
        // Odd pids play a running daemon, so that the stop path runs too.
        return pid % 2 ? platform::ProcessState::Daemon : platform::ProcessState::Gone;
    }
    void request_close(std::uint32_t pid) override { signalled.push_back(pid); }
    void force_kill(std::uint32_t pid) override { signalled.push_back(pid); }
    void sleep_for(std::chrono::milliseconds) override { }

    std::vector<std::uint32_t> signalled;

private:
    std::uint8_t m_counter = 0;
};

}
