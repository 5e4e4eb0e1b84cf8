// The GTK 3 + WebKitGTK 4.1 shell: the frameless window, the velkari:// scheme that serves the
// embedded table, the "velkari" script message handler that carries commands and facilities,
// and the navigation and frame rules that keep the bridge to the app's own page.

#include "platform/shell.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

#include "app/drag_drop.h"
#include "app/rules.h"
#include "assets/assets.h"

namespace velkari::platform {

namespace {

constexpr unsigned char k_window_icon[] = {
#include "assets/window_icon.inc"
};

// Hands links with target "_blank" to the system's default handler instead of the web view.
// Only the first enclosing link of the clicked element counts.
constexpr const char* k_link_rule_script = R"js((() => {
  const install = () => document.body.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link) return;
    const url = link.href;
    if (!url || link.target !== "_blank") return;
    if (!["http://", "https://", "mailto:", "tel:"].some((prefix) => url.startsWith(prefix))) return;
    event.preventDefault();
    window.webkit.messageHandlers.velkari.postMessage({ facility: "open_url", args: { url } }).catch(() => {});
  });
  if (document.readyState === "interactive" || document.readyState === "complete") install();
  else document.addEventListener("DOMContentLoaded", install, { once: true });
})();)js";

// Bench builds only: reports the first animation frame after the UI mounted into #root, as
// wall-clock milliseconds, so the bench script can subtract the moment it started the process.
constexpr const char* k_bench_script = R"js((() => {
  const report = () => requestAnimationFrame(() =>
    window.webkit.messageHandlers.velkariBench.postMessage(String(Date.now())));
  const watch = () => {
    const root = document.getElementById("root");
    if (!root) return;
    if (root.childElementCount > 0) { report(); return; }
    const observer = new MutationObserver(() => {
      if (root.childElementCount > 0) { observer.disconnect(); report(); }
    });
    observer.observe(root, { childList: true });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, { once: true });
  else watch();
})();)js";

// Told to the page when the user closes the window, before the application ends. A listener
// that has something to finish (stopping the daemon the user chose not to keep) passes a
// promise to waitUntil while the event is dispatched; the host waits for all of them to
// settle, or for k_before_close_limit_ms, whichever comes first.
constexpr const char* k_before_close_script = R"js(
let dispatching = true;
const waits = [];
const detail = Object.freeze({
  waitUntil(promise) {
    if (!dispatching) throw new Error("waitUntil must be called while velkari:before-close is dispatched");
    waits.push(Promise.resolve(promise));
  },
});
window.dispatchEvent(new CustomEvent("velkari:before-close", { detail }));
dispatching = false;
await Promise.allSettled(waits);
return true;)js";

// Long enough for a listener's bridge calls and a little page work; a listener that never
// settles must not keep a closed window's process alive. A command the host runs holds the
// loop until it ends, so a daemon stop that has begun is never cut short by this limit.
constexpr guint k_before_close_limit_ms = 3000;

std::string config_script(const std::string& service_origin)
{
    app::Json config = app::Json::object();
    config["serviceOrigin"] = service_origin;
    return "window.__VELKARI_CONFIG__ = Object.freeze(" + app::serialise(config) + ");";
}

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using OwnedText = std::unique_ptr<char, GFreeDeleter>;

// Switches on one of WebKit's named features; one this WebKit does not know is left alone.
void enable_feature(WebKitSettings* settings, std::string_view identifier)
{
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature))
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

// The programs WebKit's web-process sandbox is made of, with the package that brings each.
struct SandboxTool {
    const char* program;
    const char* package;
};
constexpr SandboxTool k_sandbox_tools[] = { { "bwrap", "bubblewrap" }, { "xdg-dbus-proxy", "xdg-dbus-proxy" } };

