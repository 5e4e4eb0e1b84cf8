// The web view: its context (sandbox, scheme, notifications, automation), the scripts every
// page gets before its own, its settings, and the policies that keep it to the app's origin:
// which navigations and frames load, and which permissions the page has.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_scripts.h"
#include "app/rules.h"
#include "platform/linux/bridge_world.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/sandbox.h"

namespace velkari::platform {

namespace {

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

// Switches on one of WebKit's named features; one this WebKit does not know is left alone.
void enable_feature(WebKitSettings* settings, std::string_view identifier)
{
    const glib::Owned<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (identifier == webkit_feature_get_identifier(feature))
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
}

// A script for the top frame, in the page's world or, given a name, in that script world.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world = nullptr)
{
    const glib::Owned<WebKitUserScript, webkit_user_script_unref> script(world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(
                  source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

using SecurityOrigin = glib::Owned<WebKitSecurityOrigin, webkit_security_origin_unref>;
using List = glib::Owned<GList, g_list_free>;

}

void LinuxShell::build_view()
{
    const app::AppConfig& config = m_context->config;
    const bool automation = config.automation == app::Automation::On;

    m_web_context.reset(webkit_web_context_new());
    WebKitWebContext* web_context = m_web_context.get();
    mark("web-context");
    // Asking for the service's address starts WebKit's network process now, beside the rest of
    // start-up, rather than when the page first loads; the page's first request to the service
    // then also finds its address resolved.
    if (const glib::Owned<GUri, g_uri_unref> service { g_uri_parse(m_context->service_origin.c_str(), G_URI_FLAGS_NONE, nullptr) };
        service && g_uri_get_host(service.get()))
        webkit_web_context_prefetch_dns(web_context, g_uri_get_host(service.get()));
    // WebKit emits this right before it launches a web process.
    if (config.bench_report)
        g_signal_connect(web_context, "initialize-web-extensions",
            G_CALLBACK(+[](WebKitWebContext*, gpointer self) { static_cast<LinuxShell*>(self)->mark("web-process-launch"); }), this);
    // The page renders model output, relay events and stored messages, so its process must not
    // run with the user's full rights next to their tokens and project folders. WebKit's
    // bubblewrap sandbox gives it namespaces of its own, and it must be switched on before any
    // web process exists. The embedded assets are served from this process, so the sandbox
    // needs no extra folders.
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);
    // Notifications are allowed for the app's own origin from the start, so the page needs no
    // prompt and no user gesture; every other origin stays without them.
    g_signal_connect(web_context, "initialize-notification-permissions", G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
        const std::string origin(static_cast<LinuxShell*>(self)->m_context->config.app_origin);
        const SecurityOrigin allowed_origin(webkit_security_origin_new_for_uri(origin.c_str()));
        const List allowed(g_list_append(nullptr, allowed_origin.get()));
        webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
    }),
        this);
    webkit_web_context_register_uri_scheme(
        web_context, "velkari", +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<LinuxShell*>(self)->serve(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velkari");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velkari");

    // WebKitWebDriver starts the binary with WEBKIT_INSPECTOR_SERVER set; only then is the view
    // handed to an automation session, so a test build started by hand behaves like any other.
    const bool driven = automation && g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                    return static_cast<LinuxShell*>(self)->m_view;
                }),
                    self);
            }),
            this);
    }

    m_content.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* content = m_content.get();
    g_signal_connect(content, "script-message-with-reply-received::velkari",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
            static_cast<LinuxShell*>(self)->on_message(message, reply);
            return TRUE;
        }),
        this);
    // Only the top frame can reach the handler (bridge_world.h), so every message is the main
    // frame's.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velkari", k_bridge_world);

    add_script(content, std::string(app::bridge_world_script()), k_bridge_world);
    add_script(content, std::string(app::bridge_page_script()));
    add_script(content, app::config_script(m_context->service_origin));
    add_script(content, app::link_rule_script(app::PageChannel::ScriptHandler));
    if (config.bench_report) {
        g_signal_connect(content, "script-message-received::velkariBench",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                const glib::Text text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
                std::printf("velkari-bench first-frame-epoch-ms=%s\n", text ? text.get() : "");
                std::fflush(stdout);
            }),
            nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "velkariBench");
        add_script(content, k_bench_script);
        // The footprint bench drives the page through a script of its own (opening a long
        // conversation, sending many turns), and reports through the same handler. Bench builds
        // only: the product never runs a script named by its environment.
        if (const char* path = std::getenv("VELKARI_BENCH_SCRIPT")) {
            std::ifstream file(path, std::ios::binary);
            if (!file)
                std::fprintf(stderr, "velkari-bench: cannot read %s\n", path);
            const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (!source.empty())
                add_script(content, source);
        }
    }

    const glib::Object<WebKitSettings> settings(webkit_settings_new());
    // The UI draws text and simple shapes; without GPU compositing WebKit needs about a quarter
    // less memory and starts faster, and nothing on the page animates heavily. A view driven by
    // WebDriver keeps the default, because WebKit's automation screenshot never completes
    // without compositing.
    if (!driven)
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The bench compares the policies on the same build; the product never reads this.
    if (config.bench_report)
        if (const char* policy = std::getenv("VELKARI_BENCH_ACCELERATION")) {
            const std::string_view name(policy);
            if (name == "never")
                webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
            else if (name == "on-demand")
                webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
            else if (name == "always")
                webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
            else
                std::fprintf(stderr, "velkari-bench: unknown VELKARI_BENCH_ACCELERATION %s\n", policy);
        }
    // The bench reads where a frame's time goes from WebKit's own timeline, through its inspector.
    const bool inspected = config.bench_report && std::getenv("VELKARI_BENCH_INSPECT") != nullptr;
    webkit_settings_set_enable_developer_extras(settings.get(), automation || inspected || config.ui_source == app::UiSource::DevServer);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // Dictation records from the microphone with the media recorder.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    enable_feature(settings.get(), "MediaRecorder");
    // Test builds record from WebKit's simulated microphone, so that dictation can be tested
    // on machines without a sound card; the product uses the real devices only.
    if (automation)
        webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);

    // The view is a floating widget; the window takes it over when the view is added to it.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings",
        settings.get(), "is-controlled-by-automation", driven, nullptr));
    // The view paints the page's colour until the page paints, not WebKit's white.
    paint_background(m_context->background);
    mark("web-view");
    connect_view_signals();
    connect_drag_drop();
}

