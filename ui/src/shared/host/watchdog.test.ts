import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost, uninstallHost } from "../testing/fake-host";
import { ensureWatchdog } from "./watchdog";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  uninstallHost();
});

function host(runningAnswers: boolean[], overrides: Record<string, () => unknown> = {}) {
  const answers = [...runningAnswers];
  return new FakeHost({
    find_demon_binary: () => "/opt/velkari/velkari",
    check_watchdog_running: () => ({ running: answers.shift() ?? false, pid: null }),
    stop_watchdog: () => null,
    start_watchdog: () => null,
    ...overrides,
  }).install();
}

async function run(fake: FakeHost) {
  const start = Date.now();
  const result = ensureWatchdog();
  await vi.runAllTimersAsync();
  return { result: await result, offsets: fake.calls.map((c) => [c.name, c.at - start] as const) };
}

describe("ensureWatchdog", () => {
  // The daemons as the host sees them over time: the old one (pid 100) runs until `oldGoneAfter`
  // ms after the stop, the new one (pid 200) answers `newUpAfter` ms after the start.
  function daemons(runningBefore: boolean, oldGoneAfter: number, newUpAfter: number) {
    let stoppedAt: number | null = null;
    let startedAt: number | null = null;
    const fake = new FakeHost({
      find_demon_binary: () => "/opt/velkari/velkari",
      check_watchdog_running: () => {
        const now = Date.now();
        if (startedAt !== null && now - startedAt >= newUpAfter) return { running: true, pid: 200 };
        const oldRuns = runningBefore && (stoppedAt === null || now - stoppedAt < oldGoneAfter);
        return oldRuns ? { running: true, pid: 100 } : { running: false, pid: null };
      },
      stop_watchdog: () => {
        stoppedAt = Date.now();
        return null;
      },
      start_watchdog: () => {
        startedAt = Date.now();
        return null;
      },
    }).install();
    return fake;
  }

  it.each([
    // [what, running before, old gone after, new up after, start at, last check at, result]
    ["a restart whose facts hold at the first look", true, 0, 0, 0, 0, true],
    ["a new daemon that answers on a later look", true, 0, 120, 0, 150, true],
    ["an old daemon that goes 300 ms after the stop", true, 300, 0, 300, 300, true],
    ["an old daemon that outlasts the stop's bound", true, 60_000, 0, 2000, 2000, true],
    ["a first start", false, 0, 60, 0, 100, true],
    ["a daemon that never comes up", false, 0, Infinity, 0, 1500, false],
  ])("%s", async (_what, runningBefore, oldGoneAfter, newUpAfter, startAt, lastCheckAt, expected) => {
    const fake = daemons(runningBefore, oldGoneAfter, newUpAfter);
    const { result, offsets } = await run(fake);
    expect(result).toBe(expected);
    const names = offsets.map(([name]) => name);
    expect(names.slice(0, 2)).toEqual(["find_demon_binary", "check_watchdog_running"]);
    expect(names.includes("stop_watchdog")).toBe(runningBefore);
    expect(offsets.find(([name]) => name === "start_watchdog")).toEqual(["start_watchdog", startAt]);
    expect(offsets.at(-1)).toEqual(["check_watchdog_running", lastCheckAt]);
    expect(fake.calls.find((c) => c.name === "start_watchdog")!.args).toEqual({ binaryPath: "/opt/velkari/velkari" });
  });

  it("does not take the old daemon for the new one while it still answers after the start", async () => {
    // The stop could not end the old daemon, and its pid file stays: the wait after the start
    // runs to its bound instead of ending on the old pid.
    const fake = daemons(true, Infinity, Infinity);
    const { offsets } = await run(fake);
    const startAt = offsets.find(([name]) => name === "start_watchdog")![1];
    expect(startAt).toBe(2000);
    expect(offsets.at(-1)![1]).toBe(startAt + 1500);
  });

  it("keeps asking through a failed look and ends when the host answers again", async () => {
    let looks = 0;
    const fake = host([], {
      check_watchdog_running: () => {
        looks += 1;
        if (looks === 1) return { running: false, pid: null };
        if (looks === 2) throw new Error("invalid digit found in string");
        return { running: true, pid: 300 };
      },
    });
    const { result, offsets } = await run(fake);
    expect(result).toBe(true);
    expect(offsets.filter(([name]) => name === "check_watchdog_running").map(([, at]) => at)).toEqual([0, 0, 50, 50]);
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    // A missing binary must leave a running watchdog alone.
    ["find_demon_binary", ["find_demon_binary"]],
    [
      "start_watchdog",
      ["find_demon_binary", "check_watchdog_running", "stop_watchdog", "check_watchdog_running", "start_watchdog"],
    ],
  ])("yields false, never throws, and logs when %s fails", async (failing, expected) => {
    const fake = host([true], {
      [failing]: () => {
        throw new Error("Failed to find the daemon");
      },
    });
    const { result } = await run(fake);
    expect(result).toBe(false);
    expect(fake.names()).toEqual(expected);
    expect(console.error).toHaveBeenCalledWith("Failed to start watchdog:", "Failed to find the daemon");
  });
});
