#include "scripted_model.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "util.h"

namespace velkari::service {

namespace {

using namespace std::chrono_literals;
// Events keep their keys in writing order, "type" first, as streaming clients expect to read them.
using json = nlohmann::ordered_json;

constexpr std::size_t k_long_limit = 2'000'000;
// The most lines of a scripted code block or rows of a scripted table.
constexpr std::size_t k_block_lines_limit = 20'000;

constexpr const char* k_sample_png = "data:image/png;base64,"
                                     "iVBORw0KGgoAAAANSUhEUgAAADAAAAAgCAIAAADbtmxLAAAAPUlEQVR42u3WMQ0AIAwAwSrpgJ4KRRoyWLBA0+GSF3DjR+"
                                     "YaVQABAQG9zq6vAQEBAQEBAQFNBzlGICCgpi77ejBMVgRjPwAAAABJRU5ErkJggg==";

// Lower-cases ASCII and the Russian alphabet, which is all the trigger words need.
std::string lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xd0 && i + 1 < text.size()) {
            auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= 0x90 && n <= 0x9f) { // А..П
                out += '\xd0';
                out += static_cast<char>(n + 0x20);
            } else if (n >= 0xa0 && n <= 0xaf) { // Р..Я
                out += '\xd1';
                out += static_cast<char>(n - 0x20);
            } else if (n == 0x81) { // Ё
                out += "\xd1\x91";
            } else {
                out += static_cast<char>(c);
                out += static_cast<char>(n);
            }
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool word_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80 || c == '_';
        if (word_char) {
            current += ch;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

bool has_cyrillic(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == 0xd0 || u == 0xd1;
    });
}

// Counts code points; every character the model writes is in the Basic Multilingual Plane, so
// this is also the length in UTF-16 units that the client counts.
std::size_t code_points(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Cuts text into pieces of at most `size` code points, never inside a character.
std::vector<std::string> pieces(std::string_view text, std::size_t size)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        bool boundary = i == text.size() || (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80;
        if (!boundary)
            continue;
        if (count == size || (i == text.size() && i > start)) {
            out.emplace_back(text.substr(start, i - start));
            start = i;
            count = 0;
        }
        ++count;
    }
    return out;
}

std::string cut(std::string_view text, std::size_t max_points)
{
    auto parts = pieces(text, max_points);
    if (parts.size() <= 1)
        return std::string(text);
    return parts.front() + "…";
}

struct Triggers {
    bool russian = false;
    bool thinking = false;
    bool mermaid = false, architecture = false, tool = false, failing = false, image = false, question = false;
    bool error = false, unavailable = false, slow = false, fragmented = false, crlf = false, noisy = false;
    bool abrupt = false, twice = false, hostile = false;
    std::optional<std::size_t> long_size;
    std::optional<std::size_t> code_lines, table_rows;
    std::optional<std::size_t> rate;
};

std::optional<std::size_t> number(std::string_view word)
{
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

Triggers read_triggers(std::string_view message)
{
    Triggers t;
    t.russian = has_cyrillic(message);
    auto words = words_of(lower(message));
    auto is = [](const std::string& w, std::string_view en, std::string_view ru) { return w == en || (!ru.empty() && w.starts_with(ru)); };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& w = words[i];
        auto next_number = [&]() { return i + 1 < words.size() ? number(words[i + 1]) : std::nullopt; };
        t.mermaid |= is(w, "mermaid", "диаграмм");
        t.architecture |= is(w, "architecture", "архитектур");
        t.tool |= is(w, "tool", "инструмент");
        t.failing |= is(w, "failing", "сбо");
        t.image |= is(w, "image", "картинк");
        t.question |= is(w, "question", "вопрос");
        t.error |= is(w, "error", "ошибк");
        t.unavailable |= is(w, "unavailable", "недоступ");
        t.slow |= is(w, "slow", "медленн");
        t.fragmented |= is(w, "fragmented", "фрагмент");
        t.crlf |= w == "crlf";
        t.noisy |= is(w, "noisy", "шум");
        t.abrupt |= is(w, "abrupt", "обрыв");
        t.twice |= is(w, "twice", "дважды");
        t.hostile |= is(w, "hostile", "враждебн");
        // Only with a number: "long" alone is too common a word to change the answer.
        if (is(w, "long", "длинн"))
            if (auto n = next_number())
                t.long_size = std::min(*n, k_long_limit);
        // A long code block or table, to see what a streamed block of that size costs a renderer.
        if (is(w, "codelines", ""))
            if (auto n = next_number())
                t.code_lines = std::min<std::size_t>(*n, k_block_lines_limit);
        if (is(w, "tablerows", ""))
            if (auto n = next_number())
                t.table_rows = std::min<std::size_t>(*n, k_block_lines_limit);
        if (is(w, "rate", "скорост"))
            if (auto r = next_number(); r && *r > 0)
                t.rate = std::min<std::size_t>(*r, 100'000'000);
    }
    return t;
}

