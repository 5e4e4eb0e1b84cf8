#pragma once

// The demo agent's tools. Every path a tool touches is resolved inside the session's project
// folder first; a path that leaves it (through "..", an absolute path elsewhere or a symbolic
// link) is refused before anything is read or written.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkari::daemon {

namespace fs = std::filesystem;

// Paths travel as UTF-8 in every relay message. A path built from a narrow std::string is
// decoded in the C library's code page on Windows, which turns "José" into mojibake and makes
// the folder "not found", so every conversion between text and path goes through char8_t.
inline fs::path path_from_utf8(std::string_view text)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8_of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// Resolves `relative` (relative to the project, or absolute inside it) to a canonical path
// inside `project_root`, which must itself be canonical. The final component need not exist.
std::expected<fs::path, std::string> resolve_in_project(const fs::path& project_root, const std::string& relative);

// The path as the user should read it: relative to the project root.
std::string display_path(const fs::path& project_root, const fs::path& path);

struct ToolOutcome {
    std::string result;
    bool is_error = false;
};

ToolOutcome list_directory(const fs::path& root, const std::string& path);
ToolOutcome read_file(const fs::path& root, const std::string& path);
ToolOutcome glob_files(const fs::path& root, const std::string& pattern, const std::atomic<bool>& cancelled);
ToolOutcome grep_files(const fs::path& root, const std::string& needle, const std::string& path, const std::atomic<bool>& cancelled);

// The first bytes of a regular file and the size it had when opened.
struct FileHead {
    std::string bytes;
    std::size_t total_size = 0;
};
// Reads at most `limit` bytes of a regular file, never more than its size at opening; nullopt
// when it does not exist. Anything but a regular file (a FIFO, a device) is refused at once.
std::expected<std::optional<FileHead>, std::string> read_file_head(const fs::path& path, std::size_t limit);
// Reads a whole regular file; nullopt when it does not exist. Used for undo snapshots.
std::expected<std::optional<std::string>, std::string> snapshot_file(const fs::path& path);
// Replaces a file's content atomically (a sibling file renamed over it), never following a
// symbolic link at the final component.
std::expected<void, std::string> replace_file(const fs::path& path, const std::string& content);

// The sibling that write_file_atomically writes before it renames it over `target`.
fs::path temporary_sibling(const fs::path& target, std::uint64_t process_id);
// Writes `content` to the temporary sibling, flushes it to disk and renames it over `path`, so
// that a reader (the desktop reading the pid file, an editor holding a project file) sees the
// old content or the new, never a half-written file. A new file gets `mode` on POSIX systems;
// Windows has no such bits. The sibling is removed again when any step fails.
std::expected<void, std::string> write_file_atomically(const fs::path& path, std::string_view content, std::uint32_t mode);

// A unified diff of two texts, with three lines of context, labelled a/<name> and b/<name>.
std::string unified_diff(const std::string& name, const std::string& before, const std::string& after);

// Replaces the first occurrence of `old_text` in `text`.
std::expected<std::string, std::string> apply_edit(const std::string& text, const std::string& old_text, const std::string& new_text);

// Runs `/bin/sh -c command` (on Windows the system folder's `cmd.exe /d /s /c "command"`, its
// output decoded from the console's code page to UTF-8) in `directory` as the leader
// of a new process group (on Windows in a job of its own), with its output (standard output
// and error together) captured. `on_started` receives the group's id, and 0 once it has ended,
// so that a cancellation can kill the whole group with kill_command_group.
struct CommandOutcome {
    std::string output;
    int exit_code = -1;
    bool killed = false;
    bool output_cut = false;
};
std::expected<CommandOutcome, std::string> run_command(
    const fs::path& directory, const std::string& command, const std::function<void(int)>& on_started, const std::atomic<bool>& cancelled);

// Kills every process of a command that run_command reported as started.
void kill_command_group(int group);

// Whether `subject` matches the shell pattern; with `whole_path`, '*' and '?' never match '/'.
bool matches_pattern(const std::string& pattern, const std::string& subject, bool whole_path);

}
