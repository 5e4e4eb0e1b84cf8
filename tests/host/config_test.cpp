// The page's Content-Security-Policy and the headers every served asset carries. The policy is
// the second wall behind the cleaning of answers: whatever slips into the page must not be able
// to load from, or send to, anywhere but the app and its service.

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "assets/assets.h"

namespace velkari::assets::generated {
const Asset* ui_begin();
std::size_t ui_count();
const Asset* ui_find(std::string_view path);
}

namespace {

using namespace velkari;

// The policy as directive name -> source list, in the order written.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy)
{
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream parts(policy);
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::istringstream words(part);
        std::string name;
        if (!(words >> name))
            continue;
        EXPECT_FALSE(out.contains(name)) << "directive given twice: " << name;
        auto& sources = out[name];
        for (std::string word; words >> word;)
            sources.push_back(word);
    }
    return out;
}

struct PolicyCase {
    const char* what;
    const char* app;
    const char* service;
    std::vector<std::string> connect;
};

TEST(ContentSecurityPolicy, AllowsOnlyTheAppAndItsServiceForEachKindOfOrigin)
{
    const PolicyCase cases[] = {
        { "the product's https service", "velkari://localhost", "https://api.velkari.example",
            { "'self'", "velkari://localhost", "https://api.velkari.example", "wss://api.velkari.example" } },
        { "a loopback reference service on a port", "velkari://localhost", "http://127.0.0.1:43117",
            { "'self'", "velkari://localhost", "http://127.0.0.1:43117", "ws://127.0.0.1:43117" } },
        { "the development server's origin", "http://localhost:1420", "https://api.velkari.example:8443",
            { "'self'", "http://localhost:1420", "https://api.velkari.example:8443", "wss://api.velkari.example:8443" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto policy = directives(app::content_security_policy(c.app, c.service));
        const std::vector<std::string> own { "'self'", c.app };
        EXPECT_EQ(policy.at("default-src"), own);
        EXPECT_EQ(policy.at("script-src"), own);
        EXPECT_EQ(policy.at("img-src"), (std::vector<std::string> { "'self'", c.app, "data:", "blob:" }));
        EXPECT_EQ(policy.at("connect-src"), c.connect);
        for (const char* closed : { "frame-src", "object-src", "base-uri", "form-action" })
            EXPECT_EQ(policy.at(closed), std::vector<std::string> { "'none'" }) << closed;
        // No directive opens a whole scheme or any host, and only styles may be inline.
        for (const auto& [name, sources] : policy) {
            for (const auto& source : sources) {
                EXPECT_TRUE(source != "*" && source != "https:" && source != "http:" && source != "wss:" && source != "ws:"
                    && source != "'unsafe-eval'")
                    << name << " " << source;
                if (source == "'unsafe-inline'") {
                    EXPECT_EQ(name, "style-src");
                }
            }
        }
    }
}

TEST(ContentSecurityPolicy, IsSentWithEveryAssetOfTheBuiltUi)
{
    const auto policy = app::content_security_policy("velkari://localhost", "https://api.velkari.example");
    ASSERT_GT(assets::generated::ui_count(), 1u);
    const assets::Asset* table = assets::generated::ui_begin();
    for (std::size_t i = 0; i < assets::generated::ui_count(); ++i) {
        const std::string path = table[i].path;
        SCOPED_TRACE(path);
        auto response = assets::serve(path, assets::generated::ui_find);
        ASSERT_TRUE(response) << response.error();
        const auto headers = app::served_headers(response->content_type, response->body.size(), policy);
        const std::map<std::string, std::string> by_name(headers.begin(), headers.end());
        EXPECT_EQ(by_name.size(), headers.size()) << "a header is given twice";
        EXPECT_EQ(by_name.at("Content-Security-Policy"), policy);
        EXPECT_EQ(by_name.at("Content-Type"), response->content_type);
        EXPECT_EQ(by_name.at("Content-Length"), std::to_string(response->body.size()));
        EXPECT_EQ(by_name.at("X-Content-Type-Options"), "nosniff");
    }
}

}
