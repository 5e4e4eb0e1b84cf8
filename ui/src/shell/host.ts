// The only module that talks to the native host. Commands travel through the web view's script
// message handler "velkari" as {cmd, args}; the host answers with the result's JSON text, or
// rejects with a plain text. The text is parsed here rather than by the transport, which would
// hand an object over with its fields in reverse order and copy a large result twice on the way.
// WebKit delivers a rejection as an Error whose message is that text, so it is turned back into
// the plain string here and callers never see the transport's wrapping.

type Bridge = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Bridge | undefined> };
  }
}

function bridge(): Bridge {
  const handler = window.webkit?.messageHandlers?.velkari;
  if (!handler) throw "The desktop host is not available";
  return handler;
}

async function call<T>(message: Record<string, unknown>): Promise<T> {
  let answer: unknown;
  try {
    answer = await bridge().postMessage(message);
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  // Callers handle failures as plain texts, so an answer that is not JSON text becomes one too.
  if (typeof answer !== "string") throw "The desktop host answered without a JSON text";
  try {
    return JSON.parse(answer) as T;
  } catch {
    throw "The desktop host answered with malformed JSON";
  }
}

// The host's thirteen commands. Only the typed wrappers below name them, so a misspelt command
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
  | "read_file_as_text";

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
