#pragma once

// Small text helpers shared by the command bodies: UTF-8 checking, lossy conversion, Unicode
// trimming and Base64. They are pure functions so that they can be tested and measured alone.

#include <string>
#include <string_view>

namespace velkari::commands {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string encode_base64(std::string_view bytes);

}
