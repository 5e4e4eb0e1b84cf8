// File reading for attachments: only files the host itself handed to the page, no larger than
// the attachment limit, read whole on the host's worker thread. File writing for saved
// conversations: only the path the save dialog has just returned, once.
#include <cstdio>

#include "commands/commands.h"
#include "commands/text.h"

namespace velkari::commands {
namespace {

std::string read_failure(const std::string& path, const std::string& reason) { return "Failed to read " + path + ": " + reason; }

constexpr char k_not_granted_text[] = "only files chosen in the open dialog or dropped on the window can be read";
constexpr char k_not_save_granted_text[] = "only the file just chosen in the save dialog can be written";
constexpr char k_changed_text[] = "the file is no longer the one that was chosen";

std::string write_failure(const std::string& path, const std::string& reason) { return "Failed to write " + path + ": " + reason; }

std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string too_large_text(std::uint64_t size)
{
    return "the file is " + megabytes(size) + ", larger than the " + std::to_string(k_attachment_limit / (1024ULL * 1024))
        + " MB limit for attachments";
}

Json file_content(Json base64, Json text, std::size_t size)
{
    // All three keys go in first and the (possibly huge) strings last: growing the ordered
    // object's storage copies its entries, and it must not copy a 20 MB string.
    Json content = Json::object();
    content["base64"] = nullptr;
    content["text"] = nullptr;
    content["size"] = size;
    content["base64"] = std::move(base64);
    content["text"] = std::move(text);
    return content;
}

// The checks that need no reading: the grant, then the size. What passes is the file to read.
std::expected<std::filesystem::path, std::string> checked_file(platform::Os& os, const FileGrants& grants, const std::string& path)
{
    auto file = grants.check(os, path);
    if (!file)
        return std::unexpected(read_failure(path, file.error()));
    // The size is asked of the file as granted, so that a folder or a device is refused with
    // the system's own text, as a read would refuse it.
    auto size = os.file_size(*file);
    if (!size)
        return std::unexpected(read_failure(path, size.error()));
    if (*size > k_attachment_limit)
        return std::unexpected(read_failure(path, too_large_text(*size)));
    return file;
}

}

void FileGrants::grant(platform::Os& os, const std::string& path)
{
    if (auto resolved = os.resolve_path(platform::path_from_utf8(path)))
        m_granted.insert_or_assign(path, std::move(*resolved));
}

std::expected<std::filesystem::path, std::string> FileGrants::check(platform::Os& os, const std::string& path) const
{
    // The path must be one handed out, exactly as it was: a different spelling of a granted file
    // is still a path the host never gave, and looking it up would already touch the disk.
    const auto granted = m_granted.find(path);
    if (granted == m_granted.end())
        return std::unexpected(std::string(k_not_granted_text));
    // Resolved again now: the path must still lead to the file it led to when it was handed
    // out, not to whatever a link put in its place since.
    auto now = os.resolve_path(platform::path_from_utf8(path));
    if (!now)
        return std::unexpected(now.error());
    if (*now != granted->second)
        return std::unexpected(std::string(k_changed_text));
    // The path as given is what is opened. On Windows the resolved form of a mapped network
    // drive is a share's address, which the system layer refuses to open.
    return platform::path_from_utf8(path);
}

void FileGrants::grant_save(const std::string& path) { m_save = path; }

std::expected<std::filesystem::path, std::string> FileGrants::take_save(const std::string& path) const
{
    if (!m_save || *m_save != path)
        return std::unexpected(std::string(k_not_save_granted_text));
    m_save.reset();
    return platform::path_from_utf8(path);
}

Answer write_text_file(platform::Os& os, const FileGrants& grants, const std::string& path, std::string text)
{
    // The size is checked before the grant is spent: too much text is the page's fault, and the
    // user's choice of file should survive it.
    if (text.size() > k_save_limit)
        return Result(std::unexpected(write_failure(path,
            "the text is " + megabytes(text.size()) + ", larger than the " + std::to_string(k_save_limit / (1024ULL * 1024))
                + " MB limit for saved files")));
    if (!is_valid_utf8(text))
        return Result(std::unexpected(write_failure(path, os.invalid_data_text())));
    auto file = grants.take_save(path);
    if (!file)
        return Result(std::unexpected(write_failure(path, file.error())));
    return Work([&os, path, file = std::move(*file), text = std::move(text)]() -> Result {
        if (auto written = os.replace_file(file, text); !written)
            return std::unexpected(write_failure(path, written.error()));
        Json done = Json::object();
        done["size"] = text.size();
        return done;
    });
}

Answer read_file_as_base64(platform::Os& os, const FileGrants& grants, const std::string& path)
{
    auto file = checked_file(os, grants, path);
    if (!file)
        return Result(std::unexpected(file.error()));
    return Work([&os, path, file = std::move(*file)]() -> Result {
        std::string encoded;
        std::size_t size = 0;
        {
            // The bytes go as soon as they are encoded, before the answer is written out.
            auto bytes = os.read_file(file, k_attachment_limit);
            if (!bytes)
                return std::unexpected(read_failure(path, bytes.error()));
            size = bytes->size();
            encoded = encode_base64(*bytes);
        }
        return file_content(std::move(encoded), nullptr, size);
    });
}

Answer read_file_as_text(platform::Os& os, const FileGrants& grants, const std::string& path)
{
    auto file = checked_file(os, grants, path);
    if (!file)
        return Result(std::unexpected(file.error()));
    return Work([&os, path, file = std::move(*file)]() -> Result {
        auto bytes = os.read_file(file, k_attachment_limit);
        if (!bytes)
            return std::unexpected(read_failure(path, bytes.error()));
        if (!is_valid_utf8(*bytes))
            return std::unexpected(read_failure(path, os.invalid_data_text()));
        const auto size = bytes->size();
        return file_content(nullptr, std::move(*bytes), size);
    });
}

}
