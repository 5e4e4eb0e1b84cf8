// POSIX-only checks of the credential store: a write that fails half-way or is killed
// part-way, a damaged key file, a keyring that never answers, and where the key that protects
// the user token is kept.
#include <csignal>
#include <cstdlib>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    ASSERT_TRUE(cmd::write_machine_token(*m_os, "old-machine-token"));
    ASSERT_TRUE(cmd::write_user_token(*m_os, "old-user-token"));
    const std::string big(4096, 'x');
    {
        FileSizeLimit limit(64);
        auto machine = cmd::write_machine_token(*m_os, big);
        ASSERT_FALSE(machine);
        EXPECT_EQ(machine.error(), "File too large");
        EXPECT_FALSE(cmd::write_user_token(*m_os, big));
    }
    EXPECT_EQ(slurp(m_data / "machine_token"), "old-machine-token");
    EXPECT_EQ(cmd::read_user_token(*m_os).value(), "old-user-token");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_data))
        ++entries;
    EXPECT_EQ(entries, 2u) << "a failed write left a temporary file behind";
}

TEST_F(CredentialsPosixTest, TokenKeyFileIsPrivateAndNeverInsideTheDataDirectory)
{
    // The default key location, with the configuration folder moved into the scratch area.
    EnvGuard config("XDG_CONFIG_HOME", platform::utf8_from_path(m_scratch / "config"));
    platform::LinuxOs real({ .key_store = platform::KeyStore::FileOnly, .key_file = std::nullopt });
    ASSERT_TRUE(cmd::write_user_token(real, "abc"));

    const auto key = m_scratch / "config" / "velkari-desktop" / "user-token.key";
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(m_data))
        EXPECT_EQ(entry.path().filename(), "user_token");

    // Without its key the protected token cannot be read, and the rejection says so plainly.
    fs::remove(key);
    auto read = cmd::read_user_token(real);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "The key that protects the stored token is not available");
}

TEST_F(CredentialsPosixTest, KeyFileConfiguredInsideTheDataDirectoryIsRefused)
{
    platform::LinuxOs real({ .key_store = platform::KeyStore::FileOnly, .key_file = m_data / "keys" / "k" });
    EXPECT_FALSE(cmd::write_user_token(real, "abc"));
    EXPECT_FALSE(fs::exists(m_data / "keys"));
    EXPECT_FALSE(fs::exists(m_data / "user_token"));
}

TEST_F(CredentialsPosixTest, DamagedKeyFileIsReportedAndReplacedOnTheNextSignIn)
{
    // What a crash between creating the key file and flushing it, a full disk or a stray edit
    // leaves behind.
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        { "empty", "" },
        { "cut short", std::string(40, 'a') },
        { "not hexadecimal", std::string(64, 'z') + "\n" },
    };
    const auto key = m_scratch / "keys" / "user-token.key";
    for (const auto& c : cases) {
        ASSERT_TRUE(cmd::write_user_token(*m_os, "before")) << c.name;
        spit(key, c.content);

        auto read = cmd::read_user_token(*m_os);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), "The key file that protects the stored token is damaged; sign in again") << c.name;

        auto written = cmd::write_user_token(*m_os, "after");
        ASSERT_TRUE(written) << c.name << ": " << written.error();
        EXPECT_EQ(cmd::read_user_token(*m_os).value(), "after") << c.name;
        EXPECT_EQ(slurp(key).size(), 65u) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
    }
}

TEST_F(CredentialsPosixTest, KeyFileWrittenFreshOrOverADamagedOneLeavesNoSecondName)
{
    // A key file is created by linking its finished sibling under the name and replaced by
    // renaming one over it; either way only the key file may remain, with one name.
    const auto key = m_scratch / "keys" / "user-token.key";
    auto only_the_key_remains = [&](const char* step) {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(key.parent_path()))
            names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<fs::path> { "user-token.key" }) << step;
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0) << step;
        EXPECT_EQ(info.st_nlink, 1u) << step;
    };
    ASSERT_TRUE(cmd::write_user_token(*m_os, "first"));
    only_the_key_remains("created");
    spit(key, "damaged");
    ASSERT_TRUE(cmd::write_user_token(*m_os, "second"));
    only_the_key_remains("replaced");
    EXPECT_EQ(cmd::read_user_token(*m_os).value(), "second");
}

