// The daemon's path confinement: no path text, however it is spelled, may resolve to a place
// outside the project folder, through "..", absolute paths, symbolic links or odd bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tools.h"

namespace fs = std::filesystem;

namespace {

// A project with a file, a folder, a link inside and a link out, beside a secret sibling.
struct Layout {
    Layout()
    {
        base = fs::temp_directory_path() / ("velkari-fuzz-paths-" + std::to_string(::getpid()));
        fs::create_directories(base / "project" / "sub");
        fs::create_directories(base / "outside");
        fs::create_directories(base / "project-twin");
        std::ofstream(base / "project" / "a.txt") << "a";
        std::ofstream(base / "outside" / "secret.txt") << "s";
        std::error_code ignored;
        fs::create_symlink(base / "outside", base / "project" / "out", ignored);
        fs::create_symlink(base / "project" / "sub", base / "project" / "in", ignored);
        fs::create_symlink("../../outside/secret.txt", base / "project" / "sub" / "rel", ignored);
        root = fs::canonical(base / "project");
    }
    ~Layout()
    {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    fs::path base;
    fs::path root;
};

bool inside(const fs::path& root, const fs::path& path)
{
    auto [root_end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Layout layout;
    const std::string requested(reinterpret_cast<const char*>(data), size);
    auto resolved = velkari::daemon::resolve_in_project(layout.root, requested);
    if (!resolved)
        return 0;
    // The answer is inside the project both as spelled and once every link on the way is
    // followed, as far as the path exists.
    std::error_code ec;
    const auto real = fs::weakly_canonical(*resolved, ec);
    if (!inside(layout.root, resolved->lexically_normal()) || (!ec && !inside(layout.root, real)))
        __builtin_trap();
    return 0;
}
