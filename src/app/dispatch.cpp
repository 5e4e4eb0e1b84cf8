#include "app/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

namespace velkari::app {

namespace {

std::string string_arg(const Json& args, std::string_view key) { return args.at(std::string(key)).get<std::string>(); }

std::string_view type_name(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
    }
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem)
{
    return "Invalid argument `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(problem);
}

std::optional<std::string> check_args(const Command& command, const Json& args)
{
    if (!args.is_object() && !args.is_null())
        return "Invalid arguments for command `" + std::string(command.name) + "`: expected an object, got " + std::string(type_name(args));
    for (const ArgSchema& arg : command.args) {
        if (args.is_null() || !args.contains(std::string(arg.key)))
            return argument_error(command.name, arg.key, "missing required key");
        const Json& value = args.at(std::string(arg.key));
        switch (arg.type) {
        case ArgType::String:
            if (!value.is_string())
                return argument_error(command.name, arg.key, "expected a string, got " + std::string(type_name(value)));
            break;
        }
    }
    return std::nullopt;
}

}

const std::vector<Command>& command_table()
{
    using namespace commands;
    static const std::vector<Command> table {
        { "get_device_id", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return get_device_id(os); } },
        { "has_user_token", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return has_user_token(os); } },
        { "read_user_token", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return read_user_token(os); } },
        { "write_user_token", { { "token", ArgType::String } },
            [](platform::Os& os, const commands::FileGrants&, const Json& a) { return write_user_token(os, string_arg(a, "token")); } },
        { "clear_user_token", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return clear_user_token(os); } },
        { "has_machine_token", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return has_machine_token(os); } },
        { "write_machine_token", { { "token", ArgType::String } },
            [](platform::Os& os, const commands::FileGrants&, const Json& a) { return write_machine_token(os, string_arg(a, "token")); } },
        // The page calls the locator by this older spelling; it stays as the wire name.
        { "find_demon_binary", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return find_daemon_binary(os); } },
        { "start_watchdog", { { "binaryPath", ArgType::String } },
            [](platform::Os& os, const commands::FileGrants&, const Json& a) { return start_watchdog(os, string_arg(a, "binaryPath")); } },
        { "stop_watchdog", {}, [](platform::Os& os, const commands::FileGrants&, const Json&) { return stop_watchdog(os); } },
        { "check_watchdog_running", {},
            [](platform::Os& os, const commands::FileGrants&, const Json&) { return check_watchdog_running(os); } },
        { "read_file_as_base64", { { "path", ArgType::String } },
            [](platform::Os& os, const FileGrants& grants, const Json& a) {
                return read_file_as_base64(os, grants, string_arg(a, "path"));
            } },
        { "read_file_as_text", { { "path", ArgType::String } },
            [](platform::Os& os, const FileGrants& grants, const Json& a) {
                return read_file_as_text(os, grants, string_arg(a, "path"));
            } },
        { "write_text_file", { { "path", ArgType::String }, { "text", ArgType::String } },
            [](platform::Os& os, const FileGrants& grants, const Json& a) {
                return write_text_file(os, grants, string_arg(a, "path"), string_arg(a, "text"));
            } },
    };
    return table;
}

std::string unknown_command_error(std::string_view name) { return "Unknown command `" + std::string(name) + "`"; }

namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Printable ASCII other than the quote and the backslash goes into a JSON string as it is, and
// each such byte is a whole character in any UTF-8 text.
constexpr bool needs_no_escape(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Whether eight bytes at once all need no escape, tested on the word as a whole: a 20 MB
// attachment's Base64 is scanned a byte at a time far more slowly than it is copied.
bool all_need_no_escape(std::uint64_t word)
{
    constexpr std::uint64_t k_ones = 0x0101010101010101;
    constexpr std::uint64_t k_highs = 0x8080808080808080;
    // A byte of `v` is zero exactly when this sets its high bit (for whether any is, at least).
    auto any_zero = [](std::uint64_t v) { return (v - k_ones) & ~v & k_highs; };
    const std::uint64_t below_space = (word - k_ones * 0x20) & ~word & k_highs;
    const std::uint64_t not_ascii = word & k_highs;
    return (below_space | not_ascii | any_zero(word ^ (k_ones * 0x7f)) | any_zero(word ^ (k_ones * '"')) | any_zero(word ^ (k_ones * '\\')))
        == 0;
}

std::size_t end_of_plain_run(std::string_view text, std::size_t at)
{
    for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        if (!all_need_no_escape(word))
            break;
    }
    while (at < text.size() && needs_no_escape(text[at]))
        ++at;
    return at;
}

