#include "tools.h"

#include <algorithm>
#include <fstream>
#include <limits>

// The tools that work through the standard library alone. Reading a file's head, replacing a
// file, matching patterns and running commands differ by system and live in tools_posix.cpp
// and tools_windows.cpp; the build compiles exactly one of the two.

namespace velkari::daemon {

namespace {

// Tool output goes to the desktop in one message; these caps keep that message reasonable.
constexpr std::size_t k_max_read_bytes = 256uz * 1024;
constexpr std::size_t k_max_listed_matches = 200;

bool is_inside(const fs::path& root, const fs::path& path)
{
    auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

bool skipped_directory(const fs::path& path)
{
    const auto name = utf8_of(path.filename());
    return name == ".git" || name == "node_modules";
}

}

std::expected<fs::path, std::string> resolve_in_project(const fs::path& project_root, const std::string& relative)
{
    if (relative.find('\0') != std::string::npos)
        return std::unexpected("Invalid path");
    const fs::path requested = path_from_utf8(relative.empty() ? std::string_view(".") : std::string_view(relative));
    for (const auto& part : requested)
        if (part == "..")
            return std::unexpected("Paths may not contain \"..\": " + relative);

    std::error_code ec;
    const fs::path joined = requested.is_absolute() ? requested : project_root / requested;
    // Symbolic links on the way are followed here, so the check below sees where the path
    // really leads, not how it is spelled.
    fs::path resolved = fs::weakly_canonical(joined, ec);
    if (ec)
        return std::unexpected(ec.message() + ": " + relative);
    if (!is_inside(project_root, resolved))
        return std::unexpected("Path is outside the project folder: " + relative);
    return resolved;
}

std::string display_path(const fs::path& project_root, const fs::path& path)
{
    auto relative = path.lexically_relative(project_root);
    return utf8_of(relative.empty() ? path : relative);
}

ToolOutcome list_directory(const fs::path& root, const std::string& path)
{
    auto resolved = resolve_in_project(root, path);
    if (!resolved)
        return { resolved.error(), true };
    std::error_code ec;
    if (!fs::is_directory(*resolved, ec))
        return { "Not a folder: " + (path.empty() ? std::string(".") : path), true };
    std::vector<std::string> names;
    for (fs::directory_iterator it(*resolved, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = utf8_of(it->path().filename());
        if (it->is_directory(ec) && !it->is_symlink(ec))
            name += "/";
        names.push_back(std::move(name));
    }
    if (ec)
        return { ec.message(), true };
    std::sort(names.begin(), names.end());
    std::string result;
    for (const auto& name : names)
        result += name + "\n";
    return { result.empty() ? "(empty folder)" : result, false };
}

ToolOutcome read_file(const fs::path& root, const std::string& path)
{
    auto resolved = resolve_in_project(root, path);
    if (!resolved)
        return { resolved.error(), true };
    auto content = read_file_head(*resolved, k_max_read_bytes);
    if (!content)
        return { content.error(), true };
    auto& found = *content;
    if (!found)
        return { "File not found: " + path, true };
    auto& [text, total] = *found;
    if (looks_binary(text))
        return { "(binary file, " + std::to_string(total) + " bytes)", false };
    if (total > text.size())
        text += "\n... (" + std::to_string(total - text.size()) + " more bytes not shown)";
    return { text, false };
}

ToolOutcome glob_files(const fs::path& root, const std::string& pattern, const std::atomic<bool>& cancelled)
{
    if (pattern.empty())
        return { "A pattern is needed, for example: glob *.txt", true };
    // A pattern without a slash matches file names anywhere in the tree; with a slash it
    // matches the path relative to the project.
    const bool by_name = pattern.find('/') == std::string::npos;
    std::vector<std::string> matches;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && !cancelled && matches.size() < k_max_listed_matches; it.increment(ec)) {
        if (it->is_directory(ec) && skipped_directory(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string relative = utf8_of(it->path().lexically_relative(root));
        const std::string subject = by_name ? utf8_of(it->path().filename()) : relative;
        if (matches_pattern(pattern, subject, !by_name))
            matches.push_back(relative);
    }
    if (cancelled)
        return { "Cancelled", true };
    std::sort(matches.begin(), matches.end());
    std::string result;
    for (const auto& match : matches)
        result += match + "\n";
    return { result.empty() ? "No files match " + pattern : result, false };
}

ToolOutcome grep_files(const fs::path& root, const std::string& needle, const std::string& path, const std::atomic<bool>& cancelled)
{
    if (needle.empty())
        return { "Text to search for is needed, for example: grep TODO", true };
    auto start = resolve_in_project(root, path);
    if (!start)
        return { start.error(), true };

    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_regular_file(*start, ec)) {
        files.push_back(*start);
    } else {
        fs::recursive_directory_iterator it(*start, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end && !cancelled; it.increment(ec)) {
            if (it->is_directory(ec) && skipped_directory(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec) && !it->is_symlink(ec))
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
    }

    std::string result;
    std::size_t count = 0;
    for (const auto& file : files) {
        if (cancelled)
            return { "Cancelled", true };
        std::ifstream in(file, std::ios::binary);
        std::string line;
        for (int number = 1; std::getline(in, line) && count < k_max_listed_matches; ++number) {
            if (line.find('\0') != std::string::npos)
                break;
            if (line.find(needle) == std::string::npos)
                continue;
            result += display_path(root, file) + ":" + std::to_string(number) + ": " + line + "\n";
            ++count;
        }
    }
    if (count == k_max_listed_matches)
        result += "... (more matches not shown)\n";
    return { result.empty() ? "No matches for " + needle : result, false };
}

std::expected<std::optional<std::string>, std::string> snapshot_file(const fs::path& path)
{
    auto head = read_file_head(path, std::numeric_limits<std::size_t>::max());
    if (!head)
        return std::unexpected(head.error());
    auto& found = *head;
    if (!found)
        return std::optional<std::string> {};
    return std::optional<std::string> { std::move(found->bytes) };
}

fs::path temporary_sibling(const fs::path& target, std::uint64_t process_id)
{
    // Hidden, and named after both the target and the writing process, so that two processes
    // replacing the same file never write into each other's sibling.
    // Appended as paths so that a name outside the narrow code page survives on Windows.
    fs::path name = ".";
    name += target.filename();
    name += ".";
    name += std::to_string(process_id);
    name += ".velkari-tmp";
    return target.parent_path() / name;
}

namespace {

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string hunk_range(std::size_t start, std::size_t count)
{
    // Unified diffs name an empty range by the line before it.
    if (count == 0)
        return std::to_string(start) + ",0";
    if (count == 1)
        return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

}

std::string unified_diff(const std::string& name, const std::string& before, const std::string& after)
{
    const auto a = split_lines(before);
    const auto b = split_lines(after);
    // The demo's edits change one region, so the lines that differ lie between the common
    // beginning and the common end; that region becomes one hunk.
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    if (prefix == a.size() && prefix == b.size())
        return {};

    constexpr std::size_t k_context = 3;
    const std::size_t lead = std::min(prefix, k_context);
    const std::size_t trail = std::min(suffix, k_context);
    const std::size_t a_start = prefix - lead;
    const std::size_t a_count = lead + (a.size() - prefix - suffix) + trail;
    const std::size_t b_count = lead + (b.size() - prefix - suffix) + trail;

    std::string diff = "--- a/" + name + "\n+++ b/" + name + "\n";
    diff += "@@ -" + hunk_range(a_start, a_count) + " +" + hunk_range(a_start, b_count) + " @@\n";
    for (std::size_t i = a_start; i < prefix; ++i)
        diff += " " + a[i] + "\n";
    for (std::size_t i = prefix; i < a.size() - suffix; ++i)
        diff += "-" + a[i] + "\n";
    for (std::size_t i = prefix; i < b.size() - suffix; ++i)
        diff += "+" + b[i] + "\n";
    for (std::size_t i = a.size() - suffix; i < a.size() - suffix + trail; ++i)
        diff += " " + a[i] + "\n";
    return diff;
}

std::expected<std::string, std::string> apply_edit(const std::string& text, const std::string& old_text, const std::string& new_text)
{
    if (old_text.empty())
        return std::unexpected("The text to replace is empty");
    const auto at = text.find(old_text);
    if (at == std::string::npos)
        return std::unexpected("Text not found in the file: " + old_text);
    std::string result = text;
    result.replace(at, old_text.size(), new_text);
    return result;
}

}
