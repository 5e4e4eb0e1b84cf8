#include <windows.h>

#include "platform/windows/os_windows.h"
#include "support.h"

namespace velkari::testing {

std::unique_ptr<platform::Os> make_test_os(const fs::path&) { return platform::make_system_os(); }

// The process environment block is what the backend reads and what a started daemon
// inherits, so the guard changes that rather than the C runtime's copy.
EnvGuard::EnvGuard(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    platform::WindowsOs os;
    m_old = os.environment_variable(m_name);
    const auto wide = platform::wide_from_utf8(m_name);
    SetEnvironmentVariableW(wide.c_str(), value ? platform::wide_from_utf8(*value).c_str() : nullptr);
}

EnvGuard::~EnvGuard()
{
    const auto wide = platform::wide_from_utf8(m_name);
    SetEnvironmentVariableW(wide.c_str(), m_old ? platform::wide_from_utf8(*m_old).c_str() : nullptr);
}

std::string not_found_text() { return platform::windows_error_text(ERROR_FILE_NOT_FOUND); }

}
