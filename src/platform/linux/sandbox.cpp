#include "platform/linux/sandbox.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/linux/glib_owned.h"

namespace velkari::platform {

namespace {

// The programs WebKit's web-process sandbox is made of, with the package that brings each.
struct SandboxTool {
    const char* program;
    const char* package;
};
constexpr SandboxTool k_sandbox_tools[] = { { "bwrap", "bubblewrap" }, { "xdg-dbus-proxy", "xdg-dbus-proxy" } };
// Asks bubblewrap to make the namespaces WebKit's sandbox needs, the way WebKit itself tests
// a container, and returns what it said when it could not. Run only after the web process
// failed to start, to tell the user why.
std::string sandbox_probe()
{
    const char* argv[]
        = { "bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all", "--die-with-parent", "true", nullptr };
    glib::Text err;
    gint status = 0;
    glib::Error error;
    std::string said;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr, glib::out(err), &status,
            glib::out(error))) {
        said = error->message;
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        said = err ? g_strstrip(err.get()) : "";
        if (said.empty())
            said = "bwrap failed";
    }
    return said;
}

std::string read_link(const std::string& path)
{
    std::error_code error;
    auto target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// The processes below this one whose name is the web content process's. Read from /proc
// because WebKit does not tell its clients the pid, and the sandbox puts bubblewrap in between.
std::vector<pid_t> web_processes()
{
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name is in parentheses and may itself hold spaces or parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
            continue;
        const pid_t pid = std::stoi(name);
        names[pid] = line.substr(open + 1, close - open - 1);
        parents[pid] = static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
    }
    std::set<pid_t> tree { getpid() };
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.contains(parent) && tree.insert(pid).second)
                grew = true;
        }
    }
    std::vector<pid_t> found;
    for (pid_t pid : tree) {
        // The kernel keeps the first 15 bytes of the name.
        if (names[pid] == "WebKitWebProces")
            found.push_back(pid);
    }
    return found;
}

}

// WebKit runs the sandbox's programs from the folder it was built with, which is /usr/bin on the
// distributions it comes from; a build configured otherwise finds them on PATH. Without them
// WebKit would abort on its first web process instead of saying why.
std::optional<std::string> missing_sandbox_tools()
{
    std::string missing;
    for (const SandboxTool& tool : k_sandbox_tools) {
        const std::string standard = std::string("/usr/bin/") + tool.program;
        const glib::Text on_path(g_find_program_in_path(tool.program));
        if (access(standard.c_str(), X_OK) == 0 || on_path)
            continue;
        missing += (missing.empty() ? "" : ", ") + std::string(tool.program) + " (package " + tool.package + ")";
    }
    if (missing.empty())
        return std::nullopt;
    return "the web content sandbox cannot start: " + missing + " not found";
}

// The start-up failure for a web process that could not start in its sandbox, with what
// bubblewrap itself says about this machine when it cannot build one.
std::string sandbox_failure(const std::string& what)
{
    const std::string probe = sandbox_probe();
    if (probe.empty())
        return what;
    return "the web content sandbox cannot start (" + what + "): bubblewrap says \"" + probe + "\"";
}

// WebKit ends the process with a GLib error when it cannot launch a sandboxed helper (the web
// process or its D-Bus proxy), for instance where bubblewrap may not create namespaces. This
// writer turns that abort into the host's own start-up failure, which says what went wrong;
// it has to end the process itself, as nothing returns from such an error.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if (level & G_LOG_LEVEL_ERROR) {
        std::string message;
        for (gsize i = 0; i < count; ++i) {
            if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value)
                message = fields[i].length < 0
                    ? static_cast<const char*>(fields[i].value)
                    : std::string(static_cast<const char*>(fields[i].value), static_cast<size_t>(fields[i].length));
        }
        for (const char* sign : { "dbus-proxy", "bwrap", "spawn a new child process" }) {
            if (message.find(sign) == std::string::npos)
                continue;
            std::fprintf(
                stderr, "Velkari could not run: %s\n", sandbox_failure("WebKit could not launch a sandboxed process: " + message).c_str());
            _exit(1);
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// Confirms that every web content process runs in a mount namespace of its own, and in a user
// namespace of its own unless the host runs as root (bubblewrap then needs none, and the web
// process still loses every capability). WebKit quietly runs the web process without its
// sandbox in containers where bubblewrap fails, so turning the sandbox on is not proof that it
// is there.
std::optional<std::string> unsandboxed_web_process()
{
    const std::string user = read_link("/proc/self/ns/user");
    const std::string mount = read_link("/proc/self/ns/mnt");
    const bool needs_user_namespace = geteuid() != 0;
    const auto found = web_processes();
    if (found.empty())
        return "the web content process was not found below the host, so its sandbox cannot be confirmed";
    for (pid_t pid : found) {
        const std::string base = "/proc/" + std::to_string(pid) + "/ns/";
        const std::string its_user = read_link(base + "user");
        const std::string its_mount = read_link(base + "mnt");
        if (its_user.empty() || its_mount.empty())
            continue; // it ended meanwhile, or is being replaced; the next commit checks again
        if (its_mount == mount || (needs_user_namespace && its_user == user))
            return "the web content process runs outside its sandbox";
    }
    return std::nullopt;
}

}
