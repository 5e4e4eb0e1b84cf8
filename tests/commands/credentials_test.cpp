// The credential store over a private data directory: where the files live, what the first
// run creates, the device identifier's keep-or-replace rule and the protected user token.
#include <functional>
#include <regex>
#include <set>
#include <span>

#include "commands/text.h"
#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using cmd::Json;

bool is_fresh_device_id(const std::string& id)
{
    static const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(id, shape);
}

using CredentialsTest = CommandTest;

TEST_F(CredentialsTest, FilesLiveUnderAppdataOrElseTheProfileFolder)
{
    ASSERT_TRUE(cmd::write_machine_token(*m_os, "machine-1"));
    EXPECT_EQ(slurp(m_data / "machine_token"), "machine-1");

    // Without APPDATA the profile folder's ".velkari" is used instead.
    m_os->overrides.hide_appdata = true;
    m_os->overrides.profile = m_scratch / "home";
    ASSERT_TRUE(cmd::write_machine_token(*m_os, "machine-2"));
    EXPECT_EQ(slurp(m_scratch / "home" / ".velkari" / "machine_token"), "machine-2");
    EXPECT_EQ(slurp(m_data / "machine_token"), "machine-1");
}

TEST_F(CredentialsTest, WithoutAppdataTheSystemProfileFolderIsUsed)
{
    // Only existence is asked here, so the user's real profile folder is never written to.
    EnvGuard no_appdata("APPDATA", std::nullopt);
    const auto profile = m_system->profile_dir();
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->is_absolute()) << platform::utf8_from_path(*profile);
    EXPECT_TRUE(fs::is_directory(*profile)) << platform::utf8_from_path(*profile);
    auto has = cmd::has_machine_token(*m_os);
    ASSERT_TRUE(has) << has.error();
    EXPECT_EQ(*has, Json(fs::exists(*profile / ".velkari" / "machine_token")));
}

TEST_F(CredentialsTest, DataDirectoryUnderANonAsciiFolderWorks)
{
    // A user name with non-ASCII letters puts them into APPDATA on every command.
    const auto folder = m_scratch
        / platform::path_from_utf8(
            "\xD0\x9F\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD0\xB5\xD0\xBB\xD1\x8C \xC3\xA9");
    EnvGuard appdata("APPDATA", platform::utf8_from_path(folder));
    auto id = cmd::get_device_id(*m_os);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(cmd::write_user_token(*m_os, "token-x"));
    EXPECT_EQ(cmd::read_user_token(*m_os).value(), Json("token-x"));
    EXPECT_EQ(slurp(folder / "velkari" / "device_id"), id->get<std::string>());
    EXPECT_EQ(cmd::has_user_token(*m_os).value(), Json(true));
}

TEST_F(CredentialsTest, FirstRunReportsNothingAndCreatesNothingUntilTheDeviceIdIsAsked)
{
    EXPECT_EQ(cmd::has_user_token(*m_os).value(), Json(false));
    EXPECT_EQ(cmd::has_machine_token(*m_os).value(), Json(false));
    EXPECT_EQ(cmd::clear_user_token(*m_os).value(), Json(nullptr));
    EXPECT_EQ(cmd::check_watchdog_running(*m_os).value().dump(), R"({"running":false,"pid":null})");
    EXPECT_EQ(cmd::stop_watchdog(*m_os).value(), Json(nullptr));
    EXPECT_FALSE(fs::exists(m_data));

    auto id = cmd::get_device_id(*m_os);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(is_fresh_device_id(id->get<std::string>())) << id->dump();
    EXPECT_EQ(slurp(m_data / "device_id"), id->get<std::string>());
    EXPECT_EQ(cmd::get_device_id(*m_os).value(), *id);
}