// The text under `key`, or "" when the value is not an object or the field is not a text. The
// request comes from outside, so no field is trusted to have the expected type.
std::string text_field(const nlohmann::json& value, const char* key)
{
    if (!value.is_object())
        return {};
    auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string text_of(const nlohmann::json& content)
{
    if (content.is_string())
        return content.get<std::string>();
    std::string out;
    if (content.is_array())
        for (const auto& block : content)
            if (text_field(block, "type") == "text")
                out += text_field(block, "text");
    return out;
}

// ---- the answer's texts ----

std::string mermaid_fence()
{
    return "```mermaid\n"
           "flowchart LR\n"
           "    A[Desktop app] -->|HTTPS| B(Velkari service)\n"
           "    B -->|relay| C[Agent daemon]\n"
           "    C --> D[(Project files)]\n"
           "```\n";
}

std::string architecture_fence()
{
    json doc = {
        { "title", "Velkari" },
        { "groups",
            json::array({ { { "id", "client" }, { "label", "Desktop" }, { "color", "blue" } },
                { { "id", "cloud" }, { "label", "Service" }, { "color", "purple" } } }) },
        { "nodes",
            json::array({ { { "id", "ui" }, { "label", "Interface" }, { "sub", "React" }, { "group", "client" }, { "color", "blue" } },
                { { "id", "host" }, { "label", "Host" }, { "sub", "C++" }, { "group", "client" }, { "color", "cyan" } },
                { { "id", "api" }, { "label", "API" }, { "sub", "REST + SSE" }, { "group", "cloud" }, { "color", "purple" } },
                { { "id", "relay" }, { "label", "Relay" }, { "sub", "WebSocket" }, { "group", "cloud" }, { "color", "green" } } }) },
        { "edges",
            json::array({ { { "from", "ui" }, { "to", "host" }, { "label", "commands" } },
                { { "from", "ui" }, { "to", "api" }, { "label", "HTTPS" } },
                { { "from", "ui" }, { "to", "relay" }, { "label", "events" }, { "style", "dashed" } } }) },
        { "note", "Scripted example" },
    };
    return "```architecture\n" + doc.dump(2) + "\n```\n";
}

std::string ordinary_answer(const Triggers& t, std::string_view message, std::size_t turn)
{
    std::string quote = cut(message, 200);
    std::replace(quote.begin(), quote.end(), '\n', ' ');
    std::string chars = std::to_string(code_points(message));
    std::string words = std::to_string(words_of(lower(message)).size());
    std::string turn_text = std::to_string(turn);
    std::string out;
    if (t.russian) {
        out = "## Ответ\n\n"
              "Вы написали: «"
            + quote
            + "».\n\n"
              "Это сценарная модель эталонного сервиса. Она отвечает одинаково устроенным текстом, "
              "чтобы было видно, как клиент показывает разметку:\n\n"
              "- заголовок, этот список и таблица\n"
              "- **жирный**, *курсив* и `код в строке`\n"
              "- блок кода\n\n"
              "| Что | Сколько |\n"
              "|---|---|\n"
              "| Символов в сообщении | "
            + chars
            + " |\n"
              "| Слов | "
            + words
            + " |\n"
              "| Ход | "
            + turn_text
            + " |\n\n"
              "```python\n"
              "def greet(name):\n"
              "    return f\"Привет, {name}!\"\n"
              "```\n";
    } else {
        out = "## Answer\n\n"
              "You wrote: \""
            + quote
            + "\".\n\n"
              "This is the scripted model of the reference service. It answers with the same shape every "
              "time so that the client's rendering can be seen:\n\n"
              "- a heading, this list and a table\n"
              "- **bold**, *italic* and `inline code`\n"
              "- a fenced code block\n\n"
              "| Item | Count |\n"
              "|---|---|\n"
              "| Characters in your message | "
            + chars
            + " |\n"
              "| Words | "
            + words
            + " |\n"
              "| Turn | "
            + turn_text
            + " |\n\n"
              "```python\n"
              "def greet(name):\n"
              "    return f\"Hello, {name}!\"\n"
              "```\n";
    }
    if (t.mermaid)
        out += (t.russian ? "\nСхема:\n\n" : "\nA diagram:\n\n") + mermaid_fence();
    if (t.architecture)
        out += (t.russian ? "\nАрхитектура:\n\n" : "\nThe architecture:\n\n") + architecture_fence();
    return out;
}

// Exactly `size` characters of paragraphs, so that a test can check what arrived.
std::string long_answer(bool russian, std::size_t size)
{
    std::string_view sentence = russian ? "Длинный ответ сценарной модели идёт ровными кусками текста. "
                                        : "The scripted model streams this long answer in steady pieces. ";
    std::size_t sentence_points = code_points(sentence);
    std::string out;
    std::size_t written = 0;
    std::size_t in_paragraph = 0;
    while (written < size) {
        if (in_paragraph == 6) {
            std::size_t room = size - written;
            out += room >= 2 ? "\n\n" : "\n";
            written += std::min<std::size_t>(room, 2);
            in_paragraph = 0;
            continue;
        }
        if (size - written >= sentence_points) {
            out += sentence;
            written += sentence_points;
            ++in_paragraph;
        } else {
            out += pieces(sentence, size - written).front();
            written = size;
        }
    }
    return out;
}

// A fenced Python block of `lines` numbered lines, each different so nothing can be shared.
std::string code_answer(std::size_t lines)
{
    std::string out = "Here is the code:\n\n```python\n";
    for (std::size_t i = 1; i <= lines; ++i)
        out += "value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ", step=" + std::to_string(i % 7) + ")  # line "
            + std::to_string(i) + "\n";
    return out + "```\n";
}

