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
//   x-window type TITLE TEXT focuses the window and types the text (printable ASCII) and then
//                            Return on the keyboard, through the XTEST extension, as a user does
//   x-window key TITLE COMBO focuses the window and presses one combination of keys, written as
//                            X key names joined by "+" (Control_L+slash, Control_L+Next), holding
//                            the earlier ones while the last is pressed
//   x-window drop TITLE X Y PATH...
//                            drags the files onto the window at (X, Y) of the window and drops
//                            them, speaking the XDND protocol as a file manager does, with the
//                            files as a text/uri-list
//   x-window stall TITLE MS  for MS milliseconds, pings the window's toolkit the way a window
//                            manager does (_NET_WM_PING), one ping at a time, and prints the
//                            longest time in milliseconds that its event loop took to answer
// Exit status 0 on success, 1 on a usage error, 2 when no such window is shown, 3 when a drop
// was not taken.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool has_title(Display* display, Window window, const std::string& title)
{
    // A title outside Latin-1 (a dialog titled in Russian) is only whole in the UTF-8 property
    // that toolkits set beside the old one, so that one is read first.
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items, &remaining, &data) == Success && data) {
        const bool same = type == utf8 && format == 8 && title == std::string(reinterpret_cast<char*>(data), items);
        XFree(data);
        if (same)
            return true;
    }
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
    constexpr int k_steps = 12;
    for (int i = 1; i <= k_steps; ++i) {
        pointer_to(display, from_x + (to_x - from_x) * i / k_steps, from_y + (to_y - from_y) * i / k_steps);
        usleep(15000);
    }
}

void button(Display* display, bool down)
{
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
}

void press(Display* display, KeySym symbol, bool shift)
{
    const KeyCode shift_key = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(display, symbol);
    if (shift)
        XTestFakeKeyEvent(display, shift_key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shift_key, False, CurrentTime);
    XSync(display, False);
    // Toolkits read keys from their own event loop; a pause keeps the keys in order there.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

// Presses the keys of a combination in order and lets them go in reverse, as fingers do. False
// when a name is not a key the keyboard has.
bool press_combo(Display* display, const std::string& combo)
{
    std::vector<KeyCode> keys;
    std::size_t start = 0;
    while (start <= combo.size()) {
        const std::size_t end = combo.find('+', start);
        const std::string name = combo.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const KeySym symbol = XStringToKeysym(name.c_str());
        const KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (key == 0)
            return false;
        keys.push_back(key);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (const KeyCode key : keys)
        XTestFakeKeyEvent(display, key, True, CurrentTime);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        XTestFakeKeyEvent(display, *key, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    return true;
}

void type_text(Display* display, const std::string& text)
{
    bool first = true;
    for (const char c : text) {
        // Printable ASCII keysyms are the characters' own codes.
        const auto symbol = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode key = XKeysymToKeycode(display, symbol);
        int count = 0;
        KeySym* symbols = XGetKeyboardMapping(display, key, 1, &count);
        const bool shift = count > 0 && symbols[0] != symbol;
        if (symbols)
            XFree(symbols);
        press(display, symbol, shift);
        // A file dialog opens its location entry on the first character and takes the rest only
        // once that entry holds the focus; on a busy machine that takes a good part of a second.
        if (first)
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        first = false;
    }
    // A file dialog completes a typed path while it reads the folder; Return waits for that, as
    // a person's would.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    press(display, XK_Return, false);
}

void send_client_message(Display* display, Window target, Atom type, const std::vector<long>& data)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

std::string uri_of(const std::string& path)
{
    static const char* k_hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c))
            uri += static_cast<char>(c);
        else {
            uri += '%';
            uri += k_hex[c >> 4];
            uri += k_hex[c & 15];
        }
    }
    return uri;
}

