// The scripted model on its own, where the size of a prepared stream can be seen.

#include <gtest/gtest.h>

#include "scripted_model.h"

using namespace velkari::service;

TEST(ScriptedModel, PreparesAnyAskedStreamInBoundedPieces)
{
    // Two million characters at one a second would otherwise be two million events held in
    // memory for one request; the answer keeps its size but comes in bigger pieces.
    struct Case {
        std::string message;
        std::size_t characters;
    };
    for (const Case& c : { Case { "long 2000000 rate 1", 2'000'000 }, Case { "long 99999999999 rate 3", 2'000'000 },
             Case { "long 5000 rate 99999999999999999999", 5000 } }) {
        SCOPED_TRACE(c.message);
        auto reply = scripted_reply({ { "messages", { { { "role", "user" }, { "content", c.message } } } } });
        ASSERT_EQ(reply.status, 200u);
        EXPECT_LT(reply.frames.size(), 20'100u);
        std::size_t text = 0;
        for (const auto& frame : reply.frames) {
            auto at = frame.bytes.find("data: {");
            if (at == std::string::npos)
                continue;
            auto event = nlohmann::json::parse(frame.bytes.substr(at + 6, frame.bytes.find('\n', at) - at - 6));
            if (event["type"] != "content_block_delta" || event["delta"]["type"] != "text_delta")
                continue;
            for (unsigned char ch : event["delta"]["text"].get<std::string>())
                text += (ch & 0xc0) != 0x80;
        }
        EXPECT_EQ(text, c.characters);
    }
}

TEST(ScriptedModel, WritesTheAskedCodeBlockAndTableWhole)
{
    // The bench streams these to see what one growing block costs; a block cut short or merged
    // with the ordinary answer would measure something else.
    struct Case {
        std::string message;
        std::string opening;
        std::size_t lines; // lines of the block: code lines, or the table's header, rule and rows
    };
    for (const Case& c : { Case { "codelines 2000 rate 5000", "```python\n", 2000 }, Case { "tablerows 300", "| Row |", 302 },
             Case { "codelines 99999999", "```python\n", 20'000 } }) {
        SCOPED_TRACE(c.message);
        auto reply = scripted_reply({ { "messages", { { { "role", "user" }, { "content", c.message } } } } });
        ASSERT_EQ(reply.status, 200u);
        std::string text;
        for (const auto& frame : reply.frames) {
            auto at = frame.bytes.find("data: {");
            if (at == std::string::npos)
                continue;
            auto event = nlohmann::json::parse(frame.bytes.substr(at + 6, frame.bytes.find('\n', at) - at - 6));
            if (event["type"] == "content_block_delta" && event["delta"]["type"] == "text_delta")
                text += event["delta"]["text"].get<std::string>();
        }
        auto start = text.find(c.opening);
        ASSERT_NE(start, std::string::npos);
        std::size_t lines = 0;
        bool code = c.opening.starts_with("```");
        for (auto line_start = start + (code ? c.opening.size() : 0); line_start < text.size();) {
            auto end = text.find('\n', line_start);
            if (end == std::string::npos)
                break;
            std::string_view line(text.data() + line_start, end - line_start);
            if (code ? line == "```" : !line.starts_with("|"))
                break;
            ++lines;
            line_start = end + 1;
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(text.find("scripted model of the reference service"), std::string::npos) << "the ordinary answer came too";
    }
}
