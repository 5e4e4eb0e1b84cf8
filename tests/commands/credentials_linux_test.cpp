// POSIX-only checks of the credential store: a write that fails half-way, and where the key
// that protects the user token is kept.
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/linux/os_linux.h"
#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;

// Lowers the file-size limit for the test, so that a write runs out of room part way through,
// as it would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old {};
    void (*m_old_handler)(int) = nullptr;
};

using CredentialsPosixTest = CommandTest;

TEST_F(CredentialsPosixTest, WriteThatRunsOutOfRoomKeepsThePreviousValue)
{
    ASSERT_TRUE(cmd::write_machine_token(*os, "old-machine-token"));
    ASSERT_TRUE(cmd::write_user_token(*os, "old-user-token"));
    std::string const big(4096, 'x');
    {
        FileSizeLimit limit(64);
        auto machine = cmd::write_machine_token(*os, big);
        ASSERT_FALSE(machine);
        EXPECT_EQ(machine.error(), "File too large");
        EXPECT_FALSE(cmd::write_user_token(*os, big));
    }
    EXPECT_EQ(slurp(data / "machine_token"), "old-machine-token");
    EXPECT_EQ(cmd::read_user_token(*os).value(), "old-user-token");
    std::size_t entries = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(data))
        ++entries;
    EXPECT_EQ(entries, 2u) << "a failed write left a temporary file behind";
}

TEST_F(CredentialsPosixTest, TokenKeyFileIsPrivateAndNeverInsideTheDataDirectory)
{
    // The default key location, with the configuration folder moved into the scratch area.
    EnvGuard config("XDG_CONFIG_HOME", platform::utf8_from_path(scratch / "config"));
    platform::LinuxOs real({ .key_store = platform::KeyStore::FileOnly, .key_file = std::nullopt });
    ASSERT_TRUE(cmd::write_user_token(real, "abc"));

    auto const key = scratch / "config" / "velkari-desktop" / "user-token.key";
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (auto const& entry : fs::directory_iterator(data))
        EXPECT_EQ(entry.path().filename(), "user_token");

    // Without its key the protected token cannot be read, and the rejection says so plainly.
    fs::remove(key);
    auto read = cmd::read_user_token(real);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "The key that protects the stored token is not available");
}

TEST_F(CredentialsPosixTest, KeyFileConfiguredInsideTheDataDirectoryIsRefused)
{
    platform::LinuxOs real({ .key_store = platform::KeyStore::FileOnly, .key_file = data / "keys" / "k" });
    EXPECT_FALSE(cmd::write_user_token(real, "abc"));
    EXPECT_FALSE(fs::exists(data / "keys"));
    EXPECT_FALSE(fs::exists(data / "user_token"));
}

}
}

namespace velkari::testing {
namespace {

// Runs only inside a private session bus with a Secret Service (with-keyring.sh sets that up);
// elsewhere it would touch the user's own keyring.
TEST_F(CommandTest, TokenKeyLivesInTheSecretServiceWhenOneAnswers)
{
    if (!std::getenv("VELKARI_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "needs the private keyring of with-keyring.sh";
    auto const key_file = scratch / "keys" / "user-token.key";
    platform::LinuxOs keyring({ .key_store = platform::KeyStore::SecretServiceThenFile, .key_file = key_file });
    ASSERT_TRUE(commands::write_user_token(keyring, "kept-by-the-service"));
    EXPECT_FALSE(fs::exists(key_file)) << "the key went to a file although the Secret Service answered";
    EXPECT_EQ(slurp(data / "user_token").find("kept-by-the-service"), std::string::npos);

    // A later host (a new backend object) finds the same key there.
    platform::LinuxOs later({ .key_store = platform::KeyStore::SecretServiceThenFile, .key_file = key_file });
    EXPECT_EQ(commands::read_user_token(later).value(), "kept-by-the-service");

    // Without the Secret Service the token cannot be opened: the key is nowhere else.
    platform::LinuxOs file_only({ .key_store = platform::KeyStore::FileOnly, .key_file = key_file });
    EXPECT_FALSE(commands::read_user_token(file_only));
}

}
}
