import { describe, expect, it } from "vitest";
import { closeApp, keepDaemonRunning, setKeepDaemonRunning } from "./keep-daemon";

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
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } };
    expect(() => setKeepDaemonRunning(false, refusing)).not.toThrow();
    expect(keepDaemonRunning(refusing)).toBe(true);
  });

  it.each([
    ["kept", true, false, ["close"]],
    ["not kept", false, false, ["stop", "close"]],
    ["not kept, stop fails", false, true, ["stop", "close"]],
  ])("closing with the daemon %s", async (_name, keep, stopFails, expected) => {
    const steps: string[] = [];
    await closeApp({
      keepDaemon: () => keep,
      stopDaemon: async () => {
        steps.push("stop");
        if (stopFails) throw "Failed to read watchdog.pid";
      },
      close: async () => void steps.push("close"),
    });
    expect(steps).toEqual(expected);
  });
});
