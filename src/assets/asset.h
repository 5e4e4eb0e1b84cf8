#pragma once

// One entry of an embedded asset table, as tools/embed generates it.

#include <cstddef>
#include <string_view>

namespace velkari::assets {

struct Asset {
    const char* path; // the URL path, "/index.html" or "/assets/..."
    const char* compressed; // Brotli stream
    std::size_t compressed_size;
    std::size_t original_size; // lets the server decode in one shot into an exact buffer
};

// The exact-key lookup of one generated table; nullptr when the key is not in it.
using Finder = const Asset* (*)(std::string_view path);

}
