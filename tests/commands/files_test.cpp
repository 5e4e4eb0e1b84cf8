// Reading attachments: only files the host handed to the page, no larger than the attachment
// limit; Base64 of any bytes, text that must be valid UTF-8, and the
// "Failed to read <path>: <reason>" rejections.
#include "commands/text.h"
#include "support.h"

namespace velkari::testing {
namespace {

namespace cmd = velkari::commands;
using cmd::Json;

using ReadCommand = cmd::Answer (*)(platform::Os&, const cmd::FileGrants&, const std::string&);

class FilesTest : public CommandTest {
protected:
    // Runs a command as the host does: its checks now, then its work (which the host hands to
    // its worker thread) at once.
    cmd::Result run(ReadCommand command, const std::string& path)
    {
        auto answer = command(*m_os, m_grants, path);
        if (auto* work = std::get_if<cmd::Work>(&answer))
            return (*work)();
        return std::get<cmd::Result>(std::move(answer));
    }
    // The same for a file the user has just picked or dropped.
    cmd::Result read_picked(ReadCommand command, const std::string& path)
    {
        m_grants.grant(*m_os, path);
        return run(command, path);
    }

    cmd::FileGrants m_grants;
};

std::string not_granted(const std::string& path)
{
    return "Failed to read " + path + ": only files chosen in the open dialog or dropped on the window can be read";
}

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
        auto result = read_picked(cmd::read_file_as_base64, text_path);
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
        auto result = read_picked(cmd::read_file_as_text, platform::utf8_from_path(path));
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
        auto result = read_picked(cmd::read_file_as_text, path);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "Failed to read " + path + ": " + m_os->invalid_data_text()) << name;
        // The same bytes are fine as Base64.
        EXPECT_TRUE(run(cmd::read_file_as_base64, path)) << name;
    }
}

TEST_F(FilesTest, UnreadablePathsRejectWithThePathAsGivenAndTheSystemText)
{
    fs::create_directories(m_scratch / "folder");
    const auto missing = platform::utf8_from_path(m_scratch / "missing.png");
    const auto folder = platform::utf8_from_path(m_scratch / "folder");
    // Both were handed out while they existed as files; since then one is gone and the other
    // has become a folder.
    spit(m_scratch / "missing.png", "");
    spit(m_scratch / "folder", "");
    m_grants.grant(*m_os, missing);
    m_grants.grant(*m_os, folder);
    fs::remove(m_scratch / "missing.png");
    fs::remove(m_scratch / "folder");
    fs::create_directories(m_scratch / "folder");
    for (ReadCommand read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
        auto gone = run(read, missing);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "Failed to read " + missing + ": " + not_found_text());

        auto directory = run(read, folder);
        ASSERT_FALSE(directory);
        const auto prefix = "Failed to read " + folder + ": ";
        EXPECT_EQ(directory.error().rfind(prefix, 0), 0u) << directory.error();
        EXPECT_GT(directory.error().size(), prefix.size()) << "the system's reason is missing";
    }
}

TEST_F(FilesTest, OnlyPathsHandedToThePageAreRead)
{
    const auto picked = m_scratch / "docs" / "picked.txt";
    const auto beside = m_scratch / "docs" / "beside.txt";
    const auto later = m_scratch / "docs" / "later.txt";
    spit(picked, "chosen by the user");
    spit(beside, "never chosen");
    const auto text = [](const fs::path& p) { return platform::utf8_from_path(p); };
    m_grants.grant(*m_os, text(picked));
    // A path handed out before its file existed grants nothing once the file appears.
    m_grants.grant(*m_os, text(later));
    spit(later, "appeared afterwards");
    m_os->opened.clear();
    m_os->resolved.clear();

    const std::vector<std::string> refused = {
        text(beside),
        text(later),
        // Other spellings of the picked file are still paths the host never handed out.
        text(m_scratch / "docs" / "." / "picked.txt"),
        text(m_scratch / "docs" / ".." / "docs" / "picked.txt"),
        text(picked) + " ",
        "picked.txt",
        "",
    };
    for (const auto& path : refused) {
        for (ReadCommand read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
            auto result = run(read, path);
            ASSERT_FALSE(result) << path;
            EXPECT_EQ(result.error(), not_granted(path));
        }
    }
    // A refused path is not even looked up, so the page cannot learn what exists.
    EXPECT_TRUE(m_os->opened.empty());
    EXPECT_TRUE(m_os->resolved.empty());

    auto read = run(cmd::read_file_as_text, text(picked));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["text"], "chosen by the user");
}

