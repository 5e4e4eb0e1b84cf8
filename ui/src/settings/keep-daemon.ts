// The user's "Keep daemon running" switch and what it controls: with it off, closing the app stops
// the daemon first, so that nothing of the app stays behind. It is on unless the user turned it
// off, and kept in the web view's storage so that the choice survives a restart.
import { closeWindow, stopWatchdog } from "../shell/host";

export const KEEP_DAEMON_KEY = "velkari_keep_daemon";

/** The event the host sends when the window manager asks to close the window. */
export const CLOSE_REQUEST_EVENT = "velkari:close-request";

type Storage = { getItem(key: string): string | null; setItem(key: string, value: string): void };

function defaultStorage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

export function keepDaemonRunning(storage: Storage | null = defaultStorage()): boolean {
  try {
    return storage?.getItem(KEEP_DAEMON_KEY) !== "false";
  } catch {
    // Storage that refuses access counts as never written: the switch is on.
    return true;
  }
}

export function setKeepDaemonRunning(on: boolean, storage: Storage | null = defaultStorage()): void {
  try {
    storage?.setItem(KEEP_DAEMON_KEY, on ? "true" : "false");
  } catch {
    // Without storage the choice lasts only until the switch is drawn again.
  }
}

export type CloseDeps = {
  keepDaemon: () => boolean;
  stopDaemon: () => Promise<unknown>;
  close: () => Promise<unknown>;
};

const hostClose: CloseDeps = {
  keepDaemon: () => keepDaemonRunning(),
  stopDaemon: () => stopWatchdog(),
  close: closeWindow,
};

/**
 * Closes the app, stopping the daemon first when the user does not want it kept. A daemon that
 * cannot be stopped does not keep the window open: the user asked to close.
 */
export async function closeApp(deps: CloseDeps = hostClose): Promise<void> {
  if (!deps.keepDaemon()) {
    try {
      await deps.stopDaemon();
    } catch (error) {
      console.error("Failed to stop the daemon:", error);
    }
  }
  await deps.close();
}

let closeRequestHandled = false;

/** Answers the window manager's close request the same way as the title bar's close button. */
export function handleCloseRequests(): void {
  if (closeRequestHandled || typeof window === "undefined") return;
  closeRequestHandled = true;
  window.addEventListener(CLOSE_REQUEST_EVENT, () => {
    closeApp().catch(() => {});
  });
}

// The window manager's close must honour the switch just as the title bar's close does.
handleCloseRequests();
