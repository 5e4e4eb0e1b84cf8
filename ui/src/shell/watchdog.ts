// The daemon start sequence. It always restarts a running watchdog, so that a token stored a
// moment ago reaches the daemon, and it never fails: a daemon that cannot be started only means
// that the chat opens without one.
import { checkWatchdogRunning, findDaemonBinary, startWatchdog, stopWatchdog } from "./host";

export const WATCHDOG_STOP_WAIT_MS = 2000;
export const WATCHDOG_START_WAIT_MS = 1500;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function ensureWatchdog(): Promise<boolean> {
  try {
    const binaryPath = await findDaemonBinary();
    const before = await checkWatchdogRunning();
    if (before?.running === true) {
      await stopWatchdog();
      await wait(WATCHDOG_STOP_WAIT_MS);
    }
    await startWatchdog(binaryPath);
    await wait(WATCHDOG_START_WAIT_MS);
    const after = await checkWatchdogRunning();
    return after?.running === true;
  } catch (error) {
    console.error("Failed to start watchdog:", error);
    return false;
  }
}
