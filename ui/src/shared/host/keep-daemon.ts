// The user's "Keep daemon running" switch and what it controls: with it off, closing the app stops
// the daemon first, so that nothing of the app stays behind. It is on unless the user turned it
// off, and kept in the web view's storage so that the choice survives a restart.
import { closeWindow, stopWatchdog } from "./host";
import { defaultSwitchStorage, readSwitch, writeSwitch, type SwitchStorage } from "../preferences/stored-switch";

export const KEEP_DAEMON_KEY = "velkari_keep_daemon";

/** The event the host dispatches when the window is closing, before the application ends. */
export const BEFORE_CLOSE_EVENT = "velkari:before-close";

export function keepDaemonRunning(storage: SwitchStorage | null = defaultSwitchStorage()): boolean {
  return readSwitch(KEEP_DAEMON_KEY, storage);
}

export function setKeepDaemonRunning(on: boolean, storage: SwitchStorage | null = defaultSwitchStorage()): void {
  writeSwitch(KEEP_DAEMON_KEY, on, storage);
}

export type CloseDeps = {
  keepDaemon: () => boolean;
  stopDaemon: () => Promise<unknown>;
};

const hostDeps: CloseDeps = {
  keepDaemon: () => keepDaemonRunning(),
  stopDaemon: () => stopWatchdog(),
};

/**
 * The page's part of closing the app: stops the daemon when the user does not want it kept. A
 * daemon that cannot be stopped does not keep the window open, since the user asked to close.
 */
export async function stopDaemonUnlessKept(deps: CloseDeps = hostDeps): Promise<void> {
  if (deps.keepDaemon()) return;
  try {
    await deps.stopDaemon();
  } catch (error) {
    console.error("Failed to stop the daemon:", error);
  }
}

/** Closes the app; the host then lets the page finish through its before-close event. */
export function closeApp(): Promise<unknown> {
  return closeWindow();
}

type BeforeCloseDetail = { waitUntil?: (work: Promise<unknown>) => void };

let beforeCloseHandled = false;

/**
 * Every close, the title bar's and the window manager's alike, reaches the page as the host's
 * before-close event; the host waits for the work handed to waitUntil (or a few seconds) before
 * it ends, so the daemon is stopped before the process goes.
 */
export function handleBeforeClose(deps: CloseDeps = hostDeps): void {
  if (beforeCloseHandled || typeof window === "undefined") return;
  beforeCloseHandled = true;
  window.addEventListener(BEFORE_CLOSE_EVENT, (event) => {
    const detail = (event as CustomEvent<BeforeCloseDetail | null>).detail;
    const work = stopDaemonUnlessKept(deps);
    if (typeof detail?.waitUntil === "function") detail.waitUntil(work);
  });
}

handleBeforeClose();
