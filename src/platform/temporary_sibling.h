#pragma once

// The name a file is written under before it takes its real one. Both os backends replace
// files this way, so the name has one form on every system: a hidden sibling in the same
// folder (a rename within one folder cannot cross file systems, so it stays atomic) that ends
// in random digits (a file planted under a predictable name cannot be written through).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/hex.h"

namespace velkari::platform {

// ".<name>.tmp-<salt as hexadecimal>" beside `target`.
inline std::filesystem::path temporary_sibling(const std::filesystem::path& target, std::span<const std::uint8_t> salt)
{
    using Char = std::filesystem::path::value_type;
    // The name is built by appending to one string: GCC 12 at -O3 mistakes `"." + name` (an
    // insert at the front of a temporary) for an overlapping copy and fails the build.
    std::filesystem::path::string_type name(1, static_cast<Char>('.'));
    name += target.filename().native();
    for (const char c : std::string_view(".tmp-"))
        name += static_cast<Char>(c);
    append_hex(name, salt);
    return target.parent_path() / name;
}

}
