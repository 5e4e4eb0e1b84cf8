// Request paths of the app's own scheme come from the page and from links. Whatever the path,
// the answer is one of the table's own assets (the page when nothing else matches), never an
// error and never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/assets.h"

namespace {

// Resolution is what is under test, so the entries carry no bytes.
const velkari::assets::Asset k_table[] = {
    { "/index.html", nullptr, 0, 0 },
    { "/assets/app.js", nullptr, 0, 0 },
    { "/settings.html", nullptr, 0, 0 },
    { "/docs/index.html", nullptr, 0, 0 },
};

const velkari::assets::Asset* find(std::string_view path)
{
    for (const auto& asset : k_table)
        if (path == asset.path)
            return &asset;
    return nullptr;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    const auto* asset = velkari::assets::resolve(path, find);
    if (!asset)
        __builtin_trap(); // The table has a page, so every path has an answer.
    bool ours = false;
    for (const auto& entry : k_table)
        ours = ours || asset == &entry;
    if (!ours)
        __builtin_trap();
    (void)velkari::assets::content_type_for(path);
    return 0;
}
