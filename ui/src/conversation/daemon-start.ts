// The daemon start sequence as the rest of the interface sees it: one run at a time, whose
// progress is in AppStore (`daemonStarting`) and whose end anything that needs the daemon can
// wait for. The chat opens before the run ends; Code mode's requests wait for it, so that none
// reaches the daemon that is being replaced.
import { useAppStore } from "./app-store";
import { ensureWatchdog } from "../shared/host/watchdog";

let running: Promise<boolean> | null = null;

/**
 * Runs the daemon start sequence, or joins the run already going, and stores its result. Like
 * the sequence itself it never fails.
 */
export function startDaemon(sequence: () => Promise<boolean> = ensureWatchdog): Promise<boolean> {
  if (running) return running;
  const app = useAppStore.getState();
  app.setDaemonStarting(true);
  const run = sequence()
    .catch(() => false)
    .then((result) => {
      running = null;
      const store = useAppStore.getState();
      store.setWatchdogRunning(result);
      store.setDaemonStarting(false);
      return result;
    });
  running = run;
  return run;
}

/** Resolves once no daemon start sequence is running (at once when none is). */
export function whenDaemonReady(): Promise<void> {
  return running ? running.then(() => undefined) : Promise.resolve();
}
