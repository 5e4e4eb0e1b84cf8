// What a window manager would do to the application's window, for tests under an Xvfb that has
// none. The display comes from DISPLAY; the window is the viewable top-level one with the title.
//
//   x-window close TITLE     asks the window to close, as a title bar's close button does
//                            (WM_DELETE_WINDOW through WM_PROTOCOLS)
//   x-window urgent TITLE    prints 1 when the window asks for attention (urgency hint), else 0
//   x-window unfocus         takes the keyboard focus away from every window
//   x-window focus TITLE     gives the keyboard focus to the window
// Exit status 0 on success, 1 on a usage error, 2 when no such window is shown.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

Window find_window(Display* display, const std::string& title)
{
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
        return None;
    for (unsigned i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: x-window close|urgent|focus TITLE | x-window unfocus\n");
        return 1;
    }
    const std::string command = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x-window: cannot open the display\n");
        return 1;
    }
    int status = 0;
    if (command == "unfocus") {
        XSetInputFocus(display, None, RevertToNone, CurrentTime);
    } else if (argc == 3 && (command == "close" || command == "urgent" || command == "focus")) {
        const Window window = find_window(display, argv[2]);
        if (window == None) {
            std::fprintf(stderr, "x-window: no window titled \"%s\" is shown\n", argv[2]);
            status = 2;
        } else if (command == "close") {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
        } else if (command == "urgent") {
            XWMHints* hints = XGetWMHints(display, window);
            std::printf("%d\n", hints && (hints->flags & XUrgencyHint) ? 1 : 0);
            if (hints)
                XFree(hints);
        } else {
            XSetInputFocus(display, window, RevertToNone, CurrentTime);
        }
    } else {
        std::fprintf(stderr, "x-window: unknown command %s\n", command.c_str());
        status = 1;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
