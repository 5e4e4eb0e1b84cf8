// Page-wide guards installed before the router is mounted: a visible overlay for every script
// failure nobody handled, and a keyboard filter that keeps the web view's own default actions
// for certain keys from firing.

type Described = { message?: unknown; stack?: unknown };

function describe(value: unknown): Described | undefined {
  return typeof value === "object" && value !== null ? (value as Described) : undefined;
}

/** The overlay text of an uncaught error. */
export function uncaughtErrorText(event: Pick<ErrorEvent, "message" | "filename" | "lineno" | "colno" | "error">): string {
  const stack = describe(event.error)?.stack;
  return [
    `ERROR: ${event.message}`,
    `File: ${event.filename}:${event.lineno}:${event.colno}`,
    `Stack: ${stack ? String(stack) : "none"}`,
  ].join("\n");
}

/** The overlay text of a promise rejection that nobody handled. */
export function unhandledRejectionText(reason: unknown): string {
  const described = describe(reason);
  const message = described?.message !== undefined ? described.message : reason;
  const stack = described?.stack;
  return [`UNHANDLED REJECTION: ${String(message)}`, `Stack: ${stack ? String(stack) : "none"}`].join("\n");
}

// Inline so that the overlay still shows when the stylesheet itself failed to load.
const OVERLAY_STYLE =
  "position:fixed;top:0;left:0;right:0;z-index:99999;background:#300;color:#f88;padding:12px;" +
  "font-size:11px;font-family:monospace;max-height:300px;overflow:auto;margin:0;white-space:pre-wrap;";

export function showFailureOverlay(doc: Document, text: string): HTMLPreElement {
  console.error(text);
  const pre = doc.createElement("pre");
  pre.setAttribute("style", OVERLAY_STYLE);
  pre.dataset.failureOverlay = "";
  // textContent, never markup: the text comes from arbitrary error messages.
  pre.textContent = text;
  doc.body.appendChild(pre);
  return pre;
}

export function installFailureOverlay(win: Window): () => void {
  const onError = (event: ErrorEvent) => {
    showFailureOverlay(win.document, uncaughtErrorText(event));
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    showFailureOverlay(win.document, unhandledRejectionText(event.reason));
  };
  win.addEventListener("error", onError);
  win.addEventListener("unhandledrejection", onRejection);
  return () => {
    win.removeEventListener("error", onError);
    win.removeEventListener("unhandledrejection", onRejection);
  };
}

/**
 * Whether the web view's default action for a key must be suppressed. Escape would leave full
 * screen or stop a page load, keys still being composed by an input method must not trigger
 * anything, and Alt with a character would open the native menu mnemonics.
 */
export function shouldSuppressKey(event: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey">): boolean {
  if (event.key === "Escape") return true;
  if (event.key === "Process" || event.key === "Unidentified") return true;
  // A single character, counted in code points so that a character outside the basic plane
  // counts as one; names such as "F4" or "ArrowLeft" are longer.
  return event.altKey && !event.ctrlKey && [...event.key].length === 1;
}

export function installKeyboardFilter(win: Window): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    // Only the default action is suppressed; the page's own handlers still see the key.
    if (shouldSuppressKey(event)) event.preventDefault();
  };
  win.addEventListener("keydown", onKeyDown, { capture: true });
  return () => win.removeEventListener("keydown", onKeyDown, { capture: true });
}