// Names the sandbox's programs that cannot be found, so that start-up can refuse to go on with
// a message that says what to install. WebKit runs them from the folder it was built with,
// which is /usr/bin on the distributions it comes from; a build configured otherwise finds them
// on PATH. Without them WebKit would abort on its first web process instead of saying why.
std::optional<std::string> missing_sandbox_tools()
{
    std::string missing;
    for (const SandboxTool& tool : k_sandbox_tools) {
        const std::string standard = std::string("/usr/bin/") + tool.program;
        OwnedText on_path(g_find_program_in_path(tool.program));
        if (access(standard.c_str(), X_OK) == 0 || on_path)
            continue;
        missing += (missing.empty() ? "" : ", ") + std::string(tool.program) + " (package " + tool.package + ")";
    }
    if (missing.empty())
        return std::nullopt;
    return "the web content sandbox cannot start: " + missing + " not found";
}

// Asks bubblewrap to make the namespaces WebKit's sandbox needs, the way WebKit itself tests
// a container, and returns what it said when it could not. Run only after the web process
// failed to start, to tell the user why.
std::string sandbox_probe()
{
    const char* argv[]
        = { "bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all", "--die-with-parent", "true", nullptr };
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    std::string said;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr, &err, &status, &error)) {
        said = error->message;
        g_error_free(error);
    } else if (!g_spawn_check_wait_status(status, nullptr)) {
        said = err ? g_strstrip(err) : "";
        if (said.empty())
            said = "bwrap failed";
    }
    g_free(err);
    return said;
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

class LinuxShell final : public Shell {
public:
    void register_facility(app::FacilityGroup group) override { m_groups.push_back(group); }
    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    std::expected<void, std::string> run(const ShellContext& context) override;

private:
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
    };

    void build_window();
    void build_view();
    void answer(PendingReply pending, const app::Outcome& outcome);
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void run_facility(const app::FacilityRequest& request, PendingReply pending);
    std::optional<std::string> open_url(const std::string& url);
    void open_dialog(const app::OpenDialogOptions& options, PendingReply pending);
    void start_drag();
    void serve(WebKitURISchemeRequest* request);
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void deliver(const app::DragDropEvent& event);
    void fail(std::string reason);
    gboolean decide_permission(WebKitPermissionRequest* request);
    gboolean query_permission(WebKitPermissionStateQuery* query);
    void request_close();
    void finish_close();

    const ShellContext* m_context = nullptr;
    std::optional<std::string> m_failure;
    bool m_committed = false;
    enum class Closing { No, AskingPage, Done } m_closing = Closing::No;
    guint m_close_timer = 0;
    std::vector<app::FacilityGroup> m_groups;
    CommandHandler m_handler;
    WebKitWebContext* m_web_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    app::DragTracker m_drag;
    guint m_leave_timer = 0;

    struct Press {
        guint button = 0;
        gdouble x_root = 0;
        gdouble y_root = 0;
        guint32 time = 0;
    } m_press;
};

void LinuxShell::answer(PendingReply pending, const app::Outcome& outcome)
{
    if (outcome) {
        // The page gets the JSON text itself and parses it there. Built into a JS value here,
        // an object would reach the page with its fields in reverse order, and a large result
        // would be parsed in this process only to be taken apart again for the trip.
        // The bytes are lent, not copied: the string is made from them before this call
        // returns, and of the ways to make one this is several times faster on long text
        // than jsc_value_new_string.
        GBytes* text = g_bytes_new_static(outcome->data(), outcome->size());
        JSCValue* value = jsc_value_new_string_from_bytes(pending.js, text);
        g_bytes_unref(text);
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, outcome.error().c_str());
    }
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.js);
}

void LinuxShell::on_message(JSCValue* message, WebKitScriptMessageReply* reply)
{
    PendingReply pending { webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))) };

    // The message carries no frame or origin, so the answer depends on the page the main frame
    // shows; sub-frames of other origins are never allowed to load at all (decide_policy).
    const char* page = webkit_web_view_get_uri(m_view);
    OwnedText text(jsc_value_to_json(message, 0));
    auto route = app::route_message({ .app_origin = m_context->config.app_origin, .facilities = m_groups, .commands = m_handler },
        { .page_url = page ? page : "", .frame = app::Frame::Main }, text ? text.get() : "");
    if (auto* request = std::get_if<app::FacilityRequest>(&route))
        return run_facility(*request, pending);
    answer(pending, std::get<app::Outcome>(route));
}