// A Markdown table of `rows` rows under a three-column header.
std::string table_answer(std::size_t rows)
{
    std::string out = "Here is the table:\n\n| Row | Name | Value |\n|---|---|---|\n";
    for (std::size_t i = 1; i <= rows; ++i)
        out += "| " + std::to_string(i) + " | item **" + std::to_string(i) + "** | `" + std::to_string(i * 37 % 1000) + "` |\n";
    return out + "\n";
}

// About 80 KB of text made to cost a renderer as much as text can: each part once took a
// renderer seconds or gigabytes for its size. The parts are in prose, where they are parsed.
std::string hostile_answer()
{
    std::string out = "## Hostile answer\n\n";
    // A table whose header would pad 1 500 rows to 1 500 cells each.
    for (int i = 0; i < 1500; ++i)
        out += "|x";
    out += "\n";
    for (int i = 0; i < 1500; ++i)
        out += "|y\n";
    // Blank lines of one space, then a letter.
    out += "\n";
    for (int i = 0; i < 10'000; ++i)
        out += " \n";
    out += "x\n\n";
    // A bullet line with a long run of spaces, and image forms that never close.
    out += "a \u2022 b" + std::string(10'000, ' ') + "c\n\n";
    for (int i = 0; i < 2000; ++i)
        out += "![a](";
    out += "\n\n";
    // A Mermaid source longer than any readable diagram, and an architecture document of 700 boxes.
    out += "\n```mermaid\nflowchart LR\n";
    for (int i = 0; i < 1100; ++i)
        out += "  A" + std::to_string(i) + "-->B\n";
    out += "```\n\n```architecture\n{\"nodes\":[";
    for (int i = 0; i < 700; ++i)
        out += (i ? ",{\"id\":\"n" : "{\"id\":\"n") + std::to_string(i) + "\"}";
    out += "]}\n```\n\n";
    // Thousands of list items and headings of one character each, more than one answer may draw.
    for (int i = 0; i < 2000; ++i)
        out += "- a\n";
    out += "\n";
    for (int i = 0; i < 2500; ++i)
        out += "# h\n";
    out += "\nThe end.\n";
    // Task notifications that never close; the clean-up drops them with everything after them.
    for (int i = 0; i < 200; ++i)
        out += "<task-notification>";
    return out;
}

std::string thinking_text(const Triggers& t, std::string_view message)
{
    std::string chars = std::to_string(code_points(message));
    if (t.russian)
        return "Пользователь написал сообщение из " + chars + " символов. Отвечу по-русски, с заголовком, списком, таблицей и блоком кода.";
    return "The user wrote a message of " + chars
        + " characters. I will answer in English with a heading, a list, a table and a code block.";
}

// ---- framing ----

class StreamWriter {
public:
    StreamWriter(const Triggers& t)
        : m_t(t)
        , m_eol(t.crlf ? "\r\n" : "\n")
    {
    }

    void event(const json& data, std::chrono::milliseconds delay = 0ms)
    {
        std::string type = data.value("type", "");
        std::string head = "event: " + type + m_eol + "data: ";
        std::string body = data.dump();
        std::string tail = m_eol + m_eol;
        if (m_t.fragmented) {
            std::size_t half = body.size() / 2;
            m_frames.push_back({ delay, head + body.substr(0, half) });
            m_frames.push_back({ 15ms, body.substr(half) + tail });
        } else {
            m_frames.push_back({ delay, head + body + tail });
        }
        if (m_t.noisy && m_noise < 4)
            noise();
    }
    void raw(std::string bytes) { m_frames.push_back({ 0ms, std::move(bytes) }); }
    std::vector<StreamFrame> take() { return std::move(m_frames); }
    const std::string& eol() const { return m_eol; }

private:
    // Lines that a correct reader skips: a comment, a blank data line, a data line that is not
    // JSON and an event type it does not know.
    void noise()
    {
        switch (m_noise++) {
        case 0: raw(": keep-alive comment" + m_eol + m_eol); break;
        case 1: raw("data: " + m_eol + m_eol); break;
        case 2: raw("data: {not json" + m_eol + m_eol); break;
        case 3: raw("event: ping" + m_eol + "data: {\"type\":\"ping\"}" + m_eol + m_eol); break;
        // Each kind of noise is sent once; later calls add nothing.
        default: break;
        }
    }

    const Triggers& m_t;
    std::string m_eol;
    std::vector<StreamFrame> m_frames;
    int m_noise = 0;
};

void stream_block(
    StreamWriter& w, int index, std::string_view kind, std::string_view text, std::size_t piece_size, std::chrono::milliseconds pace)
{
    bool thinking = kind == "thinking";
    json start_block = thinking ? json { { "type", "thinking" }, { "thinking", "" } } : json { { "type", "text" }, { "text", "" } };
    w.event({ { "type", "content_block_start" }, { "index", index }, { "content_block", start_block } });
    for (const auto& piece : pieces(text, piece_size)) {
        json delta = thinking ? json { { "type", "thinking_delta" }, { "thinking", piece } }
                              : json { { "type", "text_delta" }, { "text", piece } };
        w.event({ { "type", "content_block_delta" }, { "index", index }, { "delta", delta } }, pace);
    }
    w.event({ { "type", "content_block_stop" }, { "index", index } });
}

}

ScriptedReply scripted_reply(const nlohmann::json& request)
{
    std::string message;
    std::size_t turn = 0;
    if (request.contains("messages") && request["messages"].is_array()) {
        for (const auto& m : request["messages"]) {
            if (text_field(m, "role") == "user") {
                ++turn;
                message = text_of(m.contains("content") ? m["content"] : nlohmann::json());
            }
        }
    }
    Triggers t = read_triggers(message);
    if (request.contains("thinking") && request["thinking"].is_object())
        t.thinking = text_field(request["thinking"], "type") == "enabled";

    if (t.unavailable)
        return ScriptedReply { 503, "Scripted model unavailable", {} };

    std::string model = text_field(request, "model");
    if (model.empty())
        model = "scripted";
    StreamWriter w(t);
    std::size_t output_points = 0;
    w.event({ { "type", "message_start" },
        { "message",
            { { "id", "msg_scripted_" + sha256_hex(message).substr(0, 16) }, { "type", "message" }, { "role", "assistant" },
                { "model", model }, { "content", json::array() }, { "stop_reason", nullptr },
                { "usage", { { "input_tokens", code_points(message) / 4 + 1 }, { "output_tokens", 0 } } } } } });

    int index = 0;
    auto pace = t.slow ? 40ms : 10ms;
    std::size_t piece_size = t.slow ? 8 : 24;

    if (t.thinking) {
        std::string thought = thinking_text(t, message);
        output_points += code_points(thought);
        stream_block(w, index++, "thinking", thought, piece_size, pace);
    }

    if (t.tool || t.failing) {
        std::string id = "toolu_scripted_" + std::to_string(index);
        json input = { { "query", cut(message, 80) } };
        w.event({ { "type", "content_block_start" }, { "index", index },
            { "content_block", { { "type", "tool_use" }, { "id", id }, { "name", "web_search" }, { "input", input } } } });
        w.event({ { "type", "content_block_stop" }, { "index", index } });
        ++index;
        std::string result = t.failing ? (t.russian ? "Поиск не удался: источник не ответил" : "Search failed: the source did not answer")
                                       : (t.russian ? "Найдено 3 результата" : "Found 3 results");
        w.event({ { "type", "tool_result" }, { "tool_use_id", id }, { "result", result }, { "is_error", t.failing } }, 50ms);
    }

    if (t.image)
        w.event({ { "type", "sandbox_image" }, { "image", k_sample_png } }, 20ms);

    if (t.question)
        w.event(
            { { "type", "ask_user" }, { "question", t.russian ? "Какой вариант выбрать?" : "Which option should I take?" },
                { "options", t.russian ? json::array({ "Первый", "Второй", "Третий" }) : json::array({ "First", "Second", "Third" }) } },
            20ms);

    if (t.long_size || t.hostile || t.code_lines || t.table_rows) {
        std::string text = t.hostile ? hostile_answer()
            : t.code_lines           ? code_answer(*t.code_lines)
            : t.table_rows           ? table_answer(*t.table_rows)
                                     : long_answer(t.russian, *t.long_size);
        std::size_t size = code_points(text);
        output_points += size;
        if (t.rate) {
            // Pieces every 20 ms make the requested rate, at least one character a piece. The
            // stream is prepared whole, so a very slow rate takes bigger, rarer pieces rather
            // than millions of them: at most 20 000 pieces, whatever was asked.
            std::size_t per_piece = std::max({ std::size_t { 1 }, *t.rate / 50, (size + 19'999) / 20'000 });
            auto every = std::chrono::milliseconds(std::max<std::size_t>(1, per_piece * 1000 / *t.rate));
            stream_block(w, index++, "text", text, per_piece, every);
        } else {
            stream_block(w, index++, "text", text, 1000, 0ms);
        }
    } else if (t.error) {
        std::string text = t.russian ? "Начинаю отвечать, но" : "Starting to answer, but";
        output_points += code_points(text);
        stream_block(w, index++, "text", text, piece_size, pace);
    } else {
        std::string text = ordinary_answer(t, message, turn);
        output_points += code_points(text);
        stream_block(w, index++, "text", text, piece_size, pace);
    }

    if (t.error) {
        w.event(
            { { "type", "error" },
                { "error",
                    { { "type", "overloaded_error" }, { "message", t.russian ? "Сценарная ошибка модели" : "Scripted model error" } } } },
            20ms);
        return ScriptedReply { 200, "", w.take(), false };
    }

    w.event({ { "type", "message_delta" }, { "delta", { { "stop_reason", "end_turn" }, { "stop_sequence", nullptr } } },
        { "usage", { { "output_tokens", output_points / 4 + 1 } } } });
    if (t.abrupt)
        return ScriptedReply { 200, "", w.take() };
    w.event({ { "type", "message_stop" } });
    if (t.twice)
        w.event({ { "type", "message_stop" } });
    w.raw("data: [DONE]" + w.eol() + w.eol());
    return ScriptedReply { 200, "", w.take() };
}

std::string scripted_transcript(std::size_t audio_bytes, const std::string& lang)
{
    std::string size = std::to_string(audio_bytes);
    if (lang == "ru")
        return "Тестовая расшифровка: голосовое сообщение, " + size + " байт звука.";
    return "Test transcript: a voice message of " + size + " bytes of audio.";
}

}
