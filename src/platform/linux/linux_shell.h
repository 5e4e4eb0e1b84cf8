#pragma once

// The GTK 3 + WebKitGTK 4.1 shell, shared by the files that build it up by concern:
//   shell.cpp          start-up, the run loop and failure;
//   shell_window.cpp   the frameless window, its close sequence and window moves;
//   shell_view.cpp     the web view, its settings and page scripts, and the navigation,
//                      frame and permission policies that keep the bridge to the app's page;
//   shell_scheme.cpp   the velkari:// scheme that serves the embedded table;
//   shell_bridge.cpp   the "velkari" script message handler and the facilities it runs;
// The page scripts' text is app/page_scripts, what each facility answers app/facility_runner.
//   sandbox.cpp        the checks that the page runs in WebKit's sandbox.
// Messages are decoded, gated and routed by app/bridge; this shell only converts between the
// web view's values and text.

#include <expected>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

#include "app/answer_store.h"
#include "app/drag_drop.h"
#include "app/facility_runner.h"
#include "app/work_queue.h"
#include "platform/linux/glib_owned.h"
#include "platform/shell.h"

namespace velkari::platform {

class LinuxShell final : public Shell, private app::FacilityHost {
public:
    void register_facility(app::FacilityGroup group) override { m_groups.push_back(group); }
    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    std::expected<void, std::string> run(const ShellContext& context) override;

private:
    // A message from the page that waits for its answer; the answer releases both references.
    struct PendingReply {
        glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
        glib::Object<JSCContext> js;
    };

    // shell.cpp
    void fail(std::string reason);
    void mark(const char* stage) const;

    // shell_window.cpp
    void build_window();
    void frame_view();
    void start_drag() override;
    void request_close();
    void close() override { request_close(); }
    void finish_close();
    void paint_background(app::Rgb colour);

    // shell_view.cpp
    void build_view();
    void connect_view_signals();
    void connect_drag_drop();
    gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean decide_permission(WebKitPermissionRequest* request);
    gboolean query_permission(WebKitPermissionStateQuery* query);
    void deliver(const app::DragDropEvent& event);

    // shell_scheme.cpp
    void serve(WebKitURISchemeRequest* request);
    void serve_answer(WebKitURISchemeRequest* request, std::string text);

    // shell_bridge.cpp
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void answer(PendingReply pending, const app::Outcome& outcome);
    void run_later(app::DeferredWork work, PendingReply pending);
    void answer_large(PendingReply pending, app::Outcome outcome);
    // The facilities (app::FacilityHost), which app::run_facility calls.
    std::optional<std::string> open_url(const std::string& url) override;
    void open_dialog(const app::OpenDialogOptions& options, app::FacilityAnswer answer) override;
    void save_dialog(const app::SaveDialogOptions& options, app::FacilityAnswer answer) override;
    void minimize() override;
    void toggle_maximize() override;
    void request_attention(bool on) override;
    void set_background(app::Rgb colour) override;
    void defer(std::move_only_function<void()> task) override;

    const ShellContext* m_context = nullptr;
    std::optional<std::string> m_failure;
    bool m_committed = false;
    bool m_window_drawn = false; // bench builds report the window's first draw once
    enum class Closing { No, AskingPage, Done } m_closing = Closing::No;
    glib::Source m_close_timer;
    std::vector<app::FacilityGroup> m_groups;
    CommandHandler m_handler;
    // Declared in this order so that the content manager is released before the context.
    glib::Object<WebKitWebContext> m_web_context;
    glib::Object<WebKitUserContentManager> m_content;
    // The window owns itself (GTK toplevels are destroyed, not released) and holds the view.
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    // The page's background colour: the window's own style rule and the view's background, so
    // that the window shows it from the moment it maps and the view until the page paints.
    glib::Object<GtkCssProvider> m_window_style;
    app::Rgb m_background = app::k_default_background;
    // The input-only areas over the page's edges that resize the window (shell_window.cpp).
    std::vector<GtkWidget*> m_resize_band;
    app::DragTracker m_drag;
    glib::Source m_leave_timer;
    // Large answers wait here for the page to fetch them from the scheme (shell_scheme.cpp).
    app::AnswerStore m_answers;
    // Answers for work done off the window's thread come back through the main loop.
    app::WorkQueue m_work { [](std::function<void()> task) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    } };

    struct Press {
        guint button = 0;
        gdouble x_root = 0;
        gdouble y_root = 0;
        guint32 time = 0;
    } m_press;
};

}