void LinuxShell::run_facility(const app::FacilityRequest& request, PendingReply pending)
{
    switch (request.kind) {
    case app::FacilityKind::OpenUrl:
        if (auto error = open_url(request.url))
            return answer(pending, std::unexpected(*error));
        return answer(pending, "null");
    case app::FacilityKind::OpenDialog: return open_dialog(request.dialog, pending);
    case app::FacilityKind::WindowMinimize: gtk_window_iconify(GTK_WINDOW(m_window)); return answer(pending, "null");
    case app::FacilityKind::WindowToggleMaximize:
        if (gtk_window_is_maximized(GTK_WINDOW(m_window)))
            gtk_window_unmaximize(GTK_WINDOW(m_window));
        else
            gtk_window_maximize(GTK_WINDOW(m_window));
        return answer(pending, "null");
    case app::FacilityKind::WindowClose:
        // Answer first: closing hides the window and soon destroys the view whose page is
        // waiting for this reply.
        answer(pending, "null");
        request_close();
        return;
    case app::FacilityKind::WindowRequestAttention:
        gtk_window_set_urgency_hint(GTK_WINDOW(m_window), request.attention);
        return answer(pending, "null");
    case app::FacilityKind::WindowStartDrag: start_drag(); return answer(pending, "null");
    }
}

std::optional<std::string> LinuxShell::open_url(const std::string& url)
{
    // An argv, never a shell: the address reaches the launcher as one argument whatever it holds.
    OwnedText launcher(g_find_program_in_path("xdg-open"));
    if (!launcher)
        return "Failed to open " + url + ": xdg-open was not found";
    char* argv[] = { launcher.get(), const_cast<char*>(url.c_str()), nullptr };
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD, GLib detaches the launcher so that no zombie is left behind.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, &error)) {
        std::string text = "Failed to open " + url + ": " + error->message;
        g_error_free(error);
        return text;
    }
    return std::nullopt;
}

