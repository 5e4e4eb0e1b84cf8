// The host's daemon commands over a daemon that behaves as a real one does: the stop ends the
// running daemon and removes its pid file, and a started daemon writes its own pid file, with a
// pid the old one did not have, `upAfterMs` after the start.
import type { HostHandler } from "./fake-host";

export type DaemonStandIn = {
  handlers: Record<string, HostHandler>;
  /** The pid of the daemon the host would report now, or null. */
  current: () => number | null;
};

export function daemonStandIn(options: { runningAtStart?: boolean; upAfterMs?: number } = {}): DaemonStandIn {
  let pid: number | null = options.runningAtStart ? 100 : null;
  let nextPid = 200;
  let startedAt: number | null = null;
  const upAfter = options.upAfterMs ?? 0;
  const current = () => {
    if (startedAt !== null && Date.now() - startedAt >= upAfter) {
      pid = nextPid++;
      startedAt = null;
    }
    return pid;
  };
  return {
    current,
    handlers: {
      check_watchdog_running: () => {
        const now = current();
        return { running: now !== null, pid: now };
      },
      stop_watchdog: () => {
        pid = null;
        return null;
      },
      start_watchdog: () => {
        startedAt = Date.now();
        return null;
      },
    },
  };
}
