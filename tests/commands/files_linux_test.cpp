// POSIX-only checks of file reading: special files are refused at once instead of blocking the
// window (a FIFO without a writer) or filling the memory (a device that never ends), and links
// are judged by the file they reach.
#include <sys/stat.h>

#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;

class FilesPosixTest : public CommandTest {
protected:
    cmd::Result read_granted(cmd::Answer (*command)(platform::Os&, const cmd::FileGrants&, const std::string&), const std::string& path)
    {
        auto answer = command(*m_os, m_grants, path);
        if (auto* work = std::get_if<cmd::Work>(&answer))
            return (*work)();
        return std::get<cmd::Result>(std::move(answer));
    }

    cmd::FileGrants m_grants;
};

TEST_F(FilesPosixTest, SpecialFilesAreRefusedWithoutWaiting)
{
    const auto fifo = m_scratch / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : { platform::utf8_from_path(fifo), std::string("/dev/zero"), std::string("/dev/null") }) {
        // Even once handed out (a drop of a device node), they are refused for what they are.
        m_grants.grant(*m_os, path);
        for (auto read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
            auto result = read_granted(read, path);
            ASSERT_FALSE(result) << path;
            EXPECT_EQ(result.error(), "Failed to read " + path + ": Not a regular file");
        }
    }
}

TEST_F(FilesPosixTest, GrantedLinksAreReadOnlyWhileTheyReachTheFileThatWasChosen)
{
    spit(m_scratch / "real.txt", "through a link");
    spit(m_scratch / "other.txt", "something else");
    const auto link = m_scratch / "link.txt";
    const auto path = platform::utf8_from_path(link);
    fs::create_symlink(m_scratch / "real.txt", link);
    m_grants.grant(*m_os, path);
    // Refusing special files must not refuse a link that leads to an ordinary file.
    EXPECT_EQ(read_granted(cmd::read_file_as_text, path).value()["text"], "through a link");

    // The same name pointed somewhere else after it was chosen is not the chosen file.
    fs::remove(link);
    fs::create_symlink(m_scratch / "other.txt", link);
    for (auto read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
        auto result = read_granted(read, path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Failed to read " + path + ": the file is no longer the one that was chosen");
    }

    // A link to the granted file is another path the host never handed out.
    fs::create_symlink(m_scratch / "real.txt", m_scratch / "second-link.txt");
    EXPECT_FALSE(read_granted(cmd::read_file_as_text, platform::utf8_from_path(m_scratch / "second-link.txt")));
}

}
}
