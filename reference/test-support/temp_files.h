#pragma once

// What the reference parts' test suites share: a private folder per test and whole-file helpers
// that go around the code under test.

#include <filesystem>
#include <string>

namespace velkari::test_files {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes the file, making the folders on its way.
void write_file(const std::filesystem::path& path, const std::string& content);
// The file's bytes, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}
