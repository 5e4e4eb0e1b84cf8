#pragma once

// Lower-case hexadecimal text for bytes: the form of the device identifier, of the random
// parts of file names and addresses, and of the key that protects the stored token. It is
// portable and header-only, so that the command code and both os backends share one digit
// table; it writes into narrow and wide strings alike, as the Win32 backend builds its paths
// in UTF-16.

#include <cstdint>
#include <span>
#include <string>

namespace velkari::platform {

// Appends two digits for each byte, the high half first.
template <typename Char> void append_hex(std::basic_string<Char>& out, std::span<const std::uint8_t> bytes)
{
    constexpr char k_digits[] = "0123456789abcdef";
    out.reserve(out.size() + 2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        out += static_cast<Char>(k_digits[b >> 4]);
        out += static_cast<Char>(k_digits[b & 0x0F]);
    }
}

inline std::string to_hex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    append_hex(out, bytes);
    return out;
}

}
