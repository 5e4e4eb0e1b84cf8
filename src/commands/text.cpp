#include "commands/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace velkari::commands {
namespace {

// Decodes one well-formed UTF-8 sequence at the start of `bytes`. Returns its length and code
// point, or length 0 when the sequence is ill-formed or cut short.
struct Decoded {
    std::size_t length;
    char32_t code_point;
};

Decoded decode_one(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return { 1, b0 };
    auto continuation = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!continuation(1))
            return { 0, 0 };
        return { 2, static_cast<char32_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F)) };
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return { 0, 0 };
        const char32_t cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            return { 0, 0 };
        return { 3, cp };
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return { 0, 0 };
        const char32_t cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF)
            return { 0, 0 };
        return { 4, cp };
    }
    return { 0, 0 };
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Attachments are mostly ASCII, so whole words of ASCII are skipped at once.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= bytes.size())
            break;
        const auto d = decode_one(bytes.substr(i));
        if (d.length == 0)
            return false;
        i += d.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto d = decode_one(bytes.substr(i));
        if (d.length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes.substr(i, d.length));
        i += d.length;
    }
    return out;
}

std::string_view trim_unicode(std::string_view text)
{
    // From the front: decode forward while the code point is white space.
    std::size_t start = 0;
    while (start < text.size()) {
        const auto d = decode_one(text.substr(start));
        if (d.length == 0 || !is_white_space(d.code_point))
            break;
        start += d.length;
    }
    // From the back: step over continuation bytes to the start of the last sequence.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        const auto d = decode_one(text.substr(lead, end - lead));
        if (d.length != end - lead || !is_white_space(d.code_point))
            break;
        end = lead;
    }
    return text.substr(start, end - start);
}

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, so each three-byte group needs two lookups.
constexpr auto k_pair_table = [] {
    std::array<std::array<char, 2>, 4096> table {};
    for (std::size_t v = 0; v < 4096; ++v)
        table[v] = { k_alphabet[v >> 6], k_alphabet[v & 0x3F] };
    return table;
}();

}

std::string encode_base64(std::string_view bytes)
{
    const std::size_t groups = bytes.size() / 3;
    const std::size_t rest = bytes.size() % 3;
    const std::size_t length = (groups + (rest ? 1 : 0)) * 4;
    std::string out;
    // The whole result is sized once and written in place: no growth, and no zero-filling
    // pass over a buffer that is about to be overwritten anyway.
    out.resize_and_overwrite(length, [&](char* o, std::size_t) {
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t g = 0;
        // Two groups (six bytes in, eight characters out) per step, with one eight-byte load;
        // the load reads two bytes past the pair, so the last groups go the slow way.
        for (; g + 3 <= groups; g += 2, in += 6, o += 8) {
            std::uint64_t word;
            std::memcpy(&word, in, 8);
            word = __builtin_bswap64(word);
            const std::uint32_t first = static_cast<std::uint32_t>(word >> 40);
            const std::uint32_t second = static_cast<std::uint32_t>(word >> 16) & 0xFFFFFF;
            std::memcpy(o, k_pair_table[first >> 12].data(), 2);
            std::memcpy(o + 2, k_pair_table[first & 0xFFF].data(), 2);
            std::memcpy(o + 4, k_pair_table[second >> 12].data(), 2);
            std::memcpy(o + 6, k_pair_table[second & 0xFFF].data(), 2);
        }
        for (; g < groups; ++g, in += 3, o += 4) {
            const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
            std::memcpy(o, k_pair_table[v >> 12].data(), 2);
            std::memcpy(o + 2, k_pair_table[v & 0xFFF].data(), 2);
        }
        if (rest == 1) {
            const std::uint32_t v = std::uint32_t(in[0]) << 16;
            o[0] = k_alphabet[v >> 18];
            o[1] = k_alphabet[(v >> 12) & 0x3F];
            o[2] = '=';
            o[3] = '=';
        } else if (rest == 2) {
            const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8);
            o[0] = k_alphabet[v >> 18];
            o[1] = k_alphabet[(v >> 12) & 0x3F];
            o[2] = k_alphabet[(v >> 6) & 0x3F];
            o[3] = '=';
        }
        return length;
    });
    return out;
}

}
