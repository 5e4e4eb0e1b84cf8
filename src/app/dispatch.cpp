#include "app/dispatch.h"

#include <algorithm>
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
    for (const ArgSpec& spec : command.args) {
        if (args.is_null() || !args.contains(std::string(spec.key)))
            return argument_error(command.name, spec.key, "missing required key");
        const Json& value = args.at(std::string(spec.key));
        switch (spec.type) {
        case ArgType::String:
            if (!value.is_string())
                return argument_error(command.name, spec.key, "expected a string, got " + std::string(type_name(value)));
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
        { "get_device_id", {}, [](platform::Os& os, const Json&) { return get_device_id(os); } },
        { "has_user_token", {}, [](platform::Os& os, const Json&) { return has_user_token(os); } },
        { "read_user_token", {}, [](platform::Os& os, const Json&) { return read_user_token(os); } },
        { "write_user_token", { { "token", ArgType::String } }, [](platform::Os& os, const Json& a) { return write_user_token(os, string_arg(a, "token")); } },
        { "clear_user_token", {}, [](platform::Os& os, const Json&) { return clear_user_token(os); } },
        { "has_machine_token", {}, [](platform::Os& os, const Json&) { return has_machine_token(os); } },
        { "write_machine_token", { { "token", ArgType::String } }, [](platform::Os& os, const Json& a) { return write_machine_token(os, string_arg(a, "token")); } },
        { "find_demon_binary", {}, [](platform::Os& os, const Json&) { return find_demon_binary(os); } },
        { "start_watchdog", { { "binaryPath", ArgType::String } }, [](platform::Os& os, const Json& a) { return start_watchdog(os, string_arg(a, "binaryPath")); } },
        { "stop_watchdog", {}, [](platform::Os& os, const Json&) { return stop_watchdog(os); } },
        { "check_watchdog_running", {}, [](platform::Os& os, const Json&) { return check_watchdog_running(os); } },
        { "read_file_as_base64", { { "path", ArgType::String } }, [](platform::Os& os, const Json& a) { return read_file_as_base64(os, string_arg(a, "path")); } },
        { "read_file_as_text", { { "path", ArgType::String } }, [](platform::Os& os, const Json& a) { return read_file_as_text(os, string_arg(a, "path")); } },
    };
    return table;
}

std::string unknown_command_error(std::string_view name) { return "Unknown command `" + std::string(name) + "`"; }

std::string serialise(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<Outcome> Dispatcher::dispatch(std::string_view name, const Json& args) const
{
    const auto command = std::ranges::find(m_table, name, &Command::name);
    if (command == m_table.end())
        return std::nullopt;
    if (auto problem = check_args(*command, args))
        return std::unexpected(*problem);
    // A command body must never take the process down or leave a call unanswered, so anything
    // it throws becomes the call's rejection.
    try {
        auto result = command->body(m_os, args);
        if (!result)
            return std::unexpected(result.error());
        return serialise(*result);
    } catch (const std::exception& error) {
        return std::unexpected("Failed to run " + std::string(name) + ": " + error.what());
    } catch (...) {
        return std::unexpected("Failed to run " + std::string(name));
    }
}

}
