// The notifier bound to the real things: the conversation store, the window's focus, the web
// view's Notification API and the host's attention mark. One notifier runs while any view that
// needs it is on screen.
import { useEffect } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { requestWindowAttention } from "../../shared/host/host";
import { AttentionNotifier, type DesktopNotice } from "./attention";
import { notificationsEnabled } from "../../shared/preferences/notifications";

export function showDesktopNotice(notice: DesktopNotice): void {
  const api = (globalThis as { Notification?: typeof Notification }).Notification;
  if (!api) return;
  const show = () => {
    try {
      const shown = new api(notice.title, { body: notice.body, tag: notice.tag });
      shown.onclick = () => {
        window.focus();
        shown.close();
      };
    } catch {
      // A web view that refuses notifications after granting them leaves the user where the
      // app's own window still shows the request; nothing else depends on the notice.
    }
  };
  if (api.permission === "granted") show();
  else if (api.permission === "default") {
    api.requestPermission().then(
      (answer) => answer === "granted" && show(),
      () => undefined,
    );
  }
}

function windowFocused(): boolean {
  return typeof document !== "undefined" && document.hasFocus() && document.visibilityState !== "hidden";
}

function onFocusChange(listener: () => void): () => void {
  window.addEventListener("focus", listener);
  window.addEventListener("blur", listener);
  document.addEventListener("visibilitychange", listener);
  return () => {
    window.removeEventListener("focus", listener);
    window.removeEventListener("blur", listener);
    document.removeEventListener("visibilitychange", listener);
  };
}

let shared: AttentionNotifier | null = null;
let users = 0;

function acquire(): () => void {
  if (!shared) {
    shared = new AttentionNotifier({
      getState: () => useConversationStore.getState(),
      subscribe: (listener) => useConversationStore.subscribe(listener),
      isFocused: windowFocused,
      onFocusChange,
      enabled: () => notificationsEnabled(),
      show: showDesktopNotice,
      // Outside the desktop (a plain browser) there is no host to mark the window; that is fine.
      requestAttention: (on) => void requestWindowAttention(on).catch(() => undefined),
    });
  }
  users += 1;
  shared.start();
  return () => {
    users -= 1;
    if (users === 0) shared?.stop();
  };
}

/** Keeps the desktop notifier running while the calling view is on screen. */
export function useAttentionNotifications(): void {
  useEffect(() => acquire(), []);
}
