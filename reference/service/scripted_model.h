#pragma once

// The deterministic model behind POST /v1/cloud/messages when no upstream is configured.
//
// It answers the last user message in its language (Russian when that message holds any Cyrillic
// letter, English otherwise) with real Markdown: a heading, a paragraph, a list, a table and a
// code fence. When the request carries "thinking": {"type": "enabled", ...} the answer starts
// with a thinking block. Words in the last user message (any case; the Russian words match any
// ending) make it exercise the other paths; several may be combined:
//
//   mermaid       / диаграмма    a ```mermaid fence (a flowchart)
//   architecture  / архитектура  an ```architecture fence (the JSON box-and-arrow document)
//   tool          / инструмент   a tool_use block, then a "tool_result" event that succeeds
//   failing       / сбой         the same tool call, but its "tool_result" has is_error true
//   image         / картинка     a "sandbox_image" event carrying a PNG data URL
//   question      / вопрос       an "ask_user" event with a question and three options
//   error         / ошибка       some text, then an "error" event; the stream ends there
//   unavailable   / недоступен   no stream at all: HTTP 503 with the plain text
//                                "Scripted model unavailable"
//   long N        / длинный N    an answer of exactly N characters (at most 2 000 000; the
//                                word needs its number) sent as fast as possible ...
//   rate R        / скорость R   ... or at R characters per second
//   slow          / медленно     the ordinary answer, paced at 8 characters every 40 ms
//   fragmented    / фрагменты    every event is split in the middle of its JSON across two
//                                network writes 15 ms apart
//   crlf                         lines end in CR LF instead of LF
//   noisy         / шум          comment lines, blank and non-JSON data lines and unknown
//                                event types between the real events
//   abrupt        / обрыв        the stream ends without message_stop and without [DONE]
//   twice         / дважды       message_stop is sent twice
//
// Every stream is "event: <type>" and "data: <json>" line pairs, each event followed by a blank
// line, in the order message_start, the content blocks (content_block_start, deltas,
// content_block_stop), message_delta, message_stop, and finally "data: [DONE]".

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velkari::service {

struct StreamFrame {
    // How long to wait before writing these bytes.
    std::chrono::milliseconds delay { 0 };
    std::string bytes;
};

struct ScriptedReply {
    // 200 for a stream; anything else is answered with error_text as a plain-text body.
    unsigned status = 200;
    std::string error_text;
    std::vector<StreamFrame> frames;
    // False when the stream ends in a model error: such a turn gave the user nothing and does
    // not count against their usage.
    bool completes = true;
};

ScriptedReply scripted_reply(const nlohmann::json& request);

// The transcript that POST /audio/transcribe answers for an audio upload of this size.
std::string scripted_transcript(std::size_t audio_bytes, const std::string& lang);

}
