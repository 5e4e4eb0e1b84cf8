// Whole-file reads, atomic replacement and removal for the Win32 backend.
#include <windows.h>

#include <array>

#include "platform/windows/os_windows.h"

namespace velkari::platform {
namespace {

class Handle {
public:
    explicit Handle(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~Handle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    bool close()
    {
        bool const ok = CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_handle;
};

std::unexpected<ErrorText> last_error() { return std::unexpected(windows_error_text(GetLastError())); }

}

bool WindowsOs::exists(std::filesystem::path const& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Outcome<void> WindowsOs::create_directories(std::filesystem::path const& path)
{
    // Each missing level is created in turn, from the root down, with the wide API.
    std::filesystem::path current;
    for (auto const& part : path) {
        current /= part;
        if (!current.has_relative_path())
            continue; // A drive or share root.
        if (CreateDirectoryW(current.c_str(), nullptr))
            continue;
        DWORD const error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) {
            DWORD const attributes = GetFileAttributesW(current.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
        }
        return std::unexpected(windows_error_text(error));
    }
    return {};
}

Outcome<std::string> WindowsOs::read_file(std::filesystem::path const& path)
{
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    std::string bytes;
    LARGE_INTEGER size {};
    // The size only sizes the buffer; reading goes on until the end of the file.
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() < 4096 ? 4096 : bytes.size() * 2);
        DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + used, chunk, &got, nullptr))
            return last_error();
        if (got == 0)
            break;
        used += got;
    }
    bytes.resize(used);
    return bytes;
}

Outcome<void> WindowsOs::replace_file(std::filesystem::path const& path, std::string_view bytes)
{
    std::array<std::uint8_t, 8> salt {};
    if (auto filled = random_bytes(salt); !filled)
        return std::unexpected(filled.error());
    std::wstring suffix = L".tmp-";
    constexpr wchar_t hex[] = L"0123456789abcdef";
    for (auto b : salt) {
        suffix += hex[b >> 4];
        suffix += hex[b & 0x0F];
    }
    auto const temporary = path.parent_path() / (L"." + path.filename().wstring() + suffix);
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    auto fail = [&](DWORD error) -> Outcome<void> {
        if (file.valid())
            file.close();
        DeleteFileW(temporary.c_str());
        return std::unexpected(windows_error_text(error));
    };
    while (!bytes.empty()) {
        DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
            return fail(GetLastError());
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get()))
        return fail(GetLastError());
    if (!file.close())
        return fail(GetLastError());
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError());
    return {};
}

Outcome<void> WindowsOs::remove_file(std::filesystem::path const& path)
{
    if (!DeleteFileW(path.c_str()))
        return last_error();
    return {};
}

}