TEST_F(FilesTest, FilesOverTheAttachmentLimitAreRefusedBeforeReading)
{
    struct Case {
        const char* name;
        std::uint64_t size;
        const char* refusal; // empty when the file is read
    };
    const std::vector<Case> cases = {
        { "one byte under", cmd::k_attachment_limit - 1, "" },
        { "exactly the limit", cmd::k_attachment_limit, "" },
        { "one byte over", cmd::k_attachment_limit + 1, "the file is 20.0 MB, larger than the 20 MB limit for attachments" },
        { "a hundred megabytes", 100ULL * 1024 * 1024, "the file is 100.0 MB, larger than the 20 MB limit for attachments" },
    };
    const auto path = platform::utf8_from_path(m_scratch / "big.bin");
    for (const auto& c : cases) {
        // Sparse files of NUL bytes: the kind of file that used to become gigabytes of answer.
        spit(m_scratch / "big.bin", "");
        fs::resize_file(m_scratch / "big.bin", c.size);
        m_grants.grant(*m_os, path);
        for (ReadCommand read : { cmd::read_file_as_base64, cmd::read_file_as_text }) {
            m_os->opened.clear();
            auto answer = read(*m_os, m_grants, path);
            if (*c.refusal) {
                // Refused at once, before any work is handed off: nothing is read.
                ASSERT_TRUE(std::holds_alternative<cmd::Result>(answer)) << c.name;
                const auto& result = std::get<cmd::Result>(answer);
                ASSERT_FALSE(result) << c.name;
                EXPECT_EQ(result.error(), "Failed to read " + path + ": " + c.refusal) << c.name;
                EXPECT_EQ(m_os->opened.size(), 1u) << "only the size is asked for";
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<cmd::Work>(answer)) << c.name;
            auto result = std::get<cmd::Work>(answer)();
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ((*result)["size"], c.size) << c.name;
        }
    }
}

TEST_F(FilesTest, AFileThatGrowsPastTheLimitAfterTheCheckIsStillRefused)
{
    const auto file = m_scratch / "growing.log";
    const auto path = platform::utf8_from_path(file);
    spit(file, "small at first");
    m_grants.grant(*m_os, path);
    auto answer = cmd::read_file_as_base64(*m_os, m_grants, path);
    ASSERT_TRUE(std::holds_alternative<cmd::Work>(answer));
    // Between the check and the worker's read the file grows.
    fs::resize_file(file, cmd::k_attachment_limit + 4096);
    auto result = std::get<cmd::Work>(answer)();
    ASSERT_FALSE(result);
    const auto prefix = "Failed to read " + path + ": ";
    EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), prefix.size()) << "the system's reason is missing";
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

namespace velkari::testing {
namespace {

// Writing a saved conversation: only the path the save dialog has just returned, once, whole.
class SaveTest : public CommandTest {
protected:
    cmd::Result write(const std::string& path, std::string text)
    {
        auto answer = cmd::write_text_file(*m_os, m_grants, path, std::move(text));
        if (auto* work = std::get_if<cmd::Work>(&answer))
            return (*work)();
        return std::get<cmd::Result>(std::move(answer));
    }

    cmd::FileGrants m_grants;
};

TEST_F(SaveTest, WritesTheChosenPathOnceAndReplacesWhatWasThere)
{
    const auto folder = m_scratch / "saved";
    fs::create_directories(folder);
    const auto target = folder / "chat.md";
    spit(target, "old content that is longer than the new");
    m_grants.grant_save(platform::utf8_from_path(target));

    auto done = write(platform::utf8_from_path(target), "# New\n");
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ((*done)["size"], 6);
    EXPECT_EQ(slurp(target), "# New\n");
    // No sibling is left behind by the atomic write.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator {}), 1);

    // The grant is spent: a second write to the same path is refused and the file kept.
    auto again = write(platform::utf8_from_path(target), "overwritten");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(),
        "Failed to write " + platform::utf8_from_path(target) + ": only the file just chosen in the save dialog can be written");
    EXPECT_EQ(slurp(target), "# New\n");
}

TEST_F(SaveTest, RefusesEveryPathButTheLatestChoice)
{
    const auto chosen = platform::utf8_from_path(m_scratch / "chosen.json");
    const auto earlier = platform::utf8_from_path(m_scratch / "earlier.json");
    m_grants.grant_save(earlier);
    m_grants.grant_save(chosen);
    // Another spelling of the chosen file, an earlier choice and a file never chosen.
    for (const auto& path :
        { platform::utf8_from_path(m_scratch / "." / "chosen.json"), earlier, platform::utf8_from_path(m_scratch / "other.json") }) {
        auto refused = write(path, "{}");
        ASSERT_FALSE(refused.has_value()) << path;
        EXPECT_TRUE(refused.error().ends_with("only the file just chosen in the save dialog can be written")) << refused.error();
        EXPECT_FALSE(fs::exists(platform::path_from_utf8(path))) << path;
    }
    // The refusals did not spend the grant of the real choice.
    EXPECT_TRUE(write(chosen, "{}").has_value());
}

TEST_F(SaveTest, TooMuchTextIsRefusedAndKeepsTheGrant)
{
    const auto target = platform::utf8_from_path(m_scratch / "big.md");
    m_grants.grant_save(target);
    auto refused = write(target, std::string(cmd::k_save_limit + 1, 'x'));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().ends_with("larger than the 50 MB limit for saved files")) << refused.error();
    EXPECT_FALSE(fs::exists(platform::path_from_utf8(target)));
    EXPECT_TRUE(write(target, std::string(cmd::k_save_limit, 'x')).has_value());
}

TEST_F(SaveTest, AFailedWriteLeavesNoFileAndSaysWhy)
{
    // The chosen folder has gone since the dialog closed.
    const auto target = platform::utf8_from_path(m_scratch / "gone" / "chat.md");
    m_grants.grant_save(target);
    auto failed = write(target, "text");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to write " + target + ": ")) << failed.error();
    EXPECT_FALSE(fs::exists(m_scratch / "gone"));
}

}
}
