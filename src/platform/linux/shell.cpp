// The GTK 3 + WebKitGTK 4.1 shell's start-up and run loop. The window, the web view and its
// policies, the scheme handler and the bridge glue each have a file of their own
// (linux_shell.h lists them).

#include "platform/shell.h"

#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>
#include <utility>

#include "assets/assets.h"
#include "platform/linux/linux_shell.h"
#include "platform/linux/os_linux.h"
#include "platform/linux/sandbox.h"

namespace velkari::platform {

std::expected<void, std::string> LinuxShell::run(const ShellContext& context)
{
    m_context = &context;
    if (context.config.ui_source == app::UiSource::EmbeddedTable && !assets::resolve("/index.html", context.assets))
        return std::unexpected(std::string("the embedded user interface has no index.html"));
    mark("gtk-ready");
    // The view comes first and starts loading at once: launching its web process is the longest
    // step of start-up, and it then runs while the window is being built. No callback can reach
    // the window before it exists, as they all run from the main loop started below.
    build_view();
    // A view need not end in a NUL, so WebKit gets a terminated copy.
    webkit_web_view_load_uri(m_view, std::string(context.config.start_url).c_str());
    mark("view-loading");
    build_window();
    mark("window-built");
    // WebDriver closes its window through the view; the application ends with its one window.
    g_signal_connect_swapped(m_view, "close", G_CALLBACK(gtk_widget_destroy), m_window);
    if (context.config.window.file_drop == false)
        gtk_drag_dest_unset(GTK_WIDGET(m_view));
    // The minimum is the page's, like the default size; a size request on the view says so
    // whatever the window around it adds.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), context.config.window.min_width, context.config.window.min_height);
    frame_view();
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    mark("window-shown");
    gtk_main();
    // The timers' callbacks use this shell, and the web processes end with their context; all
    // of it goes before run returns, as the caller may end the process at once.
    m_leave_timer.cancel();
    m_close_timer.cancel();
    // A read that runs is let finish, as it uses the os layer that the caller destroys next.
    m_work.stop();
    m_content.reset();
    m_web_context.reset();
    if (m_failure)
        return std::unexpected(*m_failure);
    return {};
}

void LinuxShell::fail(std::string reason)
{
    // The first failure is the one worth telling; ending the loop returns it from run().
    if (m_failure)
        return;
    m_failure = std::move(reason);
    gtk_main_quit();
}

// Bench builds only: the wall-clock moment a start-up stage ends, on standard output, so the
// footprint bench can tell where the time to the first frame goes.
void LinuxShell::mark(const char* stage) const
{
    if (!m_context || !m_context->config.bench_report)
        return;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::printf("velkari-bench stage=%s epoch-ms=%lld\n", stage, static_cast<long long>(now.count()));
    std::fflush(stdout);
}

namespace {

// The page is drawn without the GPU (shell_view.cpp), yet GTK probes OpenGL in gtk_init and
// WebKit sets up EGL for its DMA-BUF renderer in both processes, about 50 ms each at start-up for
// nothing the window uses. Both are switched off through their documented variables before GTK
// starts, unless the user set them; the programs the host starts do not inherit the host's own
// settings. A view driven by WebDriver keeps GPU compositing, which its screenshots need, so then
// nothing is changed.
void skip_gl_at_start()
{
    if (g_getenv("WEBKIT_INSPECTOR_SERVER"))
        return;
    for (const auto& [name, value] : { std::pair { "GDK_GL", "disable" }, std::pair { "WEBKIT_DISABLE_DMABUF_RENDERER", "1" } }) {
        if (g_getenv(name))
            continue;
        g_setenv(name, value, TRUE);
        keep_from_children(name);
    }
}

}

std::expected<std::unique_ptr<Shell>, std::string> make_shell(int& argc, char**& argv)
{
    // Checked before anything opens: the page never runs unsandboxed, not even for a moment.
    if (auto missing = missing_sandbox_tools())
        return std::unexpected(*missing);
    g_log_set_writer_func(write_log, nullptr, nullptr);
    skip_gl_at_start();
    if (!gtk_init_check(&argc, &argv))
        return std::unexpected(std::string("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
    return std::make_unique<LinuxShell>();
}

}
