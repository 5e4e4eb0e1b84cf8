import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost, uninstallHost } from "./testing/fake-host";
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
    check_watchdog_running: () => ({ running: answers.shift() }),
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
  it("restarts a running watchdog: stop, 2 s, start with the path, 1.5 s, check again", async () => {
    const fake = host([true, true]);
    const { result, offsets } = await run(fake);
    expect(result).toBe(true);
    expect(offsets).toEqual([
      ["find_demon_binary", 0],
      ["check_watchdog_running", 0],
      ["stop_watchdog", 0],
      ["start_watchdog", 2000],
      ["check_watchdog_running", 3500],
    ]);
    expect(fake.calls[3].args).toEqual({ binaryPath: "/opt/velkari/velkari" });
  });

  it("starts a stopped watchdog without stopping it and reports the second check", async () => {
    const fake = host([false, false]);
    const { result, offsets } = await run(fake);
    expect(result).toBe(false);
    expect(offsets.map(([n]) => n)).toEqual([
      "find_demon_binary",
      "check_watchdog_running",
      "start_watchdog",
      "check_watchdog_running",
    ]);
    expect(offsets.at(-1)![1]).toBe(1500);
  });

  it.each([
    // A missing binary must leave a running watchdog alone.
    ["find_demon_binary", ["find_demon_binary"]],
    ["start_watchdog", ["find_demon_binary", "check_watchdog_running", "stop_watchdog", "start_watchdog"]],
  ])("yields false, never throws, and logs when %s fails", async (failing, expected) => {
    const fake = host([true, true], {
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
