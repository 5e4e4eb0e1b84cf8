#include "assets/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <cctype>
#include <utility>

namespace velkari::assets {

const Asset* resolve(std::string_view request_path, Finder find)
{
    if (request_path.empty())
        return find("/index.html");
    const std::string path(request_path);
    for (const std::string& candidate : { path, path + ".html", path + "/index.html" }) {
        if (const Asset* asset = find(candidate))
            return asset;
    }
    return find("/index.html");
}

std::string_view content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> k_types { {
        { ".html", "text/html; charset=utf-8" },
        { ".htm", "text/html; charset=utf-8" },
        // WebKit runs module scripts only when they carry a JavaScript type.
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".webmanifest", "application/manifest+json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
    } };
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension(path.substr(dot));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [ext, type] : k_types) {
        if (ext == extension)
            return type;
    }
    return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> decode(const Asset& asset)
{
    std::vector<std::uint8_t> out(asset.original_size);
    // The decoder wants a writable pointer even for an empty file.
    std::uint8_t empty = 0;
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(
        asset.compressed_size, reinterpret_cast<const std::uint8_t*>(asset.compressed), &size, out.empty() ? &empty : out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size)
        return std::unexpected(std::string("Failed to decode the embedded asset ") + asset.path);
    return out;
}

std::expected<Response, std::string> serve(std::string_view request_path, Finder find)
{
    const Asset* asset = resolve(request_path, find);
    if (!asset)
        return std::unexpected(std::string("The embedded page is missing"));
    auto body = decode(*asset);
    if (!body)
        return std::unexpected(body.error());
    return Response { asset->path, std::string(content_type_for(asset->path)), std::move(*body) };
}

}
