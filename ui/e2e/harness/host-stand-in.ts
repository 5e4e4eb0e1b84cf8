// An in-page stand-in for the desktop host's command bridge. It keeps the data-directory files in
// memory, plays the daemon as a flag, answers like the real host (the result's JSON text, or a
// rejection with a plain text), and records every call with its time so that tests can check both what
// the page asked and when. It is installed with addInitScript, so it must stay self-contained:
// the function body is serialised into the page.

export type HostFiles = Partial<Record<"device_id" | "user_token" | "machine_token", string>>;

export type HostOptions = {
  files?: HostFiles;
  /** The daemon executable's path; null when it cannot be found. */
  daemonBinary?: string | null;
  /** Whether a watchdog runs when the page starts. */
  watchdogRunning?: boolean;
  /** Commands that fail, with the plain text they fail with. */
  failures?: Record<string, string>;
};

export type HostCall = { name: string; args: Record<string, unknown>; at: number };

export type HostRecord = {
  files: HostFiles;
  calls: HostCall[];
  watchdogRunning: boolean;
  /** Set once a close has let the page finish, as the real host ends the application then. */
  closed?: boolean;
};

declare global {
  interface Window {
    __velkariHost?: HostRecord;
  }
}

export function installHostStandIn(options: HostOptions) {
  const state: HostRecord = {
    files: { ...(options.files ?? {}) },
    calls: [],
    watchdogRunning: options.watchdogRunning ?? false,
  };
  const daemonBinary = options.daemonBinary === undefined ? "/opt/velkari/velkari" : options.daemonBinary;
  const failures = options.failures ?? {};
  let daemonPid = 4242;
  window.__velkariHost = state;

  const text = (value: unknown, key: string) => {
    if (typeof value !== "string") throw `Invalid argument "${key}"`;
    return value;
  };

  const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_device_id: () => (state.files.device_id ??= "3f0c9a52-7d1e-4b8e-9a61-0c2f5d7e8b14"),
    has_user_token: () => state.files.user_token !== undefined,
    read_user_token: () => {
      if (state.files.user_token === undefined) throw "No such file or directory";
      return state.files.user_token.trim();
    },
    write_user_token: (args) => ((state.files.user_token = text(args.token, "token")), null),
    clear_user_token: () => (delete state.files.user_token, null),
    has_machine_token: () => state.files.machine_token !== undefined,
    write_machine_token: (args) => ((state.files.machine_token = text(args.token, "token")), null),
    find_demon_binary: () => {
      if (daemonBinary === null) throw "velkari binary not found. Searched resource dir, exe dir, and dev path.";
      return daemonBinary;
    },
    check_watchdog_running: () => ({ running: state.watchdogRunning, pid: state.watchdogRunning ? daemonPid : null }),
    stop_watchdog: () => ((state.watchdogRunning = false), null),
    start_watchdog: (args) => {
      if (text(args.binaryPath, "binaryPath") !== daemonBinary) throw "Failed to start watchdog: No such file";
      // Every daemon started is a process of its own, with a pid of its own.
      daemonPid += 1;
      state.watchdogRunning = true;
      return null;
    },
  };
  const facilities: Record<string, (args: Record<string, unknown>) => unknown> = {
    open_url: () => null,
    open_dialog: () => null,
    window_minimize: () => null,
    window_toggle_maximize: () => null,
    // Like the real host, a close tells the page through velkari:before-close, waits for the
    // work it hands to waitUntil (or a few seconds), and only then counts the window as closed.
    window_close: async () => {
      const waits: Promise<unknown>[] = [];
      let dispatching = true;
      const waitUntil = (work: Promise<unknown>) => {
        if (!dispatching) throw new Error("waitUntil must be called while velkari:before-close is dispatched");
        waits.push(work);
      };
      window.dispatchEvent(new CustomEvent("velkari:before-close", { detail: { waitUntil } }));
      dispatching = false;
      await Promise.race([Promise.allSettled(waits), new Promise((resolve) => setTimeout(resolve, 3000))]);
      state.closed = true;
      return null;
    },
    window_start_drag: () => null,
  };

  const postMessage = async (message: unknown) => {
    const { cmd, facility, args = {} } = message as { cmd?: string; facility?: string; args?: Record<string, unknown> };
    const name = cmd ?? `facility:${facility}`;
    state.calls.push({ name, args: JSON.parse(JSON.stringify(args)), at: performance.now() });
    // Answer on a later turn, as the real bridge does.
    await new Promise((resolve) => setTimeout(resolve, 0));
    try {
      if (name in failures) throw failures[name];
      const handler = cmd !== undefined ? commands[cmd] : facilities[facility ?? ""];
      if (!handler) throw `Unknown command: ${name}`;
      return JSON.stringify((await handler(args)) ?? null);
    } catch (reason) {
      // WebKit hands a rejection to the page as an Error whose message is the host's text.
      throw new Error(String(reason), { cause: reason });
    }
  };

  window.webkit = { messageHandlers: { velkari: { postMessage } } };
}
