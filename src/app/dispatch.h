#pragma once

// The command table and its dispatcher. Names match exactly (case-sensitive); every argument is
// checked against the command's schema before its body runs, so a bad call changes nothing.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "platform/os.h"

namespace velkari::app {

using Json = nlohmann::ordered_json;

// The answer to one call: the serialised JSON result, or the rejection text.
using Outcome = std::expected<std::string, std::string>;

enum class ArgType { String };

struct ArgSchema {
    std::string_view key;
    ArgType type;
};

struct Command {
    std::string_view name;
    std::vector<ArgSchema> args;
    // Runs with arguments that already match the schema.
    std::function<commands::Result(platform::Os&, const Json& args)> body;
};

// The thirteen host commands.
const std::vector<Command>& command_table();

std::string unknown_command_error(std::string_view name);

class Dispatcher {
public:
    Dispatcher(const std::vector<Command>& table, platform::Os& os)
        : m_table(table)
        , m_os(os)
    {
    }

    // nullopt when no command has this name: the shell then answers the call as unknown.
    // Otherwise the call's one answer; no exception leaves this function.
    std::optional<Outcome> dispatch(std::string_view name, const Json& args) const;

private:
    const std::vector<Command>& m_table;
    platform::Os& m_os;
};

// Results keep their fields in the order the command built them; text that is not valid UTF-8
// is replaced rather than failing the whole answer. The text is exactly what nlohmann's own
// dump gives with those settings, only much faster on long strings that need no escaping (a
// 20 MB attachment's Base64), because the page waits for the whole reply.
std::string serialise(const Json& value);

}
