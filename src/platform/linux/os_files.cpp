// Whole-file reads, atomic replacement and removal for the POSIX backend.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/linux/os_linux.h"
#include "platform/temporary_sibling.h"

namespace velkari::platform {
namespace {

constexpr char k_not_regular_file_text[] = "Not a regular file";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    // Closes now so that a failure of close (which can report a delayed write error) is seen.
    int close()
    {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// 0, or the errno value of the write that failed.
int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}

std::expected<void, int> write_then_publish(const std::filesystem::path& path, std::string_view bytes, Publish how)
{
    std::array<std::uint8_t, 8> salt {};
    if (const int error = fill_random(salt); error != 0)
        return std::unexpected(error);
    const auto temporary = temporary_sibling(path, salt);
    // The files hold tokens and keys, so only their owner may read them. The sibling is
    // created exclusively and not through a link, so nothing planted under its name is used.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return std::unexpected(errno);
    int error = write_all(fd.get(), bytes);
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    if (fd.close() != 0 && error == 0)
        error = errno;
    if (error == 0) {
        const int published
            = how == Publish::CreateOnly ? ::link(temporary.c_str(), path.c_str()) : ::rename(temporary.c_str(), path.c_str());
        if (published != 0)
            error = errno;
    }
    // A rename has used the sibling up; after a link it is a second name of the file, and
    // after a failure it is a leftover.
    if (error != 0 || how == Publish::CreateOnly)
        ::unlink(temporary.c_str());
    if (error != 0)
        return std::unexpected(error);
    // A failure to flush the folder cannot undo the write, so it is not reported.
    const auto folder = path.parent_path();
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

bool LinuxOs::exists(const std::filesystem::path& path)
{
    // lstat, so that a dangling symbolic link still counts as an entry of that name.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

Outcome<void> LinuxOs::create_directories(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return std::unexpected(error.message());
    return {};
}

namespace {

// Opens a regular file for reading and tells its size. O_NONBLOCK so that opening a FIFO
// without a writer returns at once instead of waiting for one; the kind check then refuses it.
// For a regular file the flag changes nothing.
Outcome<std::uint64_t> open_regular(const std::filesystem::path& path, FileDescriptor& fd)
{
    fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return std::unexpected(errno_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(errno_text(errno));
    if (S_ISDIR(info.st_mode))
        return std::unexpected(errno_text(EISDIR));
    // A pipe, socket or device has no end that can be known beforehand (/dev/zero never ends),
    // so only regular files are read.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::string(k_not_regular_file_text));
    return static_cast<std::uint64_t>(info.st_size);
}

}

Outcome<std::uint64_t> LinuxOs::file_size(const std::filesystem::path& path)
{
    FileDescriptor fd(-1);
    return open_regular(path, fd);
}

Outcome<std::filesystem::path> LinuxOs::resolve_path(const std::filesystem::path& path)
{
    // realpath allocates a result of the right length itself, so no path is cut short.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::unexpected(errno_text(errno));
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

Outcome<std::string> LinuxOs::read_file(const std::filesystem::path& path, std::uint64_t max_size)
{
    FileDescriptor fd(-1);
    auto size = open_regular(path, fd);
    if (!size)
        return std::unexpected(size.error());
    // The size is judged on the open file, so a file swapped or grown after a caller's own size
    // check is still held to the limit.
    if (*size > max_size)
        return std::unexpected(errno_text(EFBIG));
    // No more than the size at opening is read: a file that grows meanwhile (a log being
    // written) cannot make the read go on without end.
    std::string bytes(static_cast<std::size_t>(*size), '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

Outcome<void> LinuxOs::replace_file(const std::filesystem::path& path, std::string_view bytes)
{
    if (auto written = write_then_publish(path, bytes, Publish::Replace); !written)
        return std::unexpected(errno_text(written.error()));
    return {};
}

Outcome<void> LinuxOs::remove_file(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(errno_text(errno));
    return {};
}

ErrorText LinuxOs::invalid_data_text() { return errno_text(EILSEQ); }

}
