#pragma once

// A private folder per test and whole-file helpers that go around the code under test.

#include <filesystem>
#include <string>

namespace velkari::daemon {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

}
