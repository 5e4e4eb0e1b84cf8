#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/window_background.h"
#include "platform/os.h"

namespace {

using namespace velkari::app;
namespace fs = std::filesystem;

// A data directory of its own under the system's temporary folder, reached the way the host
// finds its own (APPDATA), and removed with everything in it afterwards.
class KeptBackground : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("velkari-background-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        const char* old = std::getenv("APPDATA");
        m_old_appdata = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("APPDATA", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_old_appdata)
            ::setenv("APPDATA", m_old_appdata->c_str(), 1);
        else
            ::unsetenv("APPDATA");
        fs::remove_all(m_root);
    }
    fs::path file() const { return m_root / "velkari" / k_background_file; }
    void write(std::string_view bytes) const
    {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string read() const
    {
        std::ostringstream text;
        text << std::ifstream(file(), std::ios::binary).rdbuf();
        return text.str();
    }

    std::unique_ptr<velkari::platform::Os> m_os = velkari::platform::make_system_os();

private:
    fs::path m_root;
    std::optional<std::string> m_old_appdata;
};

TEST_F(KeptBackground, AMissingOrDamagedFileGivesTheDarkDefault)
{
    EXPECT_EQ(load_background(*m_os), k_default_background) << "no file at all";

    struct Case {
        std::string_view bytes;
        Rgb expected;
    };
    const Case cases[] = {
        { "#faf9f7\n", { 0xfa, 0xf9, 0xf7 } },
        { "#FAF9F7", { 0xfa, 0xf9, 0xf7 } },
        // Cut short by a crash of an older writer, or edited by hand into something else.
        { "", k_default_background },
        { "#faf9", k_default_background },
        { "#faf9f7\n\n", k_default_background },
        { "#faf9f7\r\n", k_default_background },
        { " #faf9f7\n", k_default_background },
        { "white\n", k_default_background },
        { std::string_view("#faf9f7\0", 8), k_default_background },
        { "#faf9f7\n#000000\n", k_default_background },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        write(c.bytes);
        EXPECT_EQ(load_background(*m_os), c.expected);
    }

    // A folder where the file should be, and a file far larger than the colour, are not ours.
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_EQ(load_background(*m_os), k_default_background) << "a folder";
    fs::remove(file());
    write("#faf9f7\n" + std::string(4096, ' '));
    EXPECT_EQ(load_background(*m_os), k_default_background) << "an oversized file";
}

TEST_F(KeptBackground, AKeptColourIsWhatTheNextStartReads)
{
    // The data directory does not exist yet on a first start.
    ASSERT_EQ(keep_background(*m_os, { 0xfa, 0xf9, 0xf7 }), std::nullopt);
    EXPECT_EQ(read(), "#faf9f7\n");
    EXPECT_EQ(load_background(*m_os), (Rgb { 0xfa, 0xf9, 0xf7 }));

    // A later colour replaces a damaged file whole, and no temporary sibling is left beside it.
    write("garbage that is longer than any colour");
    ASSERT_EQ(keep_background(*m_os, k_default_background), std::nullopt);
    EXPECT_EQ(read(), "#1a1a1a\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(KeptBackground, AColourThatCannotBeKeptIsReportedAsAnError)
{
    // A plain file where the data directory should be.
    fs::remove_all(file().parent_path());
    std::ofstream(file().parent_path()) << "not a folder";
    EXPECT_NE(keep_background(*m_os, { 1, 2, 3 }), std::nullopt);
    EXPECT_EQ(load_background(*m_os), k_default_background);
}

TEST(WindowBackgroundText, FormatsInLowerCaseAndReadsBackEveryChannelValue)
{
    for (int value = 0; value < 256; ++value) {
        const Rgb colour { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(255 - value),
            static_cast<std::uint8_t>(value ^ 0x5a) };
        const std::string text = format_background(colour);
        ASSERT_EQ(text.size(), 7u);
        EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos) << text;
        EXPECT_EQ(parse_background(text), colour) << text;
    }
}

}
