// Environment, folders, text conversion, error texts, randomness and data protection for the
// Win32 backend.
#include <windows.h>

#include <bcrypt.h>
#include <dpapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/os_windows.h"

namespace velkari::platform {

std::unique_ptr<Os> make_system_os() { return std::make_unique<WindowsOs>(); }

std::wstring wide_from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string utf8_from_wide(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

ErrorText windows_error_text(unsigned long code)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return "Windows error " + std::to_string(code);
    std::wstring_view message(buffer, length);
    // System messages end with a line break, which does not belong in a one-line rejection.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.remove_suffix(1);
    auto text = utf8_from_wide(message);
    LocalFree(buffer);
    return text;
}

std::optional<std::string> WindowsOs::environment_variable(std::string_view name)
{
    const auto wide_name = wide_from_utf8(name);
    // A variable set to the empty string also answers 0, without setting an error.
    SetLastError(ERROR_SUCCESS);
    DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
    std::wstring value(needed, L'\0');
    DWORD const written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    value.resize(written);
    return utf8_from_wide(value);
}

std::optional<std::filesystem::path> WindowsOs::profile_dir()
{
    PWSTR folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &folder))) {
        CoTaskMemFree(folder);
        return std::nullopt;
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
}

std::optional<std::filesystem::path> WindowsOs::executable_path()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Long paths (\\?\ form) exceed MAX_PATH; grow until the name fits.
        if (buffer.size() >= 32768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> WindowsOs::resource_dir()
{
    // An installed Windows application keeps its resources beside its executable.
    auto exe = executable_path();
    if (!exe)
        return std::nullopt;
    return exe->parent_path();
}

std::string WindowsOs::daemon_executable_name() { return "velkari.exe"; }

ErrorText WindowsOs::invalid_data_text() { return windows_error_text(ERROR_INVALID_DATA); }

Outcome<void> WindowsOs::random_bytes(std::span<std::uint8_t> out)
{
    NTSTATUS const status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0)
        return std::unexpected("Failed to read random bytes (status " + std::to_string(static_cast<unsigned long>(status)) + ")");
    return {};
}

Outcome<std::string> WindowsOs::protect(std::string_view plain)
{
    DATA_BLOB in { static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data())) };
    DATA_BLOB out {};
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(windows_error_text(GetLastError()));
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return sealed;
}

Outcome<std::string> WindowsOs::unprotect(std::string_view stored)
{
    DATA_BLOB in { static_cast<DWORD>(stored.size()), reinterpret_cast<BYTE*>(const_cast<char*>(stored.data())) };
    DATA_BLOB out {};
    // Bytes that do not unprotect are a token stored as plain text (an older or hand-written
    // file) and are taken as they are.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::string(stored);
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

void WindowsOs::sleep_for(std::chrono::milliseconds duration) { Sleep(static_cast<DWORD>(duration.count())); }

}