// A child writes a token and is killed at a random moment, a thousand times. Whatever the
// moment, the token afterwards is the previous one or the new one, never empty or partial; in
// the rounds that start without a key file, the key file is absent or whole.
TEST_F(CredentialsPosixTest, TokenWriteKilledAtAnyMomentLeavesTheOldOrTheNewValue)
{
    const auto key = m_scratch / "keys" / "user-token.key";
    const auto token = m_data / "user_token";
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delay_us(0, 1500);
    std::optional<std::string> current;
    int killed_before_the_end = 0;
    for (int round = 0; round < 1000; ++round) {
        const bool fresh_key = round % 4 == 0;
        if (fresh_key) {
            fs::remove(key);
            fs::remove(token);
            current.reset();
        }
        const std::string next = "token-" + std::to_string(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto written = cmd::write_user_token(*m_os, next);
            ::_exit(written ? 0 : 1);
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool finished = WIFEXITED(status);
        if (finished) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        } else {
            ++killed_before_the_end;
        }
        if (fs::exists(key)) {
            ASSERT_EQ(slurp(key).size(), 65u) << "round " << round << ": the key file is partial";
        }
        if (!fs::exists(token)) {
            ASSERT_FALSE(current) << "round " << round << ": the token vanished";
            ASSERT_FALSE(finished) << "round " << round;
            continue;
        }
        auto read = cmd::read_user_token(*m_os);
        ASSERT_TRUE(read) << "round " << round << ": " << read.error();
        const auto value = read->get<std::string>();
        ASSERT_TRUE(value == next || (current && value == *current)) << "round " << round << ": " << value;
        ASSERT_TRUE(value == next || !finished) << "round " << round;
        current = value;
    }
    // The delays must land inside the write often enough for the test to mean something.
    EXPECT_GT(killed_before_the_end, 50);
}

// A private session bus on which a peer owns the Secret Service's name but never answers,
// as a hung keyring daemon does.
class SilentKeyring {
public:
    SilentKeyring()
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr };
        const int rc = ::posix_spawnp(&m_bus, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            m_bus = 0;
            return;
        }
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        ::close(out[0]);

        GError* error = nullptr;
        m_peer = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_peer) {
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_set_exit_on_close(m_peer, FALSE);
        GVariant* reply = g_dbus_connection_call_sync(m_peer, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply)
            g_variant_unref(reply);
        g_clear_error(&error);
        // Every call to the peer is swallowed: no answer, no error.
        g_dbus_connection_add_filter(
            m_peer,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
    }
    ~SilentKeyring()
    {
        // The session bus connection that libsecret opened would otherwise end this test
        // program when the bus goes away.
        if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(session, FALSE);
            g_object_unref(session);
        }
        if (m_peer) {
            g_dbus_connection_close_sync(m_peer, nullptr, nullptr);
            g_object_unref(m_peer);
        }
        if (m_bus > 0) {
            ::kill(m_bus, SIGTERM);
            ::waitpid(m_bus, nullptr, 0);
        }
    }
    bool ready() const { return m_peer != nullptr; }
    const std::string& address() const { return m_address; }

private:
    pid_t m_bus = 0;
    std::string m_address;
    GDBusConnection* m_peer = nullptr;
};