void LinuxShell::open_dialog(const app::OpenDialogOptions& options, PendingReply pending)
{
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = options.title ? options.title->c_str() : (options.directory ? "Open Folder" : "Open");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, GTK_WINDOW(m_window), action, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    struct State {
        LinuxShell* shell;
        PendingReply pending;
    };
    auto* state = new State { this, pending };
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<State> state(static_cast<State*>(data));
        app::Json result = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            result = app::Json::array();
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = names; item; item = item->next)
                result.push_back(static_cast<char*>(item->data));
            g_slist_free_full(names, g_free);
        }
        state->shell->answer(state->pending, app::serialise(result));
        g_object_unref(dialog);
    }),
        state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void LinuxShell::start_drag()
{
    // The page asks after its mousedown handler ran, possibly after the button came up again;
    // starting a move then would glue the window to the pointer, so the button must still be down.
    GdkWindow* surface = gtk_widget_get_window(m_window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
    if (!surface || !seat || m_press.button == 0)
        return;
    GdkModifierType mask {};
    gdk_window_get_device_position(surface, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    const guint held = m_press.button == 1 ? GDK_BUTTON1_MASK : m_press.button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
    if (!(mask & held))
        return;
    gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<gint>(m_press.button), static_cast<gint>(m_press.x_root),
        static_cast<gint>(m_press.y_root), m_press.time);
}

void LinuxShell::serve(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto origin = app::origin_of(uri ? uri : "");
    if (!origin || *origin != "velkari://localhost") {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such application origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = assets::serve(path ? path : "", m_context->assets);
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, response.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(response->body.size());
    GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    // The page's own fetch() sees only these headers, not the content type set above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean LinuxShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    const std::string_view app_origin = m_context->config.app_origin;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A frame of another origin could post to the bridge and look exactly like the page, so
        // no frame but the main one may load anything from outside the app's origin.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        auto origin = app::origin_of(uri ? uri : "");
        if (!origin || *origin != app_origin) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    app::NavigationKind kind = app::NavigationKind::Navigate;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        kind = app::NavigationKind::NewWindow;
    else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        kind = app::NavigationKind::LinkClick;

    switch (app::decide_navigation(url, app::Frame::Main, kind, app_origin)) {
    case app::NavigationVerdict::Allow: return FALSE;
    case app::NavigationVerdict::OpenExternally:
        if (auto error = open_url(url))
            std::fprintf(stderr, "velkari: %s\n", error->c_str());
        [[fallthrough]];
    case app::NavigationVerdict::Refuse: webkit_policy_decision_ignore(decision); return TRUE;
    }
    return FALSE;
}

void LinuxShell::deliver(const app::DragDropEvent& event)
{
    const std::string script = app::drag_drop_script(event);
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void LinuxShell::build_view()
{
    const app::AppConfig& config = m_context->config;
    const bool automation = config.automation == app::Automation::On;

    m_web_context = webkit_web_context_new();
    // The page renders model output, relay events and stored messages, so its process must not
    // run with the user's full rights next to their tokens and project folders. WebKit's
    // bubblewrap sandbox gives it namespaces of its own, and it must be switched on before any
    // web process exists. The embedded assets are served from this process, so the sandbox
    // needs no extra folders.
    webkit_web_context_set_sandbox_enabled(m_web_context, TRUE);
    // Notifications are allowed for the app's own origin from the start, so the page needs no
    // prompt and no user gesture; every other origin stays without them.
    g_signal_connect(m_web_context, "initialize-notification-permissions", G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
        const std::string origin(static_cast<LinuxShell*>(self)->m_context->config.app_origin);
        GList* allowed = g_list_append(nullptr, webkit_security_origin_new_for_uri(origin.c_str()));
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    }),
        this);
    webkit_web_context_register_uri_scheme(
        m_web_context, "velkari", +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<LinuxShell*>(self)->serve(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velkari");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velkari");

    // WebKitWebDriver starts the binary with WEBKIT_INSPECTOR_SERVER set; only then is the view
    // handed to an automation session, so a test build started by hand behaves like any other.
    const bool driven = automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                    return static_cast<LinuxShell*>(self)->m_view;
                }),
                    self);
            }),
            this);
    }

    m_content = webkit_user_content_manager_new();
    g_signal_connect(m_content, "script-message-with-reply-received::velkari",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
            static_cast<LinuxShell*>(self)->on_message(message, reply);
            return TRUE;
        }),
        this);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, "velkari", nullptr);

    auto add_script = [this](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        webkit_user_script_unref(script);
    };
    add_script(config_script(m_context->service_origin));
    add_script(k_link_rule_script);
    if (config.bench_report) {
        g_signal_connect(m_content, "script-message-received::velkariBench",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                OwnedText text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                std::printf("velkari-bench first-frame-epoch-ms=%s\n", text ? text.get() : "");
                std::fflush(stdout);
            }),
            nullptr);
        webkit_user_content_manager_register_script_message_handler(m_content, "velkariBench");
        add_script(k_bench_script);
    }

    WebKitSettings* settings = webkit_settings_new();
    // The UI draws text and simple shapes; without GPU compositing WebKit needs about a quarter
    // less memory and starts faster, and nothing on the page animates heavily. A view driven by
    // WebDriver keeps the default, because WebKit's automation screenshot never completes
    // without compositing.
    if (!driven)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, automation || config.ui_source == app::UiSource::DevServer);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Dictation records from the microphone with the media recorder.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    enable_feature(settings, "MediaRecorder");
    // Test builds record from WebKit's simulated microphone, so that dictation can be tested
    // on machines without a sound card; the product uses the real devices only.
    if (automation)
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager", m_content, "settings",
        settings, "is-controlled-by-automation", driven, nullptr));
    g_object_unref(settings);

    g_signal_connect(m_view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
            return static_cast<LinuxShell*>(self)->decide_policy(decision, type);
        }),
        this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
        return static_cast<LinuxShell*>(self)->decide_permission(request);
    }),
        this);
    g_signal_connect(m_view, "query-permission-state", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self) {
        return static_cast<LinuxShell*>(self)->query_permission(query);
    }),
        this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* shell = static_cast<LinuxShell*>(self);
        shell->m_committed = true;
        if (auto reason = unsandboxed_web_process())
            shell->fail(sandbox_failure(*reason));
    }),
        this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
        auto* shell = static_cast<LinuxShell*>(self);
        // A web process that ends before the page ever loaded could not start; with a
        // sandbox that cannot be built, that is the only sign WebKit gives.
        if (shell->m_committed)
            return;
        shell->fail(sandbox_failure("the web content process ended before the page loaded"));
    }),
        this);
    // WebDriver closes its window through the view; the application ends with its one window.
    g_signal_connect_swapped(m_view, "close", G_CALLBACK(gtk_widget_destroy), m_window);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        auto* shell = static_cast<LinuxShell*>(self);
        shell->m_press.button = event->button;
        shell->m_press.x_root = event->x_root;
        shell->m_press.y_root = event->y_root;
        shell->m_press.time = event->time;
        return FALSE;
    }),
        this);

    // Drag and drop: WebKit keeps handling the drag for the page; these handlers run first and
    // only report it. Paths arrive with the data WebKit asks for when the drag enters.
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
        auto* shell = static_cast<LinuxShell*>(self);
        if (auto event = shell->m_drag.motion())
            shell->deliver(*event);
        return FALSE;
    }),
        this);
    g_signal_connect(m_view, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
            gchar** uris = gtk_selection_data_get_uris(data);
            if (!uris)
                return;
            std::vector<std::string> paths;
            for (gchar** uri = uris; *uri; ++uri) {
                if (OwnedText path { g_filename_from_uri(*uri, nullptr, nullptr) })
                    paths.emplace_back(path.get());
            }
            g_strfreev(uris);
            static_cast<LinuxShell*>(self)->m_drag.paths(std::move(paths));
        }),
        this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
        auto* shell = static_cast<LinuxShell*>(self);
        shell->m_drag.leave();
        if (shell->m_leave_timer)
            g_source_remove(shell->m_leave_timer);
        // GTK sends leave right before drop; the leave counts only if no drop follows.
        shell->m_leave_timer = g_timeout_add(
            80,
            +[](gpointer self) -> gboolean {
                auto* shell = static_cast<LinuxShell*>(self);
                shell->m_leave_timer = 0;
                if (auto event = shell->m_drag.settle())
                    shell->deliver(*event);
                return G_SOURCE_REMOVE;
            },
            shell);
    }),
        this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
        auto* shell = static_cast<LinuxShell*>(self);
        if (auto event = shell->m_drag.drop())
            shell->deliver(*event);
        return FALSE;
    }),
        this);
}

