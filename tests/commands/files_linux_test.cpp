// POSIX-only checks of file reading: special files are refused at once instead of blocking the
// window (a FIFO without a writer) or filling the memory (a device that never ends).
#include <sys/stat.h>

#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;

using FilesPosixTest = CommandTest;

TEST_F(FilesPosixTest, SpecialFilesAreRefusedWithoutWaiting)
{
    const auto fifo = m_scratch / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : { platform::utf8_from_path(fifo), std::string("/dev/zero"), std::string("/dev/null") }) {
        for (auto read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
            auto result = read(*m_os, path);
            ASSERT_FALSE(result) << path;
            EXPECT_EQ(result.error(), "Failed to read " + path + ": Not a regular file");
        }
    }
}

TEST_F(FilesPosixTest, SymbolicLinkToARegularFileIsRead)
{
    // Refusing special files must not refuse a link that leads to an ordinary file.
    spit(m_scratch / "real.txt", "through a link");
    fs::create_symlink(m_scratch / "real.txt", m_scratch / "link.txt");
    EXPECT_EQ(cmd::read_file_as_text(*m_os, platform::utf8_from_path(m_scratch / "link.txt")).value()["text"], "through a link");
}

}
}
