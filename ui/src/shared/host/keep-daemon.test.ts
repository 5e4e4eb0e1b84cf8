import { describe, expect, it } from "vitest";
import { BEFORE_CLOSE_EVENT, keepDaemonRunning, setKeepDaemonRunning, stopDaemonUnlessKept } from "./keep-daemon";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = { ...initial };
  return { getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v), data };
}

describe("keep daemon running", () => {
  it.each([
    [{}, true],
    [{ velkari_keep_daemon: "false" }, false],
    [{ velkari_keep_daemon: "true" }, true],
  ])("stored %j reads %s", (initial, on) => expect(keepDaemonRunning(memoryStorage(initial))).toBe(on));

  it("round-trips the switch and counts refusing storage as on", () => {
    const storage = memoryStorage();
    setKeepDaemonRunning(false, storage);
    expect(keepDaemonRunning(storage)).toBe(false);
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(() => setKeepDaemonRunning(false, refusing)).not.toThrow();
    expect(keepDaemonRunning(refusing)).toBe(true);
  });

  it.each([
    ["kept", true, false, []],
    ["not kept", false, false, ["stop"]],
    ["not kept, stop fails", false, true, ["stop"]],
  ])("closing with the daemon %s", async (_name, keep, stopFails, expected) => {
    const steps: string[] = [];
    await stopDaemonUnlessKept({
      keepDaemon: () => keep,
      stopDaemon: async () => {
        steps.push("stop");
        if (stopFails) throw "Failed to read watchdog.pid";
      },
    });
    expect(steps).toEqual(expected);
  });

  it("hands the stop to the host's before-close wait, so the window closes only after it", async () => {
    const previous = localStorage.getItem("velkari_keep_daemon");
    localStorage.setItem("velkari_keep_daemon", "false");
    const waited: Promise<unknown>[] = [];
    window.dispatchEvent(new CustomEvent(BEFORE_CLOSE_EVENT, { detail: { waitUntil: (p: Promise<unknown>) => waited.push(p) } }));
    expect(waited).toHaveLength(1);
    await waited[0];
    if (previous === null) localStorage.removeItem("velkari_keep_daemon");
    else localStorage.setItem("velkari_keep_daemon", previous);
  });
});