gboolean LinuxShell::decide_permission(WebKitPermissionRequest* request)
{
    // A request names no origin, so it is judged by the page the main frame shows; frames of
    // other origins never load (decide_policy).
    app::PermissionKind kind = app::PermissionKind::Other;
    app::CaptureDevices devices;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        kind = app::PermissionKind::Notifications;
    } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        kind = app::PermissionKind::Capture;
        devices = { .audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
            .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
            .display = webkit_user_media_permission_is_for_display_device(media) != FALSE };
    }
    const char* page = webkit_web_view_get_uri(m_view);
    if (app::permission_allowed(kind, devices, page ? page : "", m_context->config.app_origin))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean LinuxShell::query_permission(WebKitPermissionStateQuery* query)
{
    // Answers navigator.permissions.query the way decide_permission would answer a request,
    // so the page can tell a refusal from a question it may ask.
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    OwnedText text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    const bool granted
        = text && app::permission_granted(webkit_permission_state_query_get_name(query), text.get(), m_context->config.app_origin);
    webkit_permission_state_query_finish(query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

void LinuxShell::request_close()
{
    // A second close while the page is still finishing changes nothing; the limit ends it.
    if (m_closing != Closing::No)
        return;
    m_closing = Closing::AskingPage;
    // The window goes at once, so a close never looks frozen while the page finishes.
    gtk_widget_hide(m_window);
    if (!m_committed)
        return finish_close();
    m_close_timer = g_timeout_add(
        k_before_close_limit_ms,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<LinuxShell*>(self);
            shell->m_close_timer = 0;
            std::fprintf(stderr, "velkari: the page did not finish closing within %u ms; closing anyway\n", k_before_close_limit_ms);
            shell->finish_close();
            return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_call_async_javascript_function(
        m_view, k_before_close_script, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
                g_object_unref(value);
            // A page that failed to answer has nothing more to finish either.
            if (error)
                g_error_free(error);
            static_cast<LinuxShell*>(self)->finish_close();
        },
        this);
}

void LinuxShell::finish_close()
{
    if (m_closing == Closing::Done)
        return;
    m_closing = Closing::Done;
    if (m_close_timer) {
        g_source_remove(m_close_timer);
        m_close_timer = 0;
    }
    // Destroying the window ends the loop (its "destroy" handler).
    gtk_widget_destroy(m_window);
}

void LinuxShell::fail(std::string reason)
{
    // The first failure is the one worth telling; ending the loop returns it from run().
    if (m_failure)
        return;
    m_failure = std::move(reason);
    gtk_main_quit();
}

void LinuxShell::build_window()
{
    const app::WindowConfig& config = m_context->config.window;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(m_window, config.label.data());
    gtk_window_set_title(GTK_WINDOW(m_window), config.title.data());
    gtk_window_set_default_size(GTK_WINDOW(m_window), config.width, config.height);
    gtk_window_set_position(GTK_WINDOW(m_window), config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(GTK_WINDOW(m_window), config.resizable);
    if (!config.decorated) {
        // An empty title bar keeps GTK's client-side frame, which gives the window its shadow
        // and resize edges, while the UI draws the only visible title bar.
        GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(empty, -1, 0);
        gtk_window_set_titlebar(GTK_WINDOW(m_window), empty);
    }
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(k_window_icon, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(m_window), icon);
    g_object_unref(icon);
    g_signal_connect(m_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The window manager's close (and its title bar's) lets the page finish first, like the
    // page's own close button.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<LinuxShell*>(self)->request_close();
        return TRUE;
    }),
        this);
}

