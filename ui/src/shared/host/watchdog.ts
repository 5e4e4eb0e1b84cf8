// The daemon start sequence. It always restarts a running watchdog, so that a token stored a
// moment ago reaches the daemon, and it never fails: a daemon that cannot be started only means
// that the chat opens without one.
import { checkWatchdogRunning, findDaemonBinary, startWatchdog, stopWatchdog, type WatchdogStatus } from "./host";

// The longest the sequence waits for the old daemon to be gone after the stop, and for the new
// one to be up after the start. Each wait ends as soon as the host reports what it waits for,
// which is mostly at the first look: the stop itself waits for the old process to end.
export const WATCHDOG_STOP_WAIT_MS = 2000;
export const WATCHDOG_START_WAIT_MS = 1500;
// How often the host is asked during a wait; each question is one cheap command.
export const WATCHDOG_POLL_MS = 50;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Asks the host for the daemon's status until `done` holds for it or `limitMs` have passed. A
 * question the host fails to answer counts as "not yet": the sequence's own last check reports
 * a host that keeps failing.
 */
async function waitForStatus(limitMs: number, done: (status: WatchdogStatus) => boolean): Promise<void> {
  const end = Date.now() + limitMs;
  for (;;) {
    const status = await checkWatchdogRunning().catch(() => null);
    if (status && done(status)) return;
    const left = end - Date.now();
    if (left <= 0) return;
    await wait(Math.min(WATCHDOG_POLL_MS, left));
  }
}

export async function ensureWatchdog(): Promise<boolean> {
  try {
    const binaryPath = await findDaemonBinary();
    const before = await checkWatchdogRunning();
    // A process still answering to the old daemon's pid is the old daemon: the new one is told
    // apart by its own pid.
    const oldPid = before?.running === true ? before.pid : null;
    if (before?.running === true) {
      await stopWatchdog();
      await waitForStatus(WATCHDOG_STOP_WAIT_MS, (status) => status.running !== true || status.pid !== oldPid);
    }
    await startWatchdog(binaryPath);
    // Up means that the new daemon has written its pid file and that process is alive.
    await waitForStatus(WATCHDOG_START_WAIT_MS, (status) => status.running === true && status.pid !== oldPid);
    const after = await checkWatchdogRunning();
    return after?.running === true;
  } catch (error) {
    console.error("Failed to start watchdog:", error);
    return false;
  }
}
