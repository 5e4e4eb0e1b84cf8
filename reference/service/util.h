#pragma once

// Small helpers shared by the service: random tokens and their hashes, ids, times, and the
// decoding of URL queries, forms and multipart bodies.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkari::service {

// A 256-bit random token, base64url without padding (43 characters), safe in a URL as it stands.
std::string random_token();
// A random identifier in the UUID version 4 text form.
std::string random_uuid();
enum class HexCase { Lower, Upper };
// Appends the two hex digits of `byte`, the high one first.
void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower);
// The bytes as lower-case hex, two digits a byte.
std::string hex_encode(std::string_view bytes);
// Lower-case hex SHA-256 of the text; tokens and codes are stored only in this form.
std::string sha256_hex(std::string_view text);

std::int64_t now_ms();
// ISO 8601 in UTC with milliseconds, e.g. "2026-12-15T07:18:24.123Z".
std::string iso8601(std::int64_t ms);

// Percent-decoding of one query or form component ("+" is a space). Returns nullopt when a
// percent escape is malformed or the result is not valid UTF-8.
std::optional<std::string> url_decode(std::string_view text);
std::string url_encode(std::string_view text);
std::string html_escape(std::string_view text);
bool valid_utf8(std::string_view text);

// Splits "a=1&b=2" into a map; a malformed component makes the whole text malformed.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query);

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
};
// Reads the boundary from the Content-Type value and returns the named parts, or nullopt when
// the body is not a well-formed multipart body.
std::optional<std::map<std::string, FormPart>> parse_multipart(std::string_view content_type, std::string_view body);

// Case-insensitive ASCII comparison, as HTTP header values and schemes need.
bool iequals(std::string_view a, std::string_view b);

}
