#include "support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velkari::testing {

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fixture_program(const char* path)
{
    const auto given = platform::path_from_utf8(path);
    if (given.is_absolute())
        return path;
    auto exe = platform::make_system_os()->executable_path();
    return platform::utf8_from_path((exe ? exe->parent_path() : fs::current_path()) / given);
}

CommandTest::CommandTest()
{
    static std::atomic<int> counter { 0 };
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    scratch = fs::temp_directory_path() / ("velkari-commands-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(scratch);
    appdata = scratch / "appdata";
    fs::create_directories(appdata);
    data = appdata / "velkari";
    appdata_guard.emplace("APPDATA", platform::utf8_from_path(appdata));
    system = make_test_os(scratch);
    os = std::make_unique<TestOs>(*system);
}

CommandTest::~CommandTest()
{
    os.reset();
    system.reset();
    appdata_guard.reset();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}
