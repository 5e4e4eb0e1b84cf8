#pragma once

// The "velkari" message handler lives in a script world of its own, and only the top frame
// runs code in that world. WebKitGTK tells the host neither the frame nor the origin a message
// came from, and a handler in the page's world would exist in every frame, including
// about:blank, srcdoc and data: frames that hold content the app did not write. Here a
// sub-frame's window has no handler at all, so whatever it posts never reaches the host.
//
// The page keeps the interface it would have with the handler in its own world:
// window.webkit.messageHandlers.velkari.postMessage(message) returns a promise of the host's
// answer. The two worlds share only the top document, so a call and its answer travel as DOM
// events whose detail is plain text ("<id>:<json>" out, "<id>:<status>:<text>" back): strings
// cross between worlds without being copied or converted.

namespace velkari::platform {

inline constexpr const char* k_bridge_world = "velkari-bridge";

// Runs in the bridge's world of the top frame: forwards each call to the real handler and
// sends its answer back.
inline constexpr const char* k_bridge_world_script = R"js((() => {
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

// Runs in the page's world of the top frame, before the page's own scripts: gives the page the
// handler's interface, with any handler that does live in the page's world kept beside it.
inline constexpr const char* k_bridge_page_script = R"js((() => {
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
