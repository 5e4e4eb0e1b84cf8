// Whole-file reads, atomic replacement and removal for the Win32 backend.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <utility>

#include "platform/temporary_sibling.h"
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
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            if (valid())
                CloseHandle(m_handle);
            m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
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

// Writes all the bytes, in pieces that fit the API's 32-bit count. On failure the reason is
// left in GetLastError.
bool write_whole(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD const chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Overwrites the file's bytes through a handle that shares everything, which a holder that
// allows writing cannot refuse. It is not atomic, so it is only the last resort.
bool write_in_place(const std::filesystem::path& path, std::string_view bytes)
{
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    return write_whole(file.get(), bytes) && SetEndOfFile(file.get()) && FlushFileBuffers(file.get()) && file.close();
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

namespace {

constexpr char k_network_or_device_text[] = "Network and device paths are refused";

// Opens a file on a local disk for reading and tells its size.
Outcome<std::uint64_t> open_regular(const std::filesystem::path& path, Handle& file)
{
    if (is_network_or_device_path(path.native()))
        return std::unexpected(std::string(k_network_or_device_text));
    file = Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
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
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool equals_ignoring_case(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

// The names that Windows gives to devices in every folder ("C:\work\nul.txt" is the null
// device), judged as the system judges them: before the first dot, trailing spaces ignored.
bool is_reserved_device_name(std::wstring_view component)
{
    auto base = component.substr(0, component.find(L'.'));
    while (!base.empty() && (base.back() == L' ' || base.back() == L':'))
        base.remove_suffix(1);
    for (const wchar_t* name : { L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$" }) {
        if (equals_ignoring_case(base, name))
            return true;
    }
    if (base.size() == 4 && (equals_ignoring_case(base.substr(0, 3), L"COM") || equals_ignoring_case(base.substr(0, 3), L"LPT")))
        return (base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00B9' || base[3] == L'\u00B2' || base[3] == L'\u00B3';
    return false;
}

}

bool is_network_or_device_path(std::wstring_view path)
{
    // Two separators at the start, in any mix of slashes: a share ("\\server\share"), the
    // local device namespace ("\\.\pipe\x", "\\.\C:") or the literal namespace ("\\?\UNC\...",
    // "\\?\GLOBALROOT\Device\..."). The only literal form left alone is a local drive's long path,
    // "\\?\C:\...", written exactly so.
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        const bool long_local_path = path.size() >= 7 && path.substr(0, 4) == L"\\\\?\\" && iswalpha(path[4]) && path[5] == L':'
            && path[6] == L'\\' && !is_reserved_device_name(path.substr(path.find_last_of(L"\\/") + 1));
        return !long_local_path;
    }
    // The object manager's own prefix, which the file functions pass straight through.
    if (path.size() >= 4 && is_separator(path[0]) && path[1] == L'?' && path[2] == L'?' && is_separator(path[3]))
        return true;
    // A device name as any component's last part opens the device instead of a file.
    const auto last = path.find_last_of(L"\\/:");
    const auto name = last == std::wstring_view::npos ? path : path.substr(last + 1);
    return is_reserved_device_name(name);
}

Outcome<std::uint64_t> WindowsOs::file_size(const std::filesystem::path& path)
{
    Handle file(INVALID_HANDLE_VALUE);
    return open_regular(path, file);
}

Outcome<std::filesystem::path> WindowsOs::resolve_path(const std::filesystem::path& path)
{
    if (is_network_or_device_path(path.native()))
        return std::unexpected(std::string(k_network_or_device_text));
    // No access is asked for: the handle serves only to learn the final name. Folders open only
    // with backup semantics, and the daemon's folder may be reached through a junction.
    Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return last_error();
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length
            = GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return last_error();
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        // Too short: the length asked for counts the terminating NUL.
        name.resize(length);
    }
    // The answer is in the literal namespace; the ordinary form is what callers compare.
    if (name.starts_with(L"\\\\?\\UNC\\"))
        name = L"\\\\" + name.substr(8);
    else if (name.starts_with(L"\\\\?\\"))
        name.erase(0, 4);
    return std::filesystem::path(name);
}

Outcome<std::string> WindowsOs::read_file(const std::filesystem::path& path, std::uint64_t max_size)
{
    Handle file(INVALID_HANDLE_VALUE);
    auto size = open_regular(path, file);
    if (!size)
        return std::unexpected(size.error());
    // Judged on the open file, so a file swapped or grown after a caller's own size check is
    // still held to the limit.
    if (*size > max_size)
        return std::unexpected(windows_error_text(ERROR_FILE_TOO_LARGE));
    // No more than the size at opening is read, so a file that grows meanwhile cannot make
    // the read go on without end.
    std::string bytes(static_cast<std::size_t>(*size), '\0');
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
    std::array<std::uint8_t, 8> salt {};
    if (auto filled = random_bytes(salt); !filled)
        return std::unexpected(filled.error());
    const auto temporary = temporary_sibling(path, salt);
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return last_error();
    auto fail = [&](DWORD error) -> Outcome<void> {
        if (file.valid())
            file.close();
        DeleteFileW(temporary.c_str());
        return std::unexpected(windows_error_text(error));
    };
    if (!write_whole(file.get(), bytes))
        return fail(GetLastError());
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
    const auto in_place = write_in_place(path, bytes);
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
