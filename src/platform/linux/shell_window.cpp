// The frameless window: its look, its close sequence (the page may finish its work first) and
// the moves the page's own title bar starts.

#include <cstdio>

#include "platform/linux/linux_shell.h"

namespace velkari::platform {

namespace {

constexpr unsigned char k_window_icon[] = {
#include "assets/window_icon.inc"
};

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

}

void LinuxShell::build_window()
{
    const app::WindowConfig& config = m_context->config.window;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK reads C strings, and a view need not end in a NUL, so each gets a terminated copy.
    gtk_widget_set_name(m_window, std::string(config.label).c_str());
    gtk_window_set_title(GTK_WINDOW(m_window), std::string(config.title).c_str());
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
    const glib::Object<GdkPixbuf> icon(
        gdk_pixbuf_new_from_data(k_window_icon, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(m_window), icon.get());
    g_signal_connect(m_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The window manager's close (and its title bar's) lets the page finish first, like the
    // page's own close button.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<LinuxShell*>(self)->request_close();
        return TRUE;
    }),
        this);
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
    m_close_timer.replace(g_timeout_add(
        k_before_close_limit_ms,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<LinuxShell*>(self);
            shell->m_close_timer.fired();
            std::fprintf(stderr, "velkari: the page did not finish closing within %u ms; closing anyway\n", k_before_close_limit_ms);
            shell->finish_close();
            return G_SOURCE_REMOVE;
        },
        this));
    webkit_web_view_call_async_javascript_function(
        m_view, k_before_close_script, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer self) {
            // A page that failed to answer has nothing more to finish either.
            glib::Error error;
            const glib::Object<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, glib::out(error)));
            static_cast<LinuxShell*>(self)->finish_close();
        },
        this);
}

void LinuxShell::finish_close()
{
    if (m_closing == Closing::Done)
        return;
    m_closing = Closing::Done;
    m_close_timer.cancel();
    // Destroying the window ends the loop (its "destroy" handler).
    gtk_widget_destroy(m_window);
}

}
