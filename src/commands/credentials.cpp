// The credential store: the device identifier, the user token and the machine token, each a
// small file in the data directory.
#include <array>
#include <cstdint>
#include <span>

#include "commands/commands.h"
#include "commands/data_dir.h"
#include "commands/text.h"
#include "platform/hex.h"

namespace velkari::commands {

platform::Outcome<std::filesystem::path> data_dir(platform::Os& os)
{
    // An empty APPDATA counts as unset: joining it would put the files into whatever folder
    // the host happens to run in, and they would seem lost on the next start.
    if (auto appdata = os.environment_variable("APPDATA"); appdata && !appdata->empty())
        return platform::path_from_utf8(*appdata) / "velkari";
    if (auto profile = os.profile_dir(); profile && !profile->empty())
        return *profile / ".velkari";
    return std::unexpected(std::string(k_no_data_dir_text));
}

platform::Outcome<std::filesystem::path> ensure_data_dir(platform::Os& os)
{
    auto dir = data_dir(os);
    if (!dir)
        return dir;
    if (auto made = os.create_directories(*dir); !made)
        return std::unexpected(made.error());
    return dir;
}

namespace {

constexpr char k_device_id_file[] = "device_id";
constexpr char k_user_token_file[] = "user_token";
constexpr char k_machine_token_file[] = "machine_token";

// The stored identifier is trusted when it has the identifier's length and dash count; its
// digits are deliberately not checked so that any identifier issued earlier stays stable.
bool has_device_id_shape(std::string_view text)
{
    if (text.size() != 36)
        return false;
    std::size_t dashes = 0;
    for (char c : text)
        dashes += c == '-';
    return dashes == 4;
}

platform::Outcome<std::string> new_device_id(platform::Os& os)
{
    std::array<std::uint8_t, 16> bytes {};
    if (auto filled = os.random_bytes(bytes); !filled)
        return std::unexpected(filled.error());
    bytes[6] = (bytes[6] & 0x0F) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80; // RFC 4122 variant
    // The usual grouping of 8-4-4-4-12 digits.
    constexpr std::array<std::size_t, 5> k_groups { 4, 2, 2, 2, 6 };
    const std::span<const std::uint8_t> all(bytes);
    std::string id;
    id.reserve(36);
    std::size_t at = 0;
    for (const std::size_t group : k_groups) {
        if (at != 0)
            id += '-';
        platform::append_hex(id, all.subspan(at, group));
        at += group;
    }
    return id;
}

Result has_file(platform::Os& os, const char* name)
{
    auto dir = data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    return Json(os.exists(*dir / name));
}

}

Result get_device_id(platform::Os& os)
{
    auto dir = ensure_data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    const auto path = *dir / k_device_id_file;
    if (os.exists(path)) {
        if (auto stored = os.read_file(path, platform::k_any_size); stored && is_valid_utf8(*stored)) {
            const auto trimmed = trim_unicode(*stored);
            if (has_device_id_shape(trimmed))
                return Json(std::string(trimmed));
        }
    }
    auto id = new_device_id(os);
    if (!id)
        return std::unexpected(id.error());
    if (auto written = os.replace_file(path, *id); !written)
        return std::unexpected(written.error());
    return Json(*id);
}

Result has_user_token(platform::Os& os) { return has_file(os, k_user_token_file); }

Result has_machine_token(platform::Os& os) { return has_file(os, k_machine_token_file); }

Result read_user_token(platform::Os& os)
{
    auto dir = data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    auto stored = os.read_file(*dir / k_user_token_file, platform::k_any_size);
    if (!stored)
        return std::unexpected(stored.error());
    auto plain = os.unprotect(*stored);
    if (!plain)
        return std::unexpected(plain.error());
    if (!is_valid_utf8(*plain))
        return std::unexpected(os.invalid_data_text());
    return Json(std::string(trim_unicode(*plain)));
}

Result write_user_token(platform::Os& os, const std::string& token)
{
    auto dir = ensure_data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    auto sealed = os.protect(token);
    if (!sealed)
        return std::unexpected(sealed.error());
    if (auto written = os.replace_file(*dir / k_user_token_file, *sealed); !written)
        return std::unexpected(written.error());
    return Json(nullptr);
}

Result clear_user_token(platform::Os& os)
{
    auto dir = data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    const auto path = *dir / k_user_token_file;
    if (!os.exists(path))
        return Json(nullptr);
    if (auto removed = os.remove_file(path); !removed)
        return std::unexpected(removed.error());
    return Json(nullptr);
}

Result write_machine_token(platform::Os& os, const std::string& token)
{
    auto dir = ensure_data_dir(os);
    if (!dir)
        return std::unexpected(dir.error());
    if (auto written = os.replace_file(*dir / k_machine_token_file, token); !written)
        return std::unexpected(written.error());
    return Json(nullptr);
}

}
