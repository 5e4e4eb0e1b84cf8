// The chat screen's one keyboard listener on the window. It asks the shortcut table what a key
// means and runs the screen's handler for it; keys the table does not know are left untouched,
// so they reach the text field or control that has focus.
import { useEffect, useRef } from "react";
import { useShortcutState } from "../shared/shortcuts/shortcut-state";
import { matchShortcut, type ShortcutAction } from "../shared/shortcuts/shortcuts";

export type ShortcutHandlers = Record<ShortcutAction, () => void>;

export function useShortcuts(handlers: ShortcutHandlers) {
  const current = useRef(handlers);
  current.current = handlers;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat) return;
      const action = matchShortcut(event);
      if (action === null) return;
      // While the list of shortcuts is open only its own key works, and closes it again.
      if (useShortcutState.getState().sheetOpen && action !== "showShortcuts") return;
      event.preventDefault();
      // The handler runs synchronously inside the key event: the web view allows a clipboard
      // write only there, which "copy the last answer" needs.
      current.current[action]();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

/** Opens the conversation next to the open one in the sidebar's order; at either end it stays. */
export function stepConversation(step: 1 | -1) {
  const rows = Array.from(document.querySelectorAll<HTMLElement>(".sidebar .session-row"));
  if (rows.length === 0) return;
  const at = rows.findIndex((row) => row.dataset.active === "true");
  const next = at === -1 ? (step === 1 ? 0 : rows.length - 1) : at + step;
  if (next < 0 || next >= rows.length || next === at) return;
  rows[next].click();
  rows[next].scrollIntoView?.({ block: "nearest" });
}
