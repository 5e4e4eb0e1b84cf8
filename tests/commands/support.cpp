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
    m_scratch = fs::temp_directory_path() / ("velkari-commands-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(m_scratch);
    m_appdata = m_scratch / "appdata";
    fs::create_directories(m_appdata);
    m_data = m_appdata / "velkari";
    m_appdata_guard.emplace("APPDATA", platform::utf8_from_path(m_appdata));
    m_system = make_test_os(m_scratch);
    m_os = std::make_unique<TestOs>(*m_system);
}

CommandTest::~CommandTest()
{
    m_os.reset();
    m_system.reset();
    m_appdata_guard.reset();
    std::error_code ignored;
    fs::remove_all(m_scratch, ignored);
}

}
