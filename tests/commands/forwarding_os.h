#pragma once

// An Os that passes every call to another one. Tests derive from it to replace a few answers
// of the real backend or to count what was asked of it.

#include "platform/os.h"

namespace velkari::testing {

class ForwardingOs : public platform::Os {
public:
    explicit ForwardingOs(platform::Os& inner)
        : m_inner(inner)
    {
    }

    std::optional<std::string> environment_variable(std::string_view name) override { return m_inner.environment_variable(name); }
    std::optional<std::filesystem::path> profile_dir() override { return m_inner.profile_dir(); }
    std::optional<std::filesystem::path> executable_path() override { return m_inner.executable_path(); }
    std::optional<std::filesystem::path> resource_dir() override { return m_inner.resource_dir(); }
    std::string daemon_executable_name() override { return m_inner.daemon_executable_name(); }
    bool exists(const std::filesystem::path& p) override { return m_inner.exists(p); }
    platform::Outcome<void> create_directories(const std::filesystem::path& p) override { return m_inner.create_directories(p); }
    platform::Outcome<std::string> read_file(const std::filesystem::path& p, std::uint64_t max_size) override
    {
        return m_inner.read_file(p, max_size);
    }
    platform::Outcome<std::uint64_t> file_size(const std::filesystem::path& p) override { return m_inner.file_size(p); }
    platform::Outcome<std::filesystem::path> resolve_path(const std::filesystem::path& p) override { return m_inner.resolve_path(p); }
    platform::Outcome<void> replace_file(const std::filesystem::path& p, std::string_view b) override { return m_inner.replace_file(p, b); }
    platform::Outcome<void> remove_file(const std::filesystem::path& p) override { return m_inner.remove_file(p); }
    platform::ErrorText invalid_data_text() override { return m_inner.invalid_data_text(); }
    platform::Outcome<void> random_bytes(std::span<std::uint8_t> out) override { return m_inner.random_bytes(out); }
    platform::Outcome<std::string> protect(std::string_view plain) override { return m_inner.protect(plain); }
    platform::Outcome<std::string> unprotect(std::string_view stored) override { return m_inner.unprotect(stored); }
    platform::Outcome<void> start_detached(const std::filesystem::path& p) override { return m_inner.start_detached(p); }
    platform::ProcessState probe_process(std::uint32_t pid, const std::optional<std::filesystem::path>& binary) override
    {
        return m_inner.probe_process(pid, binary);
    }
    void request_close(std::uint32_t pid) override { m_inner.request_close(pid); }
    void force_kill(std::uint32_t pid) override { m_inner.force_kill(pid); }
    void sleep_for(std::chrono::milliseconds d) override { m_inner.sleep_for(d); }

private:
    platform::Os& m_inner;
};

}
