#pragma once

// Serving the embedded front end: which asset answers a request path, what content type it
// carries, and its decoded bytes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset.h"

namespace velkari::assets {

struct Response {
    std::string path; // the asset that answered, after the fallbacks
    std::string content_type;
    std::vector<std::uint8_t> body;
};

// The table compiled into the host from the built UI.
const Asset* find_embedded(std::string_view path);

// The asset for a request path in the fallback order: the path itself, then with ".html",
// then followed by "/index.html", and finally "/index.html", so that every unknown path shows
// the application page. An empty path means the page. nullptr only when the table has no page.
const Asset* resolve(std::string_view request_path, Finder find);

// The content type by the file extension of an asset path (case-insensitive).
std::string_view content_type_for(std::string_view path);

// Decodes one asset; an error names the asset when its stored bytes are damaged.
std::expected<std::vector<std::uint8_t>, std::string> decode(const Asset& asset);

// resolve + decode + content type, the whole answer to one request.
std::expected<Response, std::string> serve(std::string_view request_path, Finder find);

}
