#pragma once

// The command table and its dispatcher. Names match exactly (case-sensitive); every argument is
// checked against the command's schema before its body runs, so a bad call changes nothing.

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/commands.h"
#include "platform/os.h"

namespace velkari::app {

using Json = nlohmann::ordered_json;

// The answer to one call: the serialised JSON result, or the rejection text.
using Outcome = std::expected<std::string, std::string>;

// A call whose answer is not ready at once: the shell runs this on the host's worker thread
// (app/work_queue.h) and sends what it yields back from the window's thread.
using DeferredWork = std::function<Outcome()>;
// The answer now, or the work that yields it.
using Reply = std::variant<Outcome, DeferredWork>;

enum class ArgType { String };

struct ArgSchema {
    std::string_view key;
    ArgType type;
};

struct Command {
    std::string_view name;
    std::vector<ArgSchema> args;
    // Runs with arguments that already match the schema.
    std::function<commands::Answer(platform::Os&, const commands::FileGrants&, const Json& args)> body;
};

// The thirteen host commands.
const std::vector<Command>& command_table();

std::string unknown_command_error(std::string_view name);

class Dispatcher {
public:
    Dispatcher(const std::vector<Command>& table, platform::Os& os, const commands::FileGrants& grants)
        : m_table(table)
        , m_os(os)
        , m_grants(grants)
    {
    }

    // nullopt when no command has this name: the shell then answers the call as unknown.
    // Otherwise the call's one answer, or the work that yields it; no exception leaves this
    // function or the work.
    std::optional<Reply> call(std::string_view name, const Json& args) const;
    // The same, with any work done at once, for callers that have no worker to hand it to.
    std::optional<Outcome> dispatch(std::string_view name, const Json& args) const;

private:
    const std::vector<Command>& m_table;
    platform::Os& m_os;
    const commands::FileGrants& m_grants;
};

// Results keep their fields in the order the command built them; text that is not valid UTF-8
// is replaced rather than failing the whole answer. The text is exactly what nlohmann's own
// dump gives with those settings, only much faster on long strings that need no escaping (a
// 20 MB attachment's Base64), because the page waits for the whole reply.
std::string serialise(const Json& value);

}
