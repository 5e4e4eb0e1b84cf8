#include "agent_tools.h"

#include <stdexcept>
#include <string>

namespace velkari::daemon {

namespace {

using ordered_json = nlohmann::ordered_json;

std::string text_of(const ordered_json& input, const char* key) { return input.value(key, std::string()); }

ToolRun list_tool(ToolContext& context, const ordered_json& input) { return list_directory(context.root, text_of(input, "path")); }

ToolRun read_tool(ToolContext& context, const ordered_json& input) { return read_file(context.root, text_of(input, "file_path")); }

ToolRun glob_tool(ToolContext& context, const ordered_json& input)
{
    return glob_files(context.root, text_of(input, "pattern"), context.cancelled);
}

ToolRun grep_tool(ToolContext& context, const ordered_json& input)
{
    return grep_files(context.root, text_of(input, "pattern"), text_of(input, "path"), context.cancelled);
}

ToolRun bash_tool(ToolContext& context, const ordered_json& input)
{
    auto ran = run_command(context.root, text_of(input, "command"), context.on_command, context.cancelled);
    if (!ran)
        return ToolOutcome { "Could not run the command: " + ran.error(), true };
    // A command killed because the user stopped the turn has no result to show.
    if (ran->killed && context.cancelled)
        return std::nullopt;
    ToolOutcome outcome;
    outcome.result = "$ " + text_of(input, "command") + "\n" + ran->output;
    if (ran->output_cut)
        outcome.result += "\n... (output cut)";
    if (!outcome.result.ends_with('\n'))
        outcome.result += "\n";
    if (ran->killed)
        outcome.result += "(stopped: the command ran too long)\n";
    outcome.result += "exit code: " + std::to_string(ran->exit_code);
    outcome.is_error = ran->exit_code != 0;
    return outcome;
}

enum class Change { Write, Edit };

// Writing a whole file and editing a part of one differ only in how the new content is made.
ToolOutcome change_file(ToolContext& context, const ordered_json& input, Change change)
{
    auto path = resolve_in_project(context.root, text_of(input, "file_path"));
    if (!path)
        return { path.error(), true };
    auto before = snapshot_file(*path);
    std::expected<std::string, std::string> after = std::unexpected(std::string());
    if (!before)
        after = std::unexpected(before.error());
    else if (change == Change::Write)
        after = text_of(input, "content");
    else if (const auto& current = *before; !current)
        after = std::unexpected("File not found: " + text_of(input, "file_path"));
    else
        after = apply_edit(*current, text_of(input, "old_string"), text_of(input, "new_string"));
    std::error_code ec;
    // A new file may name folders that do not exist yet; they lie inside the project, because
    // the path was resolved there.
    if (after && change == Change::Write)
        fs::create_directories(path->parent_path(), ec);
    if (ec)
        after = std::unexpected(ec.message() + ": " + text_of(input, "file_path"));
    if (!after)
        return { after.error(), true };
    context.before_change(*path);
    if (auto written = replace_file(*path, *after); !written)
        return { written.error(), true };
    if (change == Change::Write)
        return { std::string(before && *before ? "Replaced " : "Created ") + display_path(context.root, *path) + " ("
                + std::to_string(after->size()) + " bytes)",
            false };
    return { unified_diff(display_path(context.root, *path), before->value_or(""), *after), false };
}

ToolRun write_tool(ToolContext& context, const ordered_json& input) { return change_file(context, input, Change::Write); }

ToolRun edit_tool(ToolContext& context, const ordered_json& input) { return change_file(context, input, Change::Edit); }

// Read-only tools run at once; the others wait for the user.
constexpr Tool k_tools[] = {
    { "ls", "", list_tool },
    { "read_file", "", read_tool },
    { "glob", "", glob_tool },
    { "grep", "", grep_tool },
    { "bash", "execute", bash_tool },
    { "write_file", "write", write_tool },
    { "edit_file", "write", edit_tool },
};

}

const Tool& tool_named(std::string_view name)
{
    for (const auto& tool : k_tools)
        if (tool.name == name)
            return tool;
    throw std::logic_error("The demo agent has no tool named " + std::string(name));
}

}
