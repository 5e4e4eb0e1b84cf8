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
