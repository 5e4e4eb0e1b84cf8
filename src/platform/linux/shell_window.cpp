// The frameless window: its look, its close sequence (the page may finish its work first) and
// the moves the page's own title bar starts.

#include <cstdio>
#include <string>

#include "app/page_scripts.h"
#include "platform/linux/linux_shell.h"

namespace velkari::platform {

namespace {

constexpr unsigned char k_window_icon[] = {
#include "assets/window_icon.inc"
};

// The resize band: thin strips along the edges and squares at the corners, which are easier to
// hit than the corner of two strips. Corners come last so that they lie above the strips.
struct ResizeEdge {
    GdkWindowEdge edge;
    GtkAlign halign;
    GtkAlign valign;
    int across; // width of a strip on a vertical edge, or of a corner
    int along; // height of a strip on a horizontal edge, or of a corner
    const char* cursor;
};
constexpr int k_band = 5;
constexpr int k_corner = 14;
constexpr ResizeEdge k_resize_edges[] = {
    { GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, 0, k_band, "n-resize" },
    { GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, 0, k_band, "s-resize" },
    { GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, k_band, 0, "w-resize" },
    { GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, k_band, 0, "e-resize" },
    { GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, k_corner, k_corner, "nw-resize" },
    { GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, k_corner, k_corner, "ne-resize" },
    { GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, k_corner, k_corner, "sw-resize" },
    { GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, k_corner, k_corner, "se-resize" },
};

}

// The window's own style rule carries the page's background colour, so that the window shows it
// from the moment it maps, before the page has painted, instead of a light flash; the web view
// paints the same colour until the page does.
void LinuxShell::paint_background(app::Rgb colour)
{
    m_background = colour;
    // The view is built before the window, so either may not exist yet; each takes the colour
    // as it is built.
    if (m_window && !m_window_style) {
        m_window_style = glib::Object<GtkCssProvider>(gtk_css_provider_new());
        gtk_style_context_add_provider(
            gtk_widget_get_style_context(m_window), GTK_STYLE_PROVIDER(m_window_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (m_window_style) {
        const std::string css = "window { background-color: " + app::format_background(colour) + "; }";
        gtk_css_provider_load_from_data(m_window_style.get(), css.c_str(), -1, nullptr);
    }
    if (m_view) {
        const GdkRGBA rgba { .red = colour.red / 255.0, .green = colour.green / 255.0, .blue = colour.blue / 255.0, .alpha = 1.0 };
        webkit_web_view_set_background_color(m_view, &rgba);
    }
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
    // Without decorations GTK draws no frame of its own and asks the window manager for none:
    // a client-side frame, even with an empty title bar, paints the theme's title-bar strip and
    // border around the page, which draws the only title bar itself. The resize edges that
    // frame gave are the invisible band below.
    gtk_window_set_decorated(GTK_WINDOW(m_window), config.decorated);
    paint_background(m_background);
    // Bench builds tell when the window first shows the app's colours.
    if (m_context->config.bench_report) {
        g_signal_connect_after(m_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
            auto* shell = static_cast<LinuxShell*>(self);
            if (!shell->m_window_drawn) {
                shell->m_window_drawn = true;
                shell->mark("window-drawn");
            }
            return FALSE;
        }),
            this);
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

void LinuxShell::frame_view()
{
    const app::WindowConfig& config = m_context->config.window;
    if (config.decorated || !config.resizable) {
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        return;
    }
    // The page fills the window, and a thin band of input-only areas lies over its edges: a
    // press there resizes the window instead of reaching the page, and nothing is drawn, so the
    // band shows the page underneath.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_view));
    for (const ResizeEdge& edge : k_resize_edges) {
        GtkWidget* area = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(area), FALSE);
        gtk_widget_set_halign(area, edge.halign);
        gtk_widget_set_valign(area, edge.valign);
        gtk_widget_set_size_request(
            area, edge.halign == GTK_ALIGN_FILL ? -1 : edge.across, edge.valign == GTK_ALIGN_FILL ? -1 : edge.along);
        gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK);
        g_object_set_data(G_OBJECT(area), "velkari-edge", const_cast<ResizeEdge*>(&edge));
        g_signal_connect(area, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
            // The overlay gives each of its children a window of the child's own size, so the
            // cursor set there shows over exactly this part of the band.
            const auto* edge = static_cast<const ResizeEdge*>(g_object_get_data(G_OBJECT(widget), "velkari-edge"));
            const glib::Object<GdkCursor> cursor(gdk_cursor_new_from_name(gtk_widget_get_display(widget), edge->cursor));
            gdk_window_set_cursor(gtk_widget_get_window(widget), cursor.get());
        }),
            nullptr);
        g_signal_connect(area, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer window) -> gboolean {
            if (event->type != GDK_BUTTON_PRESS || event->button != 1)
                return TRUE;
            const auto* edge = static_cast<const ResizeEdge*>(g_object_get_data(G_OBJECT(widget), "velkari-edge"));
            gtk_window_begin_resize_drag(GTK_WINDOW(window), edge->edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }),
            m_window);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
        m_resize_band.push_back(area);
    }
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    // A maximised, tiled or full-screen window has no edge to pull: the band goes, so that the
    // page's own controls reach into the corners (the close button above all).
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
        constexpr auto fixed
            = static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);
        const bool show = (event->new_window_state & fixed) == 0;
        for (GtkWidget* area : static_cast<LinuxShell*>(self)->m_resize_band)
            gtk_widget_set_visible(area, show);
        return FALSE;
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
        app::k_before_close_limit_ms,
        +[](gpointer self) -> gboolean {
            auto* shell = static_cast<LinuxShell*>(self);
            shell->m_close_timer.fired();
            std::fprintf(stderr, "velkari: the page did not finish closing within %u ms; closing anyway\n", app::k_before_close_limit_ms);
            shell->finish_close();
            return G_SOURCE_REMOVE;
        },
        this));
    // The script is the body of an async function: its completion says the page has finished.
    const std::string script = app::before_close_script(app::PageChannel::ScriptHandler);
    webkit_web_view_call_async_javascript_function(
        m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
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
