#include "support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace velkari::daemon {

TempDir::TempDir()
{
    std::random_device random;
    m_path = fs::temp_directory_path() / ("velkari-daemon-" + std::to_string(random()) + std::to_string(::getpid()));
    fs::create_directories(m_path);
    // Symbolic links in the system's temporary folder would make canonical paths differ.
    m_path = fs::canonical(m_path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void write_file(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

}
