// Reading attachments: Base64 of any bytes, text that must be valid UTF-8, and the
// "Failed to read <path>: <reason>" rejections.
#include "commands/text.h"
#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using cmd::Json;

using FilesTest = CommandTest;

TEST_F(FilesTest, Base64OfSmallAndBinaryFiles)
{
    struct Case {
        std::string bytes;
        std::string base64;
    };
    const std::vector<Case> cases = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foobar", "Zm9vYmFy" },
        { std::string("\x00\xff\xfe\x80\x7f", 5), "AP/+gH8=" },
        { std::string("\xfb\xff\xbf", 3), "+/+/" },
    };
    // A non-ASCII folder name must survive the trip from the bridge's UTF-8 to the system.
    const auto folder = m_scratch / platform::path_from_utf8("\xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto path = folder / ("file" + std::to_string(i) + ".bin");
        spit(path, cases[i].bytes);
        const auto text_path = platform::utf8_from_path(path);
        auto result = cmd::read_file_as_base64(*m_os, text_path);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->dump(), Json({ { "base64", cases[i].base64 }, { "text", nullptr }, { "size", cases[i].bytes.size() } }).dump())
            << "case " << i;
    }
}

TEST_F(FilesTest, Base64MatchesASimpleEncoderOnEveryByteValueAndLength)
{
    // A slow, obviously right encoder to hold the table-driven one against.
    auto reference = [](std::string_view in) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::uint32_t bits = 0;
        int count = 0;
        for (unsigned char c : in) {
            bits = (bits << 8) | c;
            count += 8;
            while (count >= 6) {
                count -= 6;
                out += alphabet[(bits >> count) & 0x3F];
            }
        }
        if (count > 0)
            out += alphabet[(bits << (6 - count)) & 0x3F];
        while (out.size() % 4)
            out += '=';
        return out;
    };
    std::string bytes;
    for (int i = 0; i < 256 * 3 + 2; ++i)
        bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    for (std::size_t length : { 0, 1, 2, 3, 4, 5, 255, 256, 257, 770 })
        EXPECT_EQ(cmd::encode_base64(std::string_view(bytes).substr(0, length)), reference(std::string_view(bytes).substr(0, length)))
            << length;
}

TEST_F(FilesTest, TextIsReturnedByteForByte)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        { "empty", "" },
        { "windows line ends", "one\r\ntwo\r\n" },
        { "byte-order mark", "\xEF\xBB\xBFheader\n" },
        { "surrounding white space", "  padded \n\n" },
        { "four-byte letters", "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC" },
    };
    for (const auto& c : cases) {
        const auto path = m_scratch / "text.txt";
        spit(path, c.bytes);
        auto result = cmd::read_file_as_text(*m_os, platform::utf8_from_path(path));
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->dump(), Json({ { "base64", nullptr }, { "text", c.bytes }, { "size", c.bytes.size() } }).dump()) << c.name;
    }
}

TEST_F(FilesTest, TextThatIsNotUtf8IsRejected)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "stray continuation byte", "abc\x80" },
        { "overlong slash", "\xC0\xAF" },
        { "surrogate half", "\xED\xA0\x80" },
        { "cut-off sequence", "price \xE2\x82" },
        { "above U+10FFFF", "\xF4\x90\x80\x80" },
        { "PNG header", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) },
    };
    for (const auto& [name, bytes] : cases) {
        const auto path = platform::utf8_from_path(m_scratch / "bad.txt");
        spit(m_scratch / "bad.txt", bytes);
        auto result = cmd::read_file_as_text(*m_os, path);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Failed to read " + path + ": " + m_os->invalid_data_text()) << name;
        // The same bytes are fine as Base64.
        EXPECT_TRUE(cmd::read_file_as_base64(*m_os, path)) << name;
    }
}

TEST_F(FilesTest, UnreadablePathsRejectWithThePathAsGivenAndTheSystemText)
{
    fs::create_directories(m_scratch / "folder");
    const auto missing = platform::utf8_from_path(m_scratch / "missing.png");
    const auto folder = platform::utf8_from_path(m_scratch / "folder");
    for (auto read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
        auto gone = read(*m_os, missing);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "Failed to read " + missing + ": " + not_found_text());

        auto directory = read(*m_os, folder);
        ASSERT_FALSE(directory);
        const auto prefix = "Failed to read " + folder + ": ";
        EXPECT_EQ(directory.error().rfind(prefix, 0), 0u) << directory.error();
        EXPECT_GT(directory.error().size(), prefix.size()) << "the system's reason is missing";
    }
}

TEST(TextHelpers, TrimRemovesUnicodeWhiteSpaceOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { " \t\r\n abc \n", "abc" },
        { "\xC2\xA0\xE3\x80\x80token\xE2\x80\xA8", "token" }, // no-break, ideographic and line separator spaces
        { "\xE2\x80\x8B"
          "x",
            "\xE2\x80\x8B"
            "x" }, // a zero-width space is not white space
        { "a b", "a b" },
        { "   ", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(cmd::trim_unicode(in), out) << '"' << in << '"';
}

}
}
