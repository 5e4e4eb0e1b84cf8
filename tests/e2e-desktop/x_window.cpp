// What a window manager and a person at the screen would do to the application's window, for
// tests under an Xvfb of their own. The display comes from DISPLAY; the window is the viewable
// window with the title, found anywhere in the tree (a window manager reparents it into a frame).
//
//   x-window close TITLE     asks the window to close, as a title bar's close button does
//                            (WM_DELETE_WINDOW through WM_PROTOCOLS)
//   x-window urgent TITLE    prints 1 when the window asks for attention (urgency hint), else 0
//   x-window unfocus         takes the keyboard focus away from every window
//   x-window focus TITLE     gives the keyboard focus to the window
//   x-window geometry TITLE  prints "x y width height" of the window in screen coordinates
//   x-window state TITLE     prints "shown", "iconic" (minimised by a window manager) or "hidden"
//   x-window capture FILE    writes the screen as the X server shows it, as a binary PPM (P6)
//   x-window wm              prints 1 when a window manager has announced itself, else 0
//   x-window press X Y       moves the pointer to X Y and presses the first button
//   x-window move X Y        moves the pointer to X Y in small steps, as a hand does
//   x-window release         releases the first button
//   x-window click X Y [N]   clicks N times (default 1) at X Y, as fast as a double click
// Exit status 0 on success, 1 on a usage error, 2 when no such window is shown.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool has_title(Display* display, Window window, const std::string& title)
{
    char* name = nullptr;
    bool matches = false;
    if (XFetchName(display, window, &name) && name) {
        matches = title == name;
        XFree(name);
    }
    return matches;
}

// Depth first, so that a client window inside a window manager's frame is found as well as one
// that is a direct child of the root. An unviewable window (minimised, or hidden while closing)
// is found only when `viewable_only` is false.
Window find_in(Display* display, Window parent, const std::string& title, bool viewable_only)
{
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return None;
    for (unsigned i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes))
            continue;
        if (attributes.map_state == IsViewable || !viewable_only) {
            if (has_title(display, children[i], title))
                found = children[i];
        }
        if (found == None && (attributes.map_state == IsViewable || !viewable_only))
            found = find_in(display, children[i], title, viewable_only);
    }
    if (children)
        XFree(children);
    return found;
}

Window find_window(Display* display, const std::string& title, bool viewable_only = true)
{
    return find_in(display, DefaultRootWindow(display), title, viewable_only);
}

// The ICCCM state a window manager keeps on the client: 1 normal, 3 iconic; -1 when none is set.
long wm_state(Display* display, Window window)
{
    const Atom state = XInternAtom(display, "WM_STATE", False);
    Atom type;
    int format;
    unsigned long items, remaining;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &items, &remaining, &data) == Success && data) {
        if (items >= 1 && format == 32)
            value = reinterpret_cast<long*>(data)[0];
        XFree(data);
    }
    return value;
}

int capture(Display* display, const char* path)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "x-window: the screen could not be read\n");
        return 1;
    }
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        XDestroyImage(image);
        std::fprintf(stderr, "x-window: cannot write %s\n", path);
        return 1;
    }
    std::fprintf(file, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    std::string row(static_cast<size_t>(attributes.width) * 3, '\0');
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<char>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask));
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask));
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
    XDestroyImage(image);
    return 0;
}

void pointer_to(Display* display, int x, int y)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

// A hand moves through the points between; a window manager's or GTK's move and resize follow
// motion events, and a single jump can arrive before the grab that follows the press.
void glide(Display* display, int to_x, int to_y)
{
    Window root, child;
    int from_x = 0, from_y = 0, window_x, window_y;
    unsigned mask;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &from_x, &from_y, &window_x, &window_y, &mask);
    constexpr int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        pointer_to(display, from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
        usleep(15000);
    }
}

void button(Display* display, bool down)
{
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: x-window close|urgent|focus|geometry|state TITLE | capture FILE | wm | unfocus |"
            " press X Y | move X Y | release | click X Y [N]\n");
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
    } else if (command == "wm") {
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = None;
        int format;
        unsigned long items = 0, remaining;
        unsigned char* data = nullptr;
        if (check != None)
            XGetWindowProperty(
                display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &remaining, &data);
        std::printf("%d\n", items == 1 ? 1 : 0);
        if (data)
            XFree(data);
    } else if (argc == 3 && command == "capture") {
        status = capture(display, argv[2]);
    } else if (argc == 4 && (command == "press" || command == "move")) {
        const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
        if (command == "press") {
            pointer_to(display, x, y);
            usleep(30000);
            button(display, true);
        } else {
            glide(display, x, y);
        }
    } else if (argc == 2 && command == "release") {
        button(display, false);
    } else if ((argc == 4 || argc == 5) && command == "click") {
        pointer_to(display, std::atoi(argv[2]), std::atoi(argv[3]));
        usleep(30000);
        const int count = argc == 5 ? std::atoi(argv[4]) : 1;
        for (int i = 0; i < count; ++i) {
            button(display, true);
            usleep(20000);
            button(display, false);
            usleep(60000);
        }
    } else if (argc == 3 && command == "state") {
        const Window window = find_window(display, argv[2], false);
        if (window == None) {
            std::fprintf(stderr, "x-window: no window titled \"%s\" exists\n", argv[2]);
            status = 2;
        } else {
            XWindowAttributes attributes;
            XGetWindowAttributes(display, window, &attributes);
            const long state = wm_state(display, window);
            std::printf("%s\n", state == IconicState ? "iconic" : attributes.map_state == IsViewable ? "shown" : "hidden");
        }
    } else if (argc == 3 && (command == "close" || command == "urgent" || command == "focus" || command == "geometry")) {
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
        } else if (command == "geometry") {
            XWindowAttributes attributes;
            XGetWindowAttributes(display, window, &attributes);
            int x = 0, y = 0;
            Window child;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            std::printf("%d %d %d %d\n", x, y, attributes.width, attributes.height);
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
