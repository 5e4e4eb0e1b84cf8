#pragma once

// The scripts every shell gives the page: the configuration, the link rule, the close handshake,
// the bridge's page half (WebKit) and the drag report (WebView2). Their text is written once,
// here; a shell only says how its web view carries a message to the host, and adds the scripts
// at document start in the order it needs.

#include <string>
#include <string_view>

namespace velkari::app {

// How the page reaches the host. WebKit's script message handler answers each message itself;
// WebView2's channel carries one-way messages, so a call goes out as {id, message}.
enum class PageChannel { ScriptHandler, WebMessage };

// Defines window.__VELKARI_CONFIG__ (the service origin) before the page's own scripts run.
std::string config_script(std::string_view service_origin);

// Hands links with target "_blank" to the system's default handler instead of the web view.
std::string link_rule_script(PageChannel channel);

// Told to the page when the user closes the window. With the script handler it is the body of
// an async function whose completion says the page has finished; with the web-message channel
// it ends by posting {id: "before-close-done"}.
std::string before_close_script(PageChannel channel);

// How long the host waits for the page to finish closing: long enough for a listener's bridge
// calls and a little page work, while a listener that never settles must not keep a closed
// window's process alive. A command the host runs holds the loop until it ends, so a daemon stop
// that has begun is never cut short by this limit.
inline constexpr unsigned k_before_close_limit_ms = 3000;

// The id under which the web-message channel's page says it has finished closing.
inline constexpr std::string_view k_before_close_done_id = "before-close-done";
// The id of the link rule's calls, whose answers the page ignores.
inline constexpr std::string_view k_link_rule_id = "link-rule";
// The id of the drag report's messages (drag_report_script).
inline constexpr std::string_view k_drag_drop_id = "drag-drop";

// WebView2 gives the page File objects without paths: this tells the host about a drag of files
// and hands a drop's files over as extra message objects, whose paths the host reads.
std::string drag_report_script();

// WebKit only: the message handler lives in a script world of its own (bridge_world_script),
// and the page's world gets the handler's interface (bridge_page_script); see page_scripts.cpp.
std::string_view bridge_world_script();
std::string_view bridge_page_script();

}
