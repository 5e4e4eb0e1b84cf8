// Hexadecimal text as the device identifier, file names and the token key use it: two
// lower-case digits a byte, the high half first, in narrow and wide strings alike.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/hex.h"

namespace velkari::testing {
namespace {

TEST(Hex, BytesBecomeTwoLowerCaseDigitsEachHighHalfFirst)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string digits;
    };
    const Case cases[] = {
        { "nothing", {}, "" },
        { "zero keeps both digits", { 0x00 }, "00" },
        { "halves in order", { 0x0F, 0xF0 }, "0ff0" },
        { "letters are lower case", { 0xAB, 0xCD, 0xEF }, "abcdef" },
        { "every digit", { 0x01, 0x23, 0x45, 0x67, 0x89, 0xFF }, "0123456789ff" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::to_hex(c.bytes), c.digits) << c.name;
        // The Win32 backend builds file names in UTF-16; the digits must be the same.
        std::wstring wide;
        platform::append_hex(wide, c.bytes);
        EXPECT_EQ(wide, std::wstring(c.digits.begin(), c.digits.end())) << c.name;
    }
}

TEST(Hex, AppendingKeepsWhatTheStringHeld)
{
    std::string name = ".state.tmp-";
    const std::uint8_t salt[] = { 0x9A, 0x05 };
    platform::append_hex(name, salt);
    EXPECT_EQ(name, ".state.tmp-9a05");
}

}
}
