// The daemon's own pieces that decide safety: path confinement inside the project, reading and
// replacing project files, diffs, and the rule for the service origin.
#include <gtest/gtest.h>
#include <unistd.h>

#include "relay_link.h"
#include "support.h"
#include "tools.h"

namespace velkari::daemon {
namespace {

TEST(ProjectPaths, ResolveOnlyInsideTheProject)
{
    TempDir temp;
    const fs::path root = temp.path() / "project";
    write_file(root / "a.txt", "a");
    write_file(root / "sub" / "b.txt", "b");
    write_file(temp.path() / "outside" / "secret.txt", "s");
    write_file(temp.path() / "project-twin" / "c.txt", "c");
    fs::create_symlink(temp.path() / "outside", root / "link-out");
    fs::create_symlink(root / "sub", root / "link-in");

    struct Case {
        std::string path;
        std::optional<fs::path> resolved; // nullopt: refused
    };
    const Case cases[] = {
        { "a.txt", root / "a.txt" },
        { "sub/b.txt", root / "sub" / "b.txt" },
        { "./sub//b.txt", root / "sub" / "b.txt" },
        { "new-file.txt", root / "new-file.txt" },
        { "", root },
        { (root / "a.txt").string(), root / "a.txt" },
        { "link-in/b.txt", root / "sub" / "b.txt" },
        { "../outside/secret.txt", std::nullopt },
        { "sub/../a.txt", std::nullopt },
        { (temp.path() / "outside" / "secret.txt").string(), std::nullopt },
        { (temp.path() / "project-twin" / "c.txt").string(), std::nullopt },
        { "link-out/secret.txt", std::nullopt },
        { "link-out", std::nullopt },
        { std::string("a.txt\0.png", 10), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = resolve_in_project(root, c.path);
        ASSERT_EQ(resolved.has_value(), c.resolved.has_value()) << (resolved ? resolved->string() : resolved.error());
        if (c.resolved) {
            EXPECT_EQ(*resolved, *c.resolved);
        }
    }
}

TEST(ProjectPaths, ReplaceFileKeepsTheOldContentWhenTheTargetIsNotAFile)
{
    TempDir temp;
    fs::create_directories(temp.path() / "folder");
    EXPECT_FALSE(replace_file(temp.path() / "folder", "x").has_value());
    EXPECT_TRUE(fs::is_directory(temp.path() / "folder"));

    write_file(temp.path() / "file.txt", "old");
    ASSERT_TRUE(replace_file(temp.path() / "file.txt", "new").has_value());
    EXPECT_EQ(read_file(temp.path() / "file.txt"), "new");
    // No sibling is left behind by the atomic replacement.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

// The project files and the pid file go through one atomic write: it must keep what the file
// was (an edited script stays executable, the pid file stays private) and leave no sibling
// behind when the rename cannot happen.
TEST(AtomicWrite, KeepsTheModeAndLeavesNoSiblingWhenTheRenameFails)
{
    TempDir temp;
    const fs::path script = temp.path() / "run.sh";
    write_file(script, "echo old\n");
    fs::permissions(script, fs::perms(0755));
    ASSERT_TRUE(replace_file(script, "echo new\n").has_value());
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));

    const fs::path pid = temp.path() / "watchdog.pid";
    ASSERT_TRUE(write_file_atomically(pid, "42", 0600).has_value());
    EXPECT_EQ(read_file(pid), "42");
    EXPECT_EQ(fs::status(pid).permissions() & fs::perms::all, fs::perms(0600));

    // A folder that is not empty cannot be renamed over.
    const fs::path busy = temp.path() / "busy";
    write_file(busy / "inside.txt", "kept");
    const auto written = write_file_atomically(busy, "x", 0644);
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find(busy.string()), std::string::npos) << written.error();
    EXPECT_EQ(read_file(busy / "inside.txt"), "kept");
    EXPECT_FALSE(fs::exists(temporary_sibling(busy, static_cast<std::uint64_t>(::getpid()))));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 3);
}

TEST(ProjectFiles, ReadingShowsTheHeadOfALargeFileAndItsTrueSize)
{
    TempDir temp;
    const std::string big(1024uz * 1024 + 10, 'x');
    write_file(temp.path() / "big.txt", big);
    auto head = read_file_head(temp.path() / "big.txt", 100);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->bytes.size(), 100u);
    EXPECT_EQ((*head)->total_size, big.size());
    auto shown = read_file(temp.path(), "big.txt");
    EXPECT_FALSE(shown.is_error);
    EXPECT_EQ(shown.result.substr(256uz * 1024), "\n... (" + std::to_string(big.size() - 256uz * 1024) + " more bytes not shown)");
}

TEST(UnifiedDiff, DescribesTheChangedRegionWithContext)
{
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::string diff;
    };
    const Case cases[] = {
        { "one line changed in the middle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nFIVE\n6\n7\n8\n9\n",
            "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+FIVE\n 6\n 7\n 8\n" },
        { "line added at the end", "a\nb\n", "a\nb\nc\n", "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n a\n b\n+c\n" },
        { "first line removed", "a\nb\n", "b\n", "--- a/f\n+++ b/f\n@@ -1,2 +1 @@\n-a\n b\n" },
        { "file emptied", "a\n", "", "--- a/f\n+++ b/f\n@@ -1 +0,0 @@\n-a\n" },
        { "no change", "same\n", "same\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unified_diff("f", c.before, c.after), c.diff);
    }
}

TEST(ServiceOrigin, PlainHttpOnlyForThisComputer)
{
    struct Case {
        const char* origin;
        const char* host; // nullptr: refused
        const char* port;
        bool tls = false;
    };
    const Case cases[] = {
        { "http://127.0.0.1:8787", "127.0.0.1", "8787" },
        { "http://localhost:9000/", "localhost", "9000" },
        { "http://[::1]:8080", "::1", "8080" },
        { "http://127.0.0.1", "127.0.0.1", "80" },
        { "http://example.com:8787", nullptr, nullptr },
        { "https://api.example.com", "api.example.com", "443", true },
        { "https://127.0.0.1:8443/", "127.0.0.1", "8443", true },
        { "https://", nullptr, nullptr },
        { "https://user@api.example.com", nullptr, nullptr },
        { "http://127.0.0.1:87x7", nullptr, nullptr },
        { "http://127.0.0.1:8787/path", nullptr, nullptr },
        { "ws://127.0.0.1:8787", nullptr, nullptr },
        // A port beyond the 16-bit range would otherwise wrap to another port on Windows.
        { "https://api.example.com:65535", "api.example.com", "65535", true },
        { "https://api.example.com:65536", nullptr, nullptr },
        { "http://127.0.0.1:0", nullptr, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto endpoint = parse_service_origin(c.origin);
        ASSERT_EQ(endpoint.has_value(), c.host != nullptr);
        if (endpoint) {
            EXPECT_EQ(endpoint->host, c.host);
            EXPECT_EQ(endpoint->port, c.port);
            EXPECT_EQ(endpoint->tls, c.tls);
        }
    }
}

}
}
