// The only module that talks to the native host. Commands travel as {cmd, args}; the host
// answers with the result's JSON text, or rejects with a plain text. The text is parsed here
// rather than by the transport, which would hand an object over with its fields in reverse order
// and copy a large result twice on the way.
//
// Two transports carry the same calls. WebKit's script message handler "velkari" answers each
// message itself and delivers a rejection as an Error whose message is that text. WebView2's
// channel (window.chrome.webview) only carries one-way messages, so each call is sent as
// {id, message} and the host posts back {id, ok: JSON text} or {id, error: text}; replies are
// matched by id, in whatever order they come. Callers see plain strings either way.
//
// A large answer (an attachment's content) may instead come as the text "stream:" and a path:
// the host keeps the JSON text and the page fetches it from that path of the app's own origin,
// which spares the host's window from handing over tens of megabytes in one piece. No answer is
// taken for such a marker, as every answer is JSON text and the marker is not.

type Bridge = { postMessage(message: unknown): Promise<unknown> };

type WebViewReply = { data: unknown };
type WebViewChannel = {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: WebViewReply) => void): void;
};

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Bridge | undefined> };
    chrome?: { webview?: WebViewChannel };
  }
}

type Waiting = { resolve: (answer: unknown) => void; reject: (reason: string) => void };

// Calls sent through WebView2 and not answered yet, by call id. Ids are never reused, so a
// late or repeated reply cannot settle somebody else's call.
const waiting = new Map<number, Waiting>();
let nextCallId = 1;
const listened = new WeakSet<WebViewChannel>();

function onWebViewReply(event: WebViewReply) {
  const reply = event.data;
  if (typeof reply !== "object" || reply === null) return;
  const { id, ok, error } = reply as { id?: unknown; ok?: unknown; error?: unknown };
  // Replies to the host's own messages (the link rule's) carry ids that are not numbers.
  if (typeof id !== "number") return;
  const call = waiting.get(id);
  if (!call) return;
  waiting.delete(id);
  if (typeof error === "string") call.reject(error);
  else call.resolve(ok);
}

function sendThroughWebView(channel: WebViewChannel, message: Record<string, unknown>): Promise<unknown> {
  if (!listened.has(channel)) {
    channel.addEventListener("message", onWebViewReply);
    listened.add(channel);
  }
  const id = nextCallId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    try {
      channel.postMessage({ id, message });
    } catch (error) {
      waiting.delete(id);
      reject(error instanceof Error ? error.message : String(error));
    }
  });
}

/** Whether the page runs inside the desktop host (and not in a plain browser during development). */
export const hasHost = (): boolean => Boolean(window.webkit?.messageHandlers?.velkari ?? window.chrome?.webview);

function send(message: Record<string, unknown>): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.velkari;
  if (handler) return handler.postMessage(message);
  const channel = window.chrome?.webview;
  if (channel) return sendThroughWebView(channel, message);
  return Promise.reject("The desktop host is not available");
}

const STREAM_MARKER = "stream:/.velkari/answer/";

function streamedPath(answer: unknown): string | null {
  if (typeof answer !== "string" || !answer.startsWith(STREAM_MARKER)) return null;
  return answer.slice("stream:".length);
}

