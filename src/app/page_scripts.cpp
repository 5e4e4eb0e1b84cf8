#include "app/page_scripts.h"

#include "app/dispatch.h"

namespace velkari::app {

namespace {

// Only the first enclosing link of the clicked element counts, and only the addresses the
// default handler may take; everything else behaves as the web view normally does. The script
// ends with the call of post(message), which each channel writes in its own way.
constexpr std::string_view k_link_rule_start = R"js((() => {
  const install = () => document.body.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link) return;
    const url = link.href;
    if (!url || link.target !== "_blank") return;
    if (!["http://", "https://", "mailto:", "tel:"].some((prefix) => url.startsWith(prefix))) return;
    event.preventDefault();
    const message = { facility: "open_url", args: { url } };
)js";

constexpr std::string_view k_link_rule_end = R"js(  });
  if (document.readyState === "interactive" || document.readyState === "complete") install();
  else document.addEventListener("DOMContentLoaded", install, { once: true });
})();)js";

// The reply is not awaited: the host refuses addresses outside the grant and there is nothing
// to tell the user.
constexpr std::string_view k_link_rule_post_handler = "    window.webkit.messageHandlers.velkari.postMessage(message).catch(() => {});\n";
constexpr std::string_view k_link_rule_post_web_message_start = "    window.chrome.webview.postMessage({ id: \"";
constexpr std::string_view k_link_rule_post_web_message_end = "\", message });\n";

// A listener that has something to finish (stopping the daemon the user chose not to keep)
// passes a promise to waitUntil while the event is dispatched; the host waits for all of them
// to settle, or for its own limit, whichever comes first. After this part `waits` holds them.
constexpr std::string_view k_before_close_dispatch = R"js(let dispatching = true;
const waits = [];
const detail = Object.freeze({
  waitUntil(promise) {
    if (!dispatching) throw new Error("waitUntil must be called while velkari:before-close is dispatched");
    waits.push(Promise.resolve(promise));
  },
});
window.dispatchEvent(new CustomEvent("velkari:before-close", { detail }));
dispatching = false;
)js";

// The listeners capture, so no part of the page can swallow them, and a drop never navigates
// away. Files from anything but the disk carry no paths; the host ends the drag for those.
constexpr std::string_view k_drag_report_start = R"js((() => {
  const carriesFiles = (event) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  const post = (type, files) => {
    const message = { id: ")js";
constexpr std::string_view k_drag_report_rest = R"js(", type };
    if (files) window.chrome.webview.postMessageWithAdditionalObjects(message, files);
    else window.chrome.webview.postMessage(message);
  };
  let depth = 0;
  window.addEventListener("dragenter", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (depth++ === 0) post("enter");
  }, true);
  window.addEventListener("dragover", (event) => {
    if (carriesFiles(event)) event.preventDefault();
  }, true);
  window.addEventListener("dragleave", (event) => {
    if (!carriesFiles(event) || depth === 0) return;
    if (--depth === 0) post("leave");
  }, true);
  window.addEventListener("drop", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    post("drop", event.dataTransfer.files);
  }, true);
})();)js";

// WebKitGTK tells the host neither the frame nor the origin a message came from, and a handler
// in the page's world would exist in every frame, including about:blank, srcdoc and data: frames
// that hold content the app did not write. So the "velkari" handler lives in a script world of
// its own, in which only the top frame runs code: a sub-frame's window has no handler at all.
//
// The page keeps the interface it would have with the handler in its own world:
// window.webkit.messageHandlers.velkari.postMessage(message) returns a promise of the host's
// answer. The two worlds share only the top document, so a call and its answer travel as DOM
// events whose detail is plain text ("<id>:<json>" out, "<id>:<status>:<text>" back): strings
// cross between worlds without being copied or converted.
//
// This half runs in the bridge's world of the top frame: it forwards each call to the real
// handler and sends its answer back.
constexpr std::string_view k_bridge_world_script = R"js((() => {
  const handler = window.webkit.messageHandlers.velkari;
  const answer = (id, status, text) =>
    document.dispatchEvent(new CustomEvent("velkari-bridge-answer", { detail: id + ":" + status + ":" + text }));
  document.addEventListener("velkari-bridge-call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const split = text.indexOf(":");
    if (split < 0) return;
    const id = text.slice(0, split);
    let message = null;
    try {
      message = JSON.parse(text.slice(split + 1));
    } catch {
      // The host refuses a message it cannot read with a clear text, so it is sent on as null.
    }
    handler.postMessage(message).then(
      (value) => (typeof value === "string" ? answer(id, "ok", value) : answer(id, "none", "")),
      (error) => answer(id, "error", error instanceof Error ? error.message : String(error)));
  });
})();)js";