TEST_F(CredentialsTest, EveryDataCommandRejectsWhenNoDataDirectoryCanBeFound)
{
    m_os->overrides.hide_appdata = true;
    m_os->overrides.profile = std::optional<fs::path> {};
    using Call = std::function<cmd::Result(platform::Os&)>;
    const std::vector<std::pair<const char*, Call>> calls = {
        { "get_device_id", cmd::get_device_id },
        { "has_user_token", cmd::has_user_token },
        { "read_user_token", cmd::read_user_token },
        { "write_user_token", [](platform::Os& o) { return cmd::write_user_token(o, "t"); } },
        { "clear_user_token", cmd::clear_user_token },
        { "has_machine_token", cmd::has_machine_token },
        { "write_machine_token", [](platform::Os& o) { return cmd::write_machine_token(o, "t"); } },
        { "check_watchdog_running", cmd::check_watchdog_running },
        { "stop_watchdog", cmd::stop_watchdog },
    };
    for (const auto& [name, call] : calls) {
        auto result = call(*m_os);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Could not determine data directory") << name;
    }
}

TEST_F(CredentialsTest, StoredDeviceIdIsKeptOnlyWhenItHasTheRightShape)
{
    struct Case {
        const char* name;
        std::string stored;
        bool kept;
    };
    const std::string valid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::vector<Case> cases = {
        { "valid with a line end", valid + "\n", true },
        { "valid with spaces around", "  " + valid + " ", true },
        // Only length and dash count matter, so a hand-made identifier stays stable.
        { "not hexadecimal but right shape", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz", true },
        { "three dashes", "0f8fad5b-d9cb-469fa165-70867728950e0", false },
        { "five dashes", "0f8fad5b-d9cb-469f-a165-7086-728950e", false },
        { "too short", "0f8fad5b-d9cb-469f-a165-70867728950", false },
        { "not UTF-8", "0f8fad5b-d9cb-469f-a165-70867728\xff\xfe\xfd\xfc", false },
        { "empty", "", false },
    };
    for (const auto& c : cases) {
        spit(m_data / "device_id", c.stored);
        auto id = cmd::get_device_id(*m_os);
        ASSERT_TRUE(id) << c.name << ": " << id.error();
        const auto text = id->get<std::string>();
        if (c.kept) {
            EXPECT_EQ(text, std::string(cmd::trim_unicode(c.stored))) << c.name;
            EXPECT_EQ(slurp(m_data / "device_id"), c.stored) << c.name << ": a kept file is not rewritten";
        } else {
            EXPECT_TRUE(is_fresh_device_id(text)) << c.name << ": " << text;
            EXPECT_EQ(slurp(m_data / "device_id"), text) << c.name;
        }
    }
}

// Hands out 0x00, 0x01, 0x02 ... as random bytes, so that the text made of them is known.
class CountingRandomOs : public ForwardingOs {
public:
    using ForwardingOs::ForwardingOs;
    platform::Outcome<void> random_bytes(std::span<std::uint8_t> out) override
    {
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(i);
        return {};
    }
};

TEST_F(CredentialsTest, FreshDeviceIdSpellsItsRandomBytesInTheUsualGroups)
{
    // Bytes 6 and 8 carry the version and variant, so they differ from what was drawn.
    CountingRandomOs os(*m_os);
    auto id = cmd::get_device_id(os);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->get<std::string>(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
    EXPECT_EQ(slurp(m_data / "device_id"), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST_F(CredentialsTest, UserTokenIsProtectedOnDiskAndReadBackTrimmed)
{
    struct Case {
        const char* name;
        std::string token;
        std::string read_back;
    };
    const std::vector<Case> cases = {
        { "plain", "eyJhbGciOiJIUzI1NiJ9.payload.sig", "eyJhbGciOiJIUzI1NiJ9.payload.sig" },
        { "surrounding spaces", "  tok en \n", "tok en" },
        { "non-ASCII", "\xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD-42", "\xD1\x82\xD0\xBE\xD0\xBA\xD0\xB5\xD0\xBD-42" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(cmd::write_user_token(*m_os, c.token)) << c.name;
        EXPECT_EQ(cmd::has_user_token(*m_os).value(), Json(true)) << c.name;
        const auto on_disk = slurp(m_data / "user_token");
        if (!c.read_back.empty()) {
            EXPECT_EQ(on_disk.find(c.read_back), std::string::npos) << c.name << ": token bytes are on disk";
        }
        EXPECT_EQ(cmd::read_user_token(*m_os).value(), Json(c.read_back)) << c.name;
    }
    // Clearing the user token leaves the pairing (the machine token) alone.
    ASSERT_TRUE(cmd::write_machine_token(*m_os, "m"));
    EXPECT_EQ(cmd::clear_user_token(*m_os).value(), Json(nullptr));
    EXPECT_EQ(cmd::has_user_token(*m_os).value(), Json(false));
    EXPECT_EQ(cmd::has_machine_token(*m_os).value(), Json(true));
}

TEST_F(CredentialsTest, PlainTextTokenIsReadAndTheNextWriteProtectsIt)
{
    spit(m_data / "user_token", "legacy-token-123\r\n");
    EXPECT_EQ(cmd::read_user_token(*m_os).value(), Json("legacy-token-123"));

    ASSERT_TRUE(cmd::write_user_token(*m_os, "legacy-token-123"));
    EXPECT_EQ(slurp(m_data / "user_token").find("legacy-token-123"), std::string::npos);
    EXPECT_EQ(cmd::read_user_token(*m_os).value(), Json("legacy-token-123"));
}

TEST_F(CredentialsTest, ReadRejectionsNeverCarryTheTokenAndNothingIsWrittenOnFailure)
{
    // A missing file in an existing folder rejects with the system's not-found text.
    fs::create_directories(m_data);
    auto missing = cmd::read_user_token(*m_os);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), not_found_text());

    // A plain file that is not UTF-8 rejects with the decoding text.
    spit(m_data / "user_token", "secret\xff");
    auto garbled = cmd::read_user_token(*m_os);
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error(), m_os->invalid_data_text());

    // A damaged protected file rejects without echoing anything of it.
    ASSERT_TRUE(cmd::write_user_token(*m_os, "s3cr3t-value"));
    auto sealed = slurp(m_data / "user_token");
    sealed.back() = static_cast<char>(sealed.back() ^ 0x01);
    spit(m_data / "user_token", sealed);
    auto damaged = cmd::read_user_token(*m_os);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().find("s3cr3t"), std::string::npos);
}

TEST_F(CredentialsTest, DirectoryNamedUserTokenExistsButCannotBeReadWrittenOrCleared)
{
    fs::create_directories(m_data / "user_token");
    EXPECT_EQ(cmd::has_user_token(*m_os).value(), Json(true));
    auto read = cmd::read_user_token(*m_os);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
    EXPECT_FALSE(cmd::write_user_token(*m_os, "t"));
    EXPECT_FALSE(cmd::clear_user_token(*m_os));
    EXPECT_TRUE(fs::is_directory(m_data / "user_token"));
}

TEST_F(CredentialsTest, ReplacingAFileLeavesNoTemporarySiblings)
{
    // Built by appending: GCC 12 at -O3 takes `"m" + number` for an overlapping copy.
    auto numbered = [](std::string prefix, int i) {
        prefix += std::to_string(i);
        return prefix;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cmd::write_machine_token(*m_os, numbered("m", i)));
        ASSERT_TRUE(cmd::write_user_token(*m_os, numbered("u", i)));
    }
    ASSERT_TRUE(cmd::get_device_id(*m_os));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_data))
        names.insert(platform::utf8_from_path(entry.path().filename()));
    EXPECT_EQ(names, (std::set<std::string> { "device_id", "machine_token", "user_token" }));
    EXPECT_EQ(slurp(m_data / "machine_token"), "m2");
}

}
}
