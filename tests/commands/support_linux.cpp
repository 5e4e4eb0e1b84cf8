#include <cstdlib>

#include "platform/linux/os_linux.h"
#include "support.h"

namespace velkari::testing {

std::unique_ptr<platform::Os> make_test_os(const fs::path& scratch)
{
    return std::make_unique<platform::LinuxOs>(platform::LinuxOsOptions {
        .key_store = platform::KeyStore::FileOnly,
        .key_file = scratch / "keys" / "user-token.key",
    });
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

EnvGuard::~EnvGuard()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::string not_found_text() { return "No such file or directory"; }

}
