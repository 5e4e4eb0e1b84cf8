#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>

#include "assets/assets.h"

namespace velkari::assets::generated {
const Asset* fixture_find(std::string_view path);
const Asset* ui_find(std::string_view path);
const Asset* ui_begin();
std::size_t ui_count();
}

namespace {

using namespace velkari::assets;

std::string fixture_bytes(const std::string& key)
{
    std::ifstream in(std::string(VELKARI_FIXTURE_DIST) + key, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

struct FallbackCase {
    std::string request;
    std::string served;
};

// Test names are built from this text, so it must be readable and the same in every build;
// without it GoogleTest prints the object's raw bytes, pointers included.
void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << '"';
    for (const unsigned char ch : c.request) {
        if (ch >= 0x20 && ch < 0x7f)
            *os << ch;
        else
            *os << "\\x" << "0123456789abcdef"[ch >> 4] << "0123456789abcdef"[ch & 0xf];
    }
    *os << '"';
}

class Fallback : public testing::TestWithParam<FallbackCase> { };

TEST_P(Fallback, ServesTheExpectedAssetWithItsOriginalBytes)
{
    auto response = serve(GetParam().request, generated::fixture_find);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->path, GetParam().served);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), fixture_bytes(GetParam().served));
}

INSTANTIATE_TEST_SUITE_P(Assets, Fallback,
    testing::Values(FallbackCase { "/index.html", "/index.html" }, FallbackCase { "", "/index.html" }, FallbackCase { "/", "/index.html" },
        FallbackCase { "/settings", "/index.html" }, FallbackCase { "/about", "/about.html" }, FallbackCase { "/docs", "/docs/index.html" },
        FallbackCase { "/assets/app-1a2b3c.js", "/assets/app-1a2b3c.js" },
        FallbackCase { "/assets/bytes-00ff.bin", "/assets/bytes-00ff.bin" }, FallbackCase { "/assets/empty.txt", "/assets/empty.txt" },
        // Lookup is by whole key only: no prefix, no case folding, no listing of a folder.
        FallbackCase { "/assets/app-1a2b3c", "/index.html" }, FallbackCase { "/assets/app-1a2b3c.js/", "/index.html" },
        FallbackCase { "/ASSETS/app-1a2b3c.js", "/index.html" }, FallbackCase { "/assets/", "/index.html" },
        FallbackCase { "/assets", "/index.html" }, FallbackCase { "index.html", "/index.html" },
        FallbackCase { std::string("/index.html\0.js", 15), "/index.html" }, FallbackCase { "/\xc3\xa9\xff", "/index.html" }));

TEST(Assets, ExactLookupFindsOnlyWholeKeys)
{
    EXPECT_NE(generated::fixture_find("/about.html"), nullptr);
    for (std::string_view miss : { "/about.htm", "/about.html2", "about.html", "/about.HTML", "" })
        EXPECT_EQ(generated::fixture_find(miss), nullptr) << miss;
}

TEST(Assets, ContentTypesFollowTheExtension)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "/index.html", "text/html; charset=utf-8" },
        { "/assets/index-AbC.js", "text/javascript; charset=utf-8" },
        { "/assets/worker.mjs", "text/javascript; charset=utf-8" },
        { "/assets/style-1.css", "text/css; charset=utf-8" },
        { "/assets/logo.SVG", "image/svg+xml" },
        { "/assets/icon.png", "image/png" },
        { "/assets/font.woff2", "font/woff2" },
        { "/manifest.json", "application/json" },
        { "/assets/blob", "application/octet-stream" },
        { "/assets.d/blob", "application/octet-stream" },
        { "/assets/archive.tar.gz", "application/octet-stream" },
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
    // The type belongs to the asset that answers, not to the path asked for.
    EXPECT_EQ(serve("/settings", generated::fixture_find)->content_type, "text/html; charset=utf-8");
}

TEST(Assets, DamagedBytesAreAnErrorNotAPartialAnswer)
{
    const Asset* good = generated::fixture_find("/assets/bytes-00ff.bin");
    ASSERT_NE(good, nullptr);
    const std::string truncated(good->compressed, good->compressed_size / 2);
    const Asset cut { good->path, truncated.data(), truncated.size(), good->original_size };
    const Asset wrong_size { good->path, good->compressed, good->compressed_size, good->original_size - 1 };
    for (const Asset& asset : { cut, wrong_size }) {
        auto body = decode(asset);
        ASSERT_FALSE(body);
        EXPECT_NE(body.error().find("/assets/bytes-00ff.bin"), std::string::npos);
    }
}

TEST(Assets, ATableWithoutThePageAnswersWithAnError)
{
    auto nothing = [](std::string_view) -> const Asset* { return nullptr; };
    EXPECT_FALSE(serve("/settings", nothing));
}

TEST(EmbeddedUi, EveryAssetDecodesToItsRecordedSizeAndThePageHasItsRoot)
{
    ASSERT_GT(generated::ui_count(), 1u);
    for (std::size_t i = 0; i < generated::ui_count(); ++i) {
        const Asset& asset = generated::ui_begin()[i];
        EXPECT_EQ(generated::ui_find(asset.path), &asset) << asset.path;
        auto body = decode(asset);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(body->size(), asset.original_size);
    }
    auto page = serve("", generated::ui_find);
    ASSERT_TRUE(page);
    const std::string html(page->body.begin(), page->body.end());
    auto count = [&html](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1))
            ++n;
        return n;
    };
    // The page the host loads: its root attributes, head, exactly one module script and one
    // stylesheet (both from the table), and one root element that holds only the loading view the
    // document draws before any script has run.
    const std::pair<std::string_view, std::size_t> fragments[] = {
        { "<html lang=\"ru\" class=\"dark\">", 1 },
        { "<meta charset=\"UTF-8\"", 1 },
        { "name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"", 1 },
        { "<title>Velkari</title>", 1 },
        { "<script", 1 },
        { "<script type=\"module\"", 1 },
        { "rel=\"stylesheet\"", 1 },
        { "<div id=\"root\">", 1 },
        { "data-first-paint", 1 },
    };
    for (const auto& [fragment, expected] : fragments)
        EXPECT_EQ(count(fragment), expected) << fragment;
    for (std::string_view attribute : { "src=\"", "href=\"" }) {
        for (auto at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
            const auto start = at + attribute.size();
            const std::string url = html.substr(start, html.find('"', start) - start);
            EXPECT_NE(generated::ui_find(url), nullptr) << url << " is not in the table";
        }
    }
}

}