TEST_F(CredentialsPosixTest, KeyringThatNeverAnswersFallsBackToTheKeyFileQuickly)
{
    SilentKeyring keyring;
    if (!keyring.ready())
        GTEST_SKIP() << "dbus-daemon is not installed";
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", keyring.address());
    const auto key_file = m_scratch / "keys" / "user-token.key";
    platform::LinuxOs real({ .key_store = platform::KeyStore::SecretServiceThenFile, .key_file = key_file });

    // A start-up's worth of calls. D-Bus's own timeout is 25 seconds per call; the limit here
    // is far below one of those and far above the short deadline the calls get.
    const auto start = std::chrono::steady_clock::now();
    auto written = cmd::write_user_token(real, "kept-in-a-file");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(cmd::read_user_token(real).value(), "kept-in-a-file");
    EXPECT_EQ(cmd::read_user_token(real).value(), "kept-in-a-file");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(fs::exists(key_file)) << "the key did not fall back to the key file";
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
    const auto key_file = m_scratch / "keys" / "user-token.key";
    platform::LinuxOs keyring({ .key_store = platform::KeyStore::SecretServiceThenFile, .key_file = key_file });
    ASSERT_TRUE(commands::write_user_token(keyring, "kept-by-the-service"));
    EXPECT_FALSE(fs::exists(key_file)) << "the key went to a file although the Secret Service answered";
    EXPECT_EQ(slurp(m_data / "user_token").find("kept-by-the-service"), std::string::npos);

    // A later host (a new backend object) finds the same key there.
    platform::LinuxOs later({ .key_store = platform::KeyStore::SecretServiceThenFile, .key_file = key_file });
    EXPECT_EQ(commands::read_user_token(later).value(), "kept-by-the-service");

    // Without the Secret Service the token cannot be opened: the key is nowhere else.
    platform::LinuxOs file_only({ .key_store = platform::KeyStore::FileOnly, .key_file = key_file });
    EXPECT_FALSE(commands::read_user_token(file_only));
}

// The keyring entry of the token key under one name, as hosts of each time have kept it.
SecretSchema key_schema_named(const char* name)
{
    return { name, SECRET_SCHEMA_NONE, { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } }, 0,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
}

std::optional<std::string> keyring_entry(const SecretSchema& schema)
{
    gchar* secret = secret_password_lookup_sync(&schema, nullptr, nullptr, "purpose", "user-token", nullptr);
    if (!secret)
        return std::nullopt;
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

TEST_F(CommandTest, SecretServiceKeyKeptUnderTheEarlierNameStillOpensTheToken)
{
    if (!std::getenv("VELKARI_TEST_SECRET_SERVICE"))
        GTEST_SKIP() << "needs the private keyring of with-keyring.sh";
    const SecretSchema current = key_schema_named("pro.brannock.velkari.TokenKey");
    const SecretSchema earlier = key_schema_named("pro.velkari.desktop.TokenKey");
    secret_password_clear_sync(&current, nullptr, nullptr, "purpose", "user-token", nullptr);

    // A token protected under a known key, which is then kept only where an earlier host kept
    // it: in the keyring under that host's name.
    const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const auto key_file = m_scratch / "keys" / "user-token.key";
    fs::create_directories(key_file.parent_path());
    spit(key_file, key + "\n");
    platform::LinuxOs file_only({ .key_store = platform::KeyStore::FileOnly, .key_file = key_file });
    ASSERT_TRUE(commands::write_user_token(file_only, "from-an-earlier-host"));
    fs::remove(key_file);
    ASSERT_TRUE(secret_password_store_sync(
        &earlier, SECRET_COLLECTION_DEFAULT, "earlier token key", key.c_str(), nullptr, nullptr, "purpose", "user-token", nullptr));

    platform::LinuxOs keyring({ .key_store = platform::KeyStore::SecretServiceThenFile, .key_file = key_file });
    auto read = commands::read_user_token(keyring);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "from-an-earlier-host");
    // The key is now found under the current name too, and the earlier entry is kept.
    EXPECT_EQ(keyring_entry(current), key);
    EXPECT_EQ(keyring_entry(earlier), key);
    EXPECT_FALSE(fs::exists(key_file));

    secret_password_clear_sync(&current, nullptr, nullptr, "purpose", "user-token", nullptr);
    secret_password_clear_sync(&earlier, nullptr, nullptr, "purpose", "user-token", nullptr);
}

}
}
