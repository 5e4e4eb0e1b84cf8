// The window's keyboard shortcuts: one table of actions and their keys, and the matcher that turns
// a key event into an action. Keys are matched by their physical position (`code`), so that the
// same keys work with a Russian layout, where the letter keys report Cyrillic characters.
//
// None of these keys means anything to a text field: every shortcut holds Ctrl (or Cmd), and none
// uses A, C, V, X, Z, Y, Home, End or the arrows, so typing, selecting, copying and undoing in the
// composer and the search field keep working exactly as before.

export type ShortcutAction =
  | "newChat"
  | "focusComposer"
  | "searchChats"
  | "nextChat"
  | "previousChat"
  | "settings"
  | "copyLastAnswer"
  | "stop"
  | "toggleSidebar"
  | "showShortcuts";

export type Shortcut = {
  action: ShortcutAction;
  /** The physical key, as `KeyboardEvent.code` names it. */
  code: string;
  shift: boolean;
  /** How the key is written for people, without the modifiers. */
  label: string;
};

export const SHORTCUTS: readonly Shortcut[] = [
  { action: "newChat", code: "KeyN", shift: false, label: "N" },
  { action: "focusComposer", code: "KeyL", shift: false, label: "L" },
  { action: "searchChats", code: "KeyK", shift: false, label: "K" },
  { action: "nextChat", code: "PageDown", shift: false, label: "PageDown" },
  { action: "previousChat", code: "PageUp", shift: false, label: "PageUp" },
  { action: "settings", code: "Comma", shift: false, label: "," },
  { action: "copyLastAnswer", code: "KeyC", shift: true, label: "C" },
  { action: "stop", code: "Period", shift: false, label: "." },
  { action: "toggleSidebar", code: "KeyB", shift: false, label: "B" },
  { action: "showShortcuts", code: "Slash", shift: false, label: "/" },
];

/** The parts of a key event the matcher reads, so tests can hand it plain objects. */
export type KeyLike = Pick<KeyboardEvent, "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** The action a key press asks for, or null when the press belongs to whatever has focus. */
export function matchShortcut(event: KeyLike): ShortcutAction | null {
  // Exactly one of Ctrl and Cmd, and never Alt: AltGr arrives as Ctrl+Alt on Windows and types
  // characters such as "/" and "," on many layouts.
  if (event.ctrlKey === event.metaKey || event.altKey) return null;
  const found = SHORTCUTS.find((s) => s.code === event.code && s.shift === event.shiftKey);
  return found ? found.action : null;
}

function shortcutFor(action: ShortcutAction): Shortcut {
  const found = SHORTCUTS.find((s) => s.action === action);
  if (!found) throw new Error(`no shortcut for ${action}`);
  return found;
}

/** The keys as people read them, e.g. "Ctrl+Shift+C". */
export function shortcutText(action: ShortcutAction): string {
  const s = shortcutFor(action);
  return `Ctrl+${s.shift ? "Shift+" : ""}${s.label}`;
}

/** The keys in the form `aria-keyshortcuts` expects, e.g. "Control+Shift+C". */
export function ariaShortcut(action: ShortcutAction): string {
  const s = shortcutFor(action);
  return `Control+${s.shift ? "Shift+" : ""}${s.label}`;
}

/** A tooltip: the control's name followed by its keys. */
export function withShortcut(name: string, action: ShortcutAction): string {
  return `${name} (${shortcutText(action)})`;
}
