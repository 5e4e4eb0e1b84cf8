// The session events that a machine sends through the relay are stored as the conversation's
// messages. Whatever the events hold, the transcript keeps up: every message it gives back is
// a JSON object with a list of blocks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay_transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The input's length picks how the turn ends, so both endings see every kind of transcript.
    const bool cancelled = size % 2 != 0;
    velkari::service::RelayTranscript transcript;
    std::int64_t now = 1000;
    auto check = [](const std::vector<nlohmann::json>& messages) {
        for (const auto& message : messages)
            if (!message.is_object() || !message.contains("blocks") || !message["blocks"].is_array())
                __builtin_trap();
    };
    // One event per line; lines that are not JSON are skipped as the relay skips them.
    while (!input.empty()) {
        const auto newline = input.find('\n');
        const auto line = input.substr(0, newline);
        input = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
        auto event = nlohmann::ordered_json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object())
            continue;
        try {
            check(transcript.apply(event, now += 10));
        } catch (const nlohmann::json::exception&) { // NOLINT(bugprone-empty-catch)
            // The relay catches these per message; a field of the wrong type costs that event.
        }
    }
    check(cancelled ? transcript.cancel(now) : transcript.finish(now));
    return 0;
}
