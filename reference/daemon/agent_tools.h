#pragma once

// The demo agent's tools as a table: each tool's name, what the user is asked to allow before
// it runs, and the function that runs it over the project. A new tool is one function and one
// row; the agent streams the start, the permission request and the result the same way for all.

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "tools.h"

namespace velkari::daemon {

// What a tool needs of its session besides its input.
struct ToolContext {
    const fs::path& root;
    const std::atomic<bool>& cancelled;
    // Receives a command's process group while it runs, and 0 once it has ended.
    std::function<void(int)> on_command;
    // Called before a tool changes a file, so that undo can restore it.
    std::function<void(const fs::path&)> before_change;
};

// A tool's result, or nothing when the turn was cancelled while it ran.
using ToolRun = std::optional<ToolOutcome>;

struct Tool {
    std::string_view name;
    // What the user is asked to allow before the tool runs; empty for tools that only read.
    std::string_view permission;
    ToolRun (*run)(ToolContext& context, const nlohmann::ordered_json& input);
};

// The tool of this name. The agent names only its own tools, so an unknown name is a fault in
// the agent and throws.
const Tool& tool_named(std::string_view name);

}