void LinuxShell::connect_view_signals()
{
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
        auto* shell = static_cast<LinuxShell*>(self);
        if (event == WEBKIT_LOAD_STARTED)
            shell->mark("load-started");
        if (event == WEBKIT_LOAD_FINISHED)
            shell->mark("load-finished");
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        shell->mark("load-committed");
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
    // The last press is what a window move the page asks for starts from (start_drag).
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        auto* shell = static_cast<LinuxShell*>(self);
        shell->m_press.button = event->button;
        shell->m_press.x_root = event->x_root;
        shell->m_press.y_root = event->y_root;
        shell->m_press.time = event->time;
        return FALSE;
    }),
        this);
}

void LinuxShell::connect_drag_drop()
{
    // WebKit keeps handling the drag for the page; these handlers run first and only report it.
    // Paths arrive with the data WebKit asks for when the drag enters.
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) -> gboolean {
        auto* shell = static_cast<LinuxShell*>(self);
        if (auto event = shell->m_drag.motion())
            shell->deliver(*event);
        return FALSE;
    }),
        this);
    g_signal_connect(m_view, "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self) {
            const glib::Strings uris(gtk_selection_data_get_uris(data));
            if (!uris)
                return;
            std::vector<std::string> paths;
            for (gchar** uri = uris.get(); *uri; ++uri) {
                if (const glib::Text path { g_filename_from_uri(*uri, nullptr, nullptr) })
                    paths.emplace_back(path.get());
            }
            static_cast<LinuxShell*>(self)->m_drag.paths(std::move(paths));
        }),
        this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
        auto* shell = static_cast<LinuxShell*>(self);
        shell->m_drag.leave();
        // GTK sends leave right before drop; the leave counts only if no drop follows.
        shell->m_leave_timer.replace(g_timeout_add(
            80,
            +[](gpointer self) -> gboolean {
                auto* shell = static_cast<LinuxShell*>(self);
                shell->m_leave_timer.fired();
                if (auto event = shell->m_drag.settle())
                    shell->deliver(*event);
                return G_SOURCE_REMOVE;
            },
            shell));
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

void LinuxShell::deliver(const app::DragDropEvent& event)
{
    // Dropped files are the user's choice, so the page may read them. The paths a drag shows
    // while it hovers are not: the user may still take it elsewhere.
    if (event.type == app::DragDropType::Drop && m_context->grant_file) {
        for (const auto& path : event.paths)
            m_context->grant_file(path);
    }
    const std::string script = app::drag_drop_script(event);
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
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
    // A new window the page asks for by itself (a script, no click) opens nothing: a page
    // running model output must not be able to launch the browser at an address of its choosing.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        kind = webkit_navigation_action_is_user_gesture(action) ? app::NavigationKind::NewWindowByUser : app::NavigationKind::NewWindow;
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
    const glib::Text text(origin ? webkit_security_origin_to_string(origin) : nullptr);
    const bool granted
        = text && app::permission_granted(webkit_permission_state_query_get_name(query), text.get(), m_context->config.app_origin);
    webkit_permission_state_query_finish(query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

}
