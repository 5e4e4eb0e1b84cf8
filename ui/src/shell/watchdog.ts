// The daemon start sequence. It always restarts a running watchdog, so that a token stored a
// moment ago reaches the daemon, and it never fails: a daemon that cannot be started only means
// that the chat opens without one.
import { invoke } from "./host";

export const WATCHDOG_STOP_WAIT_MS = 2000;
export const WATCHDOG_START_WAIT_MS = 1500;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type RunningAnswer = { running: boolean };

export async function ensureWatchdog(): Promise<boolean> {
  try {
    const binaryPath = await invoke<string>("find_demon_binary");
    const before = await invoke<RunningAnswer>("check_watchdog_running");
    if (before?.running === true) {
      await invoke("stop_watchdog");
      await wait(WATCHDOG_STOP_WAIT_MS);
    }
    await invoke("start_watchdog", { binaryPath });
    await wait(WATCHDOG_START_WAIT_MS);
    const after = await invoke<RunningAnswer>("check_watchdog_running");
    return after?.running === true;
  } catch (error) {
    console.error("Failed to start watchdog:", error);
    return false;
  }
}