// This half runs in the page's world of the top frame, before the page's own scripts: it gives
// the page the handler's interface, with any handler that does live in the page's world kept
// beside it.
constexpr std::string_view k_bridge_page_script = R"js((() => {
  const pending = new Map();
  let next = 0;
  document.addEventListener("velkari-bridge-answer", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const first = text.indexOf(":");
    const second = text.indexOf(":", first + 1);
    const call = pending.get(text.slice(0, first));
    if (first < 0 || second < 0 || !call) return;
    pending.delete(text.slice(0, first));
    const status = text.slice(first + 1, second);
    if (status === "ok") call.resolve(text.slice(second + 1));
    else if (status === "error") call.reject(new Error(text.slice(second + 1)));
    else call.resolve(undefined);
  });
  // Left unfrozen like the handler object WebKit itself would give the page, whose own scripts
  // (and the test suites) may wrap its method; the page holds no less power than this object.
  const velkari = {
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = String(++next);
        let json;
        try {
          json = JSON.stringify(message) ?? "null";
        } catch (error) {
          reject(error);
          return;
        }
        pending.set(id, { resolve, reject });
        document.dispatchEvent(new CustomEvent("velkari-bridge-call", { detail: id + ":" + json }));
      });
    },
  };
  // A handler registered in the page's world (the bench build's report) makes window.webkit
  // WebKit's own read-only object, which cannot be replaced; the bridge's handler then joins the
  // handlers that object already holds.
  const own = window.webkit && window.webkit.messageHandlers;
  if (own) {
    Object.defineProperty(own, "velkari", { value: velkari, enumerable: true });
    return;
  }
  const handlers = Object.create(null);
  handlers.velkari = velkari;
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: Object.freeze(handlers) }) });
})();)js";

}

std::string config_script(std::string_view service_origin)
{
    Json config = Json::object();
    config["serviceOrigin"] = std::string(service_origin);
    return "window.__VELKARI_CONFIG__ = Object.freeze(" + serialise(config) + ");";
}

std::string link_rule_script(PageChannel channel)
{
    std::string script(k_link_rule_start);
    if (channel == PageChannel::ScriptHandler)
        script += k_link_rule_post_handler;
    else
        script.append(k_link_rule_post_web_message_start).append(k_link_rule_id).append(k_link_rule_post_web_message_end);
    script += k_link_rule_end;
    return script;
}

std::string before_close_script(PageChannel channel)
{
    if (channel == PageChannel::ScriptHandler)
        return std::string(k_before_close_dispatch) + "await Promise.allSettled(waits);\nreturn true;";
    return "(() => {\n" + std::string(k_before_close_dispatch)
        + "Promise.allSettled(waits).then(() => window.chrome.webview.postMessage({ id: \"" + std::string(k_before_close_done_id)
        + "\" }));\n})();";
}

std::string drag_report_script()
{
    std::string script(k_drag_report_start);
    script.append(k_drag_drop_id).append(k_drag_report_rest);
    return script;
}

std::string_view bridge_world_script() { return k_bridge_world_script; }
std::string_view bridge_page_script() { return k_bridge_page_script; }

}
