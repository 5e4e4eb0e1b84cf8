// A stand-in for the desktop's notification service, for tests on a private session bus.
//
//   fake-notifications
//
// It owns org.freedesktop.Notifications on the bus in DBUS_SESSION_BUS_ADDRESS, prints "ready"
// once it does, and then one JSON line on stdout for every call it receives:
//   {"call":"Notify","id":1,"app_name":…,"replaces_id":0,"summary":…,"body":…,"actions":[…],"timeout":-1}
//   {"call":"CloseNotification","id":1}
//   {"call":"GetCapabilities"}
// A line "click ID" on stdin emits ActionInvoked(ID, "default"), as a click on the notification
// would; "close ID" emits NotificationClosed(ID, 2), as a dismissal would. It exits when stdin
// closes, or with status 2 when the name is already taken.

#include <cstdio>
#include <gio/gio.h>
#include <string>

namespace {

constexpr const char* k_introspection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

struct Service {
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    guint32 last_id = 0;
    int status = 0;
};

std::string json_text(const char* text)
{
    std::string out = "\"";
    for (const unsigned char c : std::string(text ? text : "")) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void emit(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
    GDBusMethodInvocation* invocation, gpointer data)
{
    auto* service = static_cast<Service*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
        emit(R"({"call":"GetCapabilities"})");
        const gchar* capabilities[] = { "body", "actions", nullptr };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "Notify") {
        const gchar *app_name, *icon, *summary, *body;
        guint32 replaces_id;
        const gchar** actions;
        GVariant* hints;
        gint32 timeout;
        g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &replaces_id, &icon, &summary, &body, &actions, &hints, &timeout);
        const guint32 id = replaces_id ? replaces_id : ++service->last_id;
        std::string list = "[";
        for (const gchar** action = actions; action && *action; ++action)
            list += (list.size() > 1 ? "," : "") + json_text(*action);
        list += "]";
        const char* entry = nullptr;
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        emit("{\"call\":\"Notify\",\"id\":" + std::to_string(id) + ",\"app_name\":" + json_text(app_name)
            + ",\"replaces_id\":" + std::to_string(replaces_id) + ",\"summary\":" + json_text(summary) + ",\"body\":" + json_text(body)
            + ",\"actions\":" + list + ",\"desktop_entry\":" + json_text(entry) + ",\"timeout\":" + std::to_string(timeout) + "}");
        g_free(static_cast<void*>(actions));
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        guint32 id;
        g_variant_get(parameters, "(u)", &id);
        emit("{\"call\":\"CloseNotification\",\"id\":" + std::to_string(id) + "}");
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(service->bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "velkari-test", "velkari", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto* service = static_cast<Service*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(service->loop);
        return G_SOURCE_REMOVE;
    }
    guint id = 0;
    char word[16] = {};
    if (std::sscanf(line, "%15s %u", word, &id) == 2) {
        const std::string command = word;
        if (command == "click")
            g_dbus_connection_emit_signal(service->bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        else if (command == "close")
            g_dbus_connection_emit_signal(service->bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
        g_dbus_connection_flush_sync(service->bus, nullptr, nullptr);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

}

int main()
{
    Service service;
    GError* error = nullptr;
    service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!service.bus) {
        std::fprintf(stderr, "fake-notifications: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    static const GDBusInterfaceVTable vtable { on_call, nullptr, nullptr, {} };
    g_dbus_connection_register_object(
        service.bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &service, nullptr, &error);
    service.loop = g_main_loop_new(nullptr, FALSE);

    g_bus_own_name_on_connection(
        service.bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const gchar*, gpointer) { emit("ready"); },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* service = static_cast<Service*>(data);
            std::fprintf(stderr, "fake-notifications: org.freedesktop.Notifications is taken on this bus\n");
            service->status = 2;
            g_main_loop_quit(service->loop);
        },
        &service, nullptr);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &service);
    g_main_loop_run(service.loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_object_unref(service.bus);
    return service.status;
}
