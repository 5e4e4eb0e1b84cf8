// File reading for attachments: any file the user's account can read, whole, in one piece.
#include "commands/commands.h"
#include "commands/text.h"

namespace velkari::commands {
namespace {

std::string read_failure(const std::string& path, const std::string& reason) { return "Failed to read " + path + ": " + reason; }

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

}

Result read_file_as_base64(platform::Os& os, const std::string& path)
{
    auto bytes = os.read_file(platform::path_from_utf8(path));
    if (!bytes)
        return std::unexpected(read_failure(path, bytes.error()));
    const auto size = bytes->size();
    return file_content(encode_base64(*bytes), nullptr, size);
}

Result read_file_as_text(platform::Os& os, const std::string& path)
{
    auto bytes = os.read_file(platform::path_from_utf8(path));
    if (!bytes)
        return std::unexpected(read_failure(path, bytes.error()));
    if (!is_valid_utf8(*bytes))
        return std::unexpected(read_failure(path, os.invalid_data_text()));
    const auto size = bytes->size();
    return file_content(nullptr, std::move(*bytes), size);
}

}
