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
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    bool close()
    {
        const bool ok = CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_handle;
};

std::unexpected<ErrorText> last_error() { return std::unexpected(windows_error_text(GetLastError())); }

constexpr int rename_attempts = 10;
constexpr DWORD rename_pause_ms = 50;

// Overwrites the file's bytes through a handle that shares everything, which a holder that
// allows writing cannot refuse. It is not atomic, so it is only the last resort.
bool write_in_place(const std::filesystem::path& path, std::string_view bytes)
{
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    while (!bytes.empty()) {
        DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return SetEndOfFile(file.get()) && FlushFileBuffers(file.get()) && file.close();
}

}

bool WindowsOs::exists(const std::filesystem::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Outcome<void> WindowsOs::create_directories(const std::filesystem::path& path)
{
    // Each missing level is created in turn, from the root down, with the wide API.
    std::filesystem::path current;
    for (const auto& part : path) {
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

Outcome<std::string> WindowsOs::read_file(const std::filesystem::path& path)
{
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    // A pipe or a device (\\.\pipe\..., CON) has no end that can be known beforehand and a
    // read may wait forever, so only files on disk are read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return std::unexpected(std::string("Not a regular file"));
    LARGE_INTEGER size {};
    if (!GetFileSizeEx(file.get(), &size))
        return last_error();
    // No more than the size at opening is read, so a file that grows meanwhile cannot make
    // the read go on without end.
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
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

Outcome<void> WindowsOs::replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    const std::string_view whole = bytes;
    std::array<std::uint8_t, 8> salt {};
    if (auto filled = random_bytes(salt); !filled)
        return std::unexpected(filled.error());
    std::wstring suffix = L".tmp-";
    constexpr wchar_t hex[] = L"0123456789abcdef";
    for (auto b : salt) {
        suffix += hex[b >> 4];
        suffix += hex[b & 0x0F];
    }
    const auto temporary = path.parent_path() / (L"." + path.filename().wstring() + suffix);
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
    // Another process (the daemon, an indexer, a virus scanner) may hold the target open
    // without delete sharing for a moment, and the rename is refused while it does. It is
    // tried again for a short while; a holder that stays is worked around by writing in place.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < rename_attempts; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            return fail(error);
        Sleep(rename_pause_ms);
    }
    const auto in_place = write_in_place(path, whole);
    DeleteFileW(temporary.c_str());
    if (!in_place)
        return std::unexpected(windows_error_text(error));
    return {};
}

Outcome<void> WindowsOs::remove_file(const std::filesystem::path& path)
{
    if (!DeleteFileW(path.c_str()))
        return last_error();
    return {};
}

}