async function fetchAnswer(path: string): Promise<string> {
  try {
    const response = await fetch(path, { cache: "no-store" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return await response.text();
  } catch {
    throw "The desktop host's answer could not be fetched";
  }
}

async function call<T>(message: Record<string, unknown>): Promise<T> {
  let answer: unknown;
  try {
    answer = await send(message);
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  const stream = streamedPath(answer);
  if (stream !== null) answer = await fetchAnswer(stream);
  // Callers handle failures as plain texts, so an answer that is not JSON text becomes one too.
  if (typeof answer !== "string") throw "The desktop host answered without a JSON text";
  try {
    return JSON.parse(answer) as T;
  } catch {
    throw "The desktop host answered with malformed JSON";
  }
}

// The host's fourteen commands. Only the typed wrappers below name them, so a misspelt command
// or a missing argument is a type error instead of an "Unknown command" at run time.
type Command =
  | "get_device_id"
  | "has_user_token"
  | "read_user_token"
  | "write_user_token"
  | "clear_user_token"
  | "has_machine_token"
  | "write_machine_token"
  | "find_demon_binary"
  | "start_watchdog"
  | "stop_watchdog"
  | "check_watchdog_running"
  | "read_file_as_base64"
  | "read_file_as_text"
  | "write_text_file";

function invoke<T>(name: Command, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>({ cmd: name, args });
}

/** A file as the host read it: Base64 for read_file_as_base64, text for read_file_as_text. */
export type FileContent = { base64: string | null; text: string | null; size: number };
export type WatchdogStatus = { running: boolean; pid: number | null };

export const getDeviceId = () => invoke<string>("get_device_id");
export const hasUserToken = () => invoke<boolean>("has_user_token");
export const readUserToken = () => invoke<string>("read_user_token");
export const writeUserToken = (token: string) => invoke<null>("write_user_token", { token });
export const clearUserToken = () => invoke<null>("clear_user_token");
export const hasMachineToken = () => invoke<boolean>("has_machine_token");
export const writeMachineToken = (token: string) => invoke<null>("write_machine_token", { token });
/** The daemon's path, from the installed resources, beside the host, or a development build. */
export const findDaemonBinary = () => invoke<string>("find_demon_binary");
export const startWatchdog = (binaryPath: string) => invoke<null>("start_watchdog", { binaryPath });
export const stopWatchdog = () => invoke<null>("stop_watchdog");
export const checkWatchdogRunning = () => invoke<WatchdogStatus>("check_watchdog_running");
export const readFileAsBase64 = (path: string) => invoke<FileContent>("read_file_as_base64", { path });
export const readFileAsText = (path: string) => invoke<FileContent>("read_file_as_text", { path });
/** Writes text to the path the save dialog has just returned (and only there, once), atomically. */
export const writeTextFile = (path: string, text: string) => invoke<{ size: number }>("write_text_file", { path, text });

// Shell facilities (window operations, dialogs, opening addresses) travel through the same
// handler as {facility, args}; the host checks each against its compiled-in permission set.
async function facility<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>({ facility: name, args });
}

/** Opens an http(s), mailto: or tel: address with the system's default handler. */
export const openUrl = (url: string) => facility<null>("open_url", { url });

export type OpenDialogOptions = { directory?: boolean; multiple?: boolean; title?: string };
/** The native open dialog: the chosen paths, or null when the user cancelled. */
export const openDialog = (options: OpenDialogOptions = {}) => facility<string[] | null>("open_dialog", options);

export type SaveDialogOptions = { title?: string; defaultName?: string };
/** The native save dialog: the chosen path, which the page may then write once, or null when cancelled. */
export const saveDialog = (options: SaveDialogOptions = {}) => facility<string | null>("save_dialog", options);

export const minimizeWindow = () => facility<null>("window_minimize");
export const toggleMaximizeWindow = () => facility<null>("window_toggle_maximize");
export const closeWindow = () => facility<null>("window_close");
/** Starts moving the window with the mouse button that is held down now. */
export const startWindowDrag = () => facility<null>("window_start_drag");

export type DragDropEvent = { type: "enter" | "leave" | "drop"; paths: string[] };
/** The host reports drags over the window as "velkari:drag-drop" events on window. */
export function onDragDrop(handler: (event: DragDropEvent) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<DragDropEvent>).detail);
  window.addEventListener("velkari:drag-drop", listener);
  return () => window.removeEventListener("velkari:drag-drop", listener);
}

/** Sets or clears the desktop's "needs attention" mark on the window (its urgency hint). */
export const requestWindowAttention = (on: boolean) => facility<null>("window_request_attention", { on });
/**
 * Tells the host the page's background colour (exactly "#rrggbb"), which the window paints around
 * the page and, at the next start, before the page has painted.
 */
export const setWindowBackground = (color: string) => facility<null>("window_set_background", { color });