void write_string(std::string& out, std::string_view text)
{
    // Room for the string and a little more of what follows it, so that a long string is copied
    // once: letting the buffer grow by itself would copy it again for the closing quote or the
    // next field. Spare room that is never written costs next to nothing.
    if (out.capacity() - out.size() < text.size() + 2)
        out.reserve(out.size() + text.size() + text.size() / 8 + 64);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t plain_end = end_of_plain_run(text, at);
        out.append(text.substr(at, plain_end - at));
        // The bytes up to the next plain one go through nlohmann's escaping and UTF-8
        // replacement. Cutting there changes nothing: a plain ASCII byte always starts a new
        // character, and the library ends an unfinished sequence before it just as it does at
        // the end of a string.
        std::size_t other_end = plain_end;
        while (other_end < text.size() && !needs_no_escape(text[other_end]))
            ++other_end;
        if (other_end > plain_end) {
            const std::string escaped = dump(Json(std::string(text.substr(plain_end, other_end - plain_end))));
            out.append(escaped, 1, escaped.size() - 2);
        }
        at = other_end;
    }
    out += '"';
}

void write_value(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string: return write_string(out, value.get_ref<const std::string&>());
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto field = value.begin(); field != value.end(); ++field) {
            if (!first)
                out += ',';
            first = false;
            write_string(out, field.key());
            out += ':';
            write_value(out, field.value());
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first)
                out += ',';
            first = false;
            write_value(out, item);
        }
        out += ']';
        return;
    }
    default: out += dump(value); return;
    }
}

}

std::string serialise(const Json& value)
{
    std::string out;
    write_value(out, value);
    return out;
}

namespace {

// A command body must never take the process down or leave a call unanswered, so anything it
// throws, now or in its work, becomes the call's rejection.
template <typename Run> Outcome guarded(std::string_view name, Run&& run)
{
    try {
        return run();
    } catch (const std::exception& error) {
        return std::unexpected("Failed to run " + std::string(name) + ": " + error.what());
    } catch (...) {
        return std::unexpected("Failed to run " + std::string(name));
    }
}

Outcome serialised(const commands::Result& result)
{
    if (!result)
        return std::unexpected(result.error());
    return serialise(*result);
}

}

std::optional<Reply> Dispatcher::call(std::string_view name, const Json& args) const
{
    const auto command = std::ranges::find(m_table, name, &Command::name);
    if (command == m_table.end())
        return std::nullopt;
    if (auto problem = check_args(*command, args))
        return Reply(std::unexpected(*problem));
    std::optional<commands::Work> work;
    Outcome now = guarded(name, [&]() -> Outcome {
        auto answer = command->body(m_os, m_grants, args);
        if (auto* result = std::get_if<commands::Result>(&answer))
            return serialised(*result);
        work = std::move(std::get<commands::Work>(answer));
        return std::string();
    });
    if (!work)
        return Reply(std::move(now));
    // The result is serialised on the worker too: a 20 MB attachment's JSON text takes longer
    // to write than to read.
    return Reply(
        DeferredWork([name = std::string(name), work = std::move(*work)]() { return guarded(name, [&] { return serialised(work()); }); }));
}

std::optional<Outcome> Dispatcher::dispatch(std::string_view name, const Json& args) const
{
    auto reply = call(name, args);
    if (!reply)
        return std::nullopt;
    if (auto* work = std::get_if<DeferredWork>(&*reply))
        return (*work)();
    return std::get<Outcome>(std::move(*reply));
}

}