std::expected<void, std::string> LinuxShell::run(const ShellContext& context)
{
    m_context = &context;
    if (context.config.ui_source == app::UiSource::EmbeddedTable && !assets::resolve("/index.html", context.assets))
        return std::unexpected(std::string("the embedded user interface has no index.html"));
    build_window();
    build_view();
    if (context.config.window.file_drop == false)
        gtk_drag_dest_unset(GTK_WIDGET(m_view));
    // The minimum is the content area's, like the default size: a size request on the view
    // excludes the client-side frame, which window geometry hints would count in.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), context.config.window.min_width, context.config.window.min_height);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    webkit_web_view_load_uri(m_view, context.config.start_url.data());
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    gtk_main();
    if (m_leave_timer)
        g_source_remove(m_leave_timer);
    if (m_close_timer)
        g_source_remove(m_close_timer);
    g_object_unref(m_content);
    g_object_unref(m_web_context);
    if (m_failure)
        return std::unexpected(*m_failure);
    return {};
}

}

std::expected<std::unique_ptr<Shell>, std::string> make_shell(int& argc, char**& argv)
{
    // Checked before anything opens: the page never runs unsandboxed, not even for a moment.
    if (auto missing = missing_sandbox_tools())
        return std::unexpected(*missing);
    g_log_set_writer_func(write_log, nullptr, nullptr);
    if (!gtk_init_check(&argc, &argv))
        return std::unexpected(std::string("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
    return std::make_unique<LinuxShell>();
}

}
