import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { OfflineScreen } from "./offline-screen";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";

const initial = useAppStore.getState();
const USER = { email: "ada@example.com" };
let answer: () => Response | Promise<Response>;
let requestTimes: number[];
let fake: FakeHost;
let started: number;

const down = () => Promise.reject(new TypeError("Load failed"));
const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

beforeEach(() => {
  vi.useFakeTimers();
  started = Date.now();
  // The screen is shown after a start-up whose token check could not reach the service.
  useAppStore.setState({ ...initial, screen: "offline", offline: { kind: "network" } }, true);
  window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
  requestTimes = [];
  answer = down;
  vi.stubGlobal("fetch", async () => {
    requestTimes.push(Date.now() - started);
    return answer();
  });
  fake = new FakeHost({
    has_user_token: () => true,
    read_user_token: () => "tok-1",
    clear_user_token: () => null,
    has_machine_token: () => true,
    find_demon_binary: () => "/opt/velkari/velkari",
    check_watchdog_running: () => ({ running: false }),
    start_watchdog: () => null,
  }).install();
});

afterEach(() => {
  cleanup();
  useLanguageStore.getState().setLang("ru");
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  uninstallHost();
});

// React runs the effects that arm the next timer when an act scope ends, so time passes in
// small acts, as it would between the browser's tasks.
async function advance(ms: number) {
  let left = ms;
  do {
    const step = Math.min(100, left);
    await act(() => vi.advanceTimersByTimeAsync(step));
    left -= step;
  } while (left > 0);
}
const status = () => document.querySelector(".offline-status")?.textContent;

describe("OfflineScreen", () => {
  it("retries on the relay's back-off, counting down to each attempt, while the service stays down", async () => {
    render(<OfflineScreen />);
    expect(status()).toBe("Следующая попытка через 1 сПопыток: 1");
    await advance(10 * 60_000);
    const gaps = requestTimes.map((t, i) => t - (i === 0 ? 0 : requestTimes[i - 1]));
    expect(gaps.slice(0, 8)).toEqual([1000, 2000, 4000, 8000, 16_000, 30_000, 30_000, 30_000]);
    // Ten minutes hold 5 short waits (31 s) and then one attempt every 30 s.
    expect(requestTimes).toHaveLength(5 + Math.floor((600_000 - 31_000) / 30_000));
    expect(useAppStore.getState()).toMatchObject({ screen: "offline", userToken: null });
    expect(fake.names()).not.toContain("clear_user_token");

    // Between attempts the countdown says when the next one comes: the attempt at 601 s fails,
    // the next is due at 631 s, and at 617.5 s that is 13.5 s away.
    await advance(17_500);
    expect(requestTimes.at(-1)).toBe(601_000);
    expect(status()).toBe(`Следующая попытка через 14 сПопыток: ${requestTimes.length + 1}`);
  });

  it("tries at once on Retry, one attempt at a time, and keeps the back-off growing after it fails", async () => {
    let release!: () => void;
    answer = () =>
      new Promise<Response>((_resolve, reject) => {
        release = () => reject(new TypeError("Load failed"));
      });
    render(<OfflineScreen />);
    const retry = screen.getByRole("button", { name: "Повторить" });
    fireEvent.click(retry);
    await advance(0);
    fireEvent.click(retry);
    await advance(5000);
    expect(requestTimes).toEqual([0]);
    expect(status()).toBe("Проверяем связь...Попыток: 1");
    expect((retry as HTMLButtonElement).disabled).toBe(true);

    release();
    await advance(0);
    expect(status()).toBe("Следующая попытка через 2 сПопыток: 2");
    expect((retry as HTMLButtonElement).disabled).toBe(false);
  });

  it.each<[string, () => Response | Promise<Response>, string, boolean]>([
    ["answers", json(200, { user: USER }), "chat", false],
    ["refuses the token with 401", json(401, { error: "Invalid token" }), "login", true],
  ])("moves on by itself when the service %s", async (_name, later, screenName, deleted) => {
    render(<OfflineScreen />);
    await advance(1000 + 2000);
    expect(requestTimes).toHaveLength(2);
    answer = later;
    await advance(4000 + 2000);
    expect(requestTimes).toHaveLength(3);
    expect(useAppStore.getState().screen).toBe(screenName);
    expect(useAppStore.getState().offline).toBeNull();
    expect(fake.names().includes("clear_user_token")).toBe(deleted);
    if (screenName === "chat") expect(useAppStore.getState()).toMatchObject({ userToken: "tok-1", user: USER });
  });

  it("tries at once when the system reports the network back", async () => {
    render(<OfflineScreen />);
    await advance(1000);
    expect(requestTimes).toEqual([1000]);
    answer = json(200, { user: USER });
    act(() => void window.dispatchEvent(new Event("online")));
    await advance(0);
    expect(requestTimes).toEqual([1000, 1000]);
    await advance(2000);
    expect(useAppStore.getState().screen).toBe("chat");
  });

  it.each([
    [
      "en",
      { kind: "network" as const },
      ["Service unavailable", "The Velkari service cannot be reached.", "http://127.0.0.1:9", "Next attempt in 1 s", "Retry"],
    ],
    [
      "en",
      { kind: "service" as const, message: "database is locked" },
      ["Service unavailable", "answering with an error", "Service answer", "database is locked"],
    ],
    ["ru", { kind: "network" as const }, ["Сервис недоступен", "Не удаётся связаться с сервисом Velkari.", "Адрес", "Повторить"]],
  ])("speaks %s and says why: %o", async (lang, reason, texts) => {
    useLanguageStore.getState().setLang(lang as "ru" | "en");
    useAppStore.setState({ offline: reason });
    render(<OfflineScreen />);
    const text = document.querySelector("[data-screen=offline]")!.textContent!;
    for (const expected of texts) expect(text).toContain(expected);
    // No engine's own words ever reach the screen.
    expect(text).not.toMatch(/Load failed|Failed to fetch|TypeError/);
  });
});