// The source side of XDND version 5: enter, position until the target answers, drop, and the
// data handed over whenever the target asks for it, until the target says it has finished.
// The toolkit answers a ping from its event loop, by sending it back to the root window; the time
// that takes is how long the window's thread was busy with something else.
long longest_ping(Display* display, Window target, long duration_ms)
{
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(duration_ms);
    long worst = 0;
    long serial = 1;
    while (std::chrono::steady_clock::now() < end) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = serial;
        event.xclient.data.l[2] = static_cast<long>(target);
        const auto sent = std::chrono::steady_clock::now();
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
        bool answered = false;
        while (!answered) {
            while (XPending(display)) {
                XEvent reply;
                XNextEvent(display, &reply);
                answered = answered
                    || (reply.type == ClientMessage && reply.xclient.message_type == protocols && reply.xclient.data.l[1] == serial);
            }
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
            worst = std::max<long>(worst, waited);
            if (!answered) {
                if (waited > 30000)
                    return worst;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ++serial;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return worst;
}

bool drop_files(Display* display, Window target, int x, int y, const std::vector<std::string>& paths)
{
    const Atom selection = XInternAtom(display, "XdndSelection", False);
    const Atom enter = XInternAtom(display, "XdndEnter", False);
    const Atom position = XInternAtom(display, "XdndPosition", False);
    const Atom status = XInternAtom(display, "XdndStatus", False);
    const Atom drop = XInternAtom(display, "XdndDrop", False);
    const Atom finished = XInternAtom(display, "XdndFinished", False);
    const Atom copy = XInternAtom(display, "XdndActionCopy", False);
    const Atom uri_list = XInternAtom(display, "text/uri-list", False);

    std::string list;
    for (const auto& path : paths)
        list += uri_of(path) + "\r\n";

    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, source, PropertyChangeMask);
    XSetSelectionOwner(display, selection, source, CurrentTime);
    int root_x = 0;
    int root_y = 0;
    Window child = None;
    XTranslateCoordinates(display, target, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);

    send_client_message(display, target, enter, { static_cast<long>(source), 5L << 24, static_cast<long>(uri_list), 0, 0 });
    const auto send_position = [&] {
        send_client_message(
            display, target, position, { static_cast<long>(source), 0, (root_x << 16) | root_y, CurrentTime, static_cast<long>(copy) });
    };
    send_position();
    bool accepted = false;
    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply {};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.time = request.time;
                reply.xselection.property = None;
                if (request.target == uri_list) {
                    const Atom property = request.property != None ? request.property : request.target;
                    XChangeProperty(display, request.requestor, property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
                    reply.xselection.property = property;
                }
                XSendEvent(display, request.requestor, False, NoEventMask, &reply);
                XFlush(display);
            } else if (event.type == ClientMessage && event.xclient.message_type == status) {
                accepted = (event.xclient.data.l[1] & 1) != 0;
                if (accepted && !dropped) {
                    dropped = true;
                    send_client_message(display, target, drop, { static_cast<long>(source), 0, CurrentTime, 0, 0 });
                }
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                XDestroyWindow(display, source);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The target may answer only after it has looked at the data; the position is sent
        // again until it does.
        if (!dropped)
            send_position();
    }
    XDestroyWindow(display, source);
    return false;
}

}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: x-window close|urgent|focus|geometry|state TITLE | capture FILE | wm | unfocus |"
            " press X Y | move X Y | release | click X Y [N] | type TITLE TEXT | key TITLE COMBO | drop TITLE X Y PATH... | stall TITLE "
            "MS\n");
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
    } else if (argc == 4 && command == "key") {
        const Window window = find_window(display, argv[2]);
        if (window == None) {
            std::fprintf(stderr, "x-window: no window titled \"%s\" is shown\n", argv[2]);
            status = 2;
        } else {
            XSetInputFocus(display, window, RevertToNone, CurrentTime);
            XSync(display, False);
            if (!press_combo(display, argv[3])) {
                std::fprintf(stderr, "x-window: \"%s\" names a key this keyboard lacks\n", argv[3]);
                status = 1;
            }
        }
    } else if ((argc == 4 && command == "type") || (argc >= 6 && command == "drop")) {
        const Window window = find_window(display, argv[2]);
        if (window == None) {
            std::fprintf(stderr, "x-window: no window titled \"%s\" is shown\n", argv[2]);
            status = 2;
        } else if (command == "type") {
            XSetInputFocus(display, window, RevertToNone, CurrentTime);
            XSync(display, False);
            type_text(display, argv[3]);
        } else if (!drop_files(display, window, std::atoi(argv[3]), std::atoi(argv[4]), std::vector<std::string>(argv + 5, argv + argc))) {
            std::fprintf(stderr, "x-window: the window did not take the drop\n");
            status = 3;
        }
    } else if (argc == 4 && command == "stall") {
        const Window window = find_window(display, argv[2]);
        if (window == None) {
            std::fprintf(stderr, "x-window: no window titled \"%s\" is shown\n", argv[2]);
            status = 2;
        } else {
            std::printf("%ld\n", longest_ping(display, window, std::atol(argv[3])));
        }
    } else {
        std::fprintf(stderr, "x-window: unknown command %s\n", command.c_str());
        status = 1;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
