import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { SetupScreen } from "./setup-screen";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";
import { daemonStandIn } from "../shared/testing/daemon-stand-in";

const initial = useAppStore.getState();
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
let statusAnswer: () => Response;
let statusRequests: number;
let fake: FakeHost;

beforeEach(() => {
  vi.useFakeTimers();
  useAppStore.setState({ ...initial, userToken: "user-tok", screen: "setup" }, true);
  window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
  vi.spyOn(console, "error").mockImplementation(() => {});
  statusRequests = 0;
  statusAnswer = () => json({ status: "paired", machineToken: "mt-1" });
  vi.stubGlobal("fetch", async (input: string) => {
    const path = new URL(input).pathname;
    if (path === "/machines/pair/init") return json({ pairing_code: "PC", pairing_token: "PT" });
    if (path === "/machines/pair/claim") return json({ ok: true });
    if (path === "/machines/pair/status") return (statusRequests++, statusAnswer());
    return json({ error: "not found" }, 404);
  });
  fake = new FakeHost({
    get_device_id: () => "dev-1",
    write_machine_token: () => null,
    find_demon_binary: () => "/opt/velkari/velkari",
    // A daemon that never comes up: the sequence waits its whole bound and reports false.
    ...daemonStandIn({ upAfterMs: Infinity }).handlers,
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

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const rows = () => [...document.querySelectorAll<HTMLElement>(".setup-step")].map((r) => `${r.dataset.state}:${r.textContent}`);

describe("SetupScreen", () => {
  it.each([
    ["ru", ["Инициализация", "Привязка к аккаунту", "Ожидание подтверждения", "Сохранение", "Запуск службы", "Готово"]],
    [
      "en",
      ["Initializing", "Linking to the account", "Waiting for confirmation", "Saving", "Starting background service", "Done"],
    ],
  ] as const)("in %s walks the steps, stores the machine token and opens the chat 500 ms after done", async (lang, labels) => {
    useLanguageStore.getState().setLang(lang);
    render(<SetupScreen />);
    await advance(1500);
    expect(rows()).toEqual([...labels.slice(0, -1).map((label) => `done:${label} ✓`), `current:${labels.at(-1)}`]);
    expect(fake.calls.find((c) => c.name === "write_machine_token")!.args).toEqual({ token: "mt-1" });
    expect(useAppStore.getState()).toMatchObject({ hasMachineToken: true, watchdogRunning: false, screen: "setup" });
    await advance(499);
    expect(useAppStore.getState().screen).toBe("setup");
    await advance(1);
    expect(useAppStore.getState().screen).toBe("chat");
  });

  it.each([
    ["21 pending answers", () => json({ status: "pending" }), "Pairing failed: pending", 21, "polling"],
    ["paired without a machine token", () => json({ status: "paired" }), "Pairing failed: paired", 1, "polling"],
    ["a status request the service refuses", () => json({ error: "Unknown pairing" }, 404), "Unknown pairing", 1, "polling"],
  ])("fails on %s and writes no machine token", async (_name, answer, message, requests, current) => {
    statusAnswer = answer;
    render(<SetupScreen />);
    await advance(30_000);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(statusRequests).toBe(requests);
    expect(fake.names()).not.toContain("write_machine_token");
    expect(document.querySelector(`.setup-step[data-state="current"]`)?.getAttribute("data-step")).toBe(current);
    expect(useAppStore.getState().screen).toBe("setup");
    // Only a service out of reach offers a retry; here the way out is back to sign-in.
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Назад ко входу"]);
  });

  it.each([
    ["the pairing start", "/machines/pair/init", "initializing"],
    ["a status request", "/machines/pair/status", "polling"],
  ])(
    "when %s cannot reach the service: the interface's own text, then Retry pairs without a restart",
    async (_name, path, current) => {
      const real = globalThis.fetch;
      let down = true;
      vi.stubGlobal("fetch", (input: string, init?: RequestInit) =>
        down && new URL(input).pathname === path ? Promise.reject(new TypeError("Load failed")) : real(input, init),
      );
      useLanguageStore.getState().setLang("en");
      render(<SetupScreen />);
      await advance(1000);
      expect(screen.getByRole("alert").textContent).toBe(
        "The service cannot be reached (http://127.0.0.1:9). Check your network connection and try again.",
      );
      expect(document.querySelector(`.setup-step[data-state="current"]`)?.getAttribute("data-step")).toBe(current);
      expect(fake.names()).not.toContain("write_machine_token");

      down = false;
      act(() => screen.getByRole("button", { name: "Retry" }).click());
      await advance(2000);
      expect(screen.queryByRole("alert")).toBeNull();
      expect(fake.calls.find((c) => c.name === "write_machine_token")!.args).toEqual({ token: "mt-1" });
      expect(useAppStore.getState().screen).toBe("chat");
    },
  );

  it("goes back to sign-in mid-pairing, signing out and storing no machine token from the late confirmation", async () => {
    fake.handlers.clear_user_token = () => null;
    let confirm = false;
    statusAnswer = () => json(confirm ? { status: "paired", machineToken: "mt-late" } : { status: "pending" });
    render(<SetupScreen />);
    await advance(1200);
    expect(document.querySelector(`.setup-step[data-state="current"]`)?.getAttribute("data-step")).toBe("polling");
    act(() => screen.getByRole("button", { name: "Назад ко входу" }).click());
    confirm = true;
    await advance(30_000);
    expect(fake.names()).toContain("clear_user_token");
    expect(fake.names()).not.toContain("write_machine_token");
    expect(fake.names()).not.toContain("start_watchdog");
    expect(useAppStore.getState()).toMatchObject({ screen: "login", userToken: null, hasMachineToken: false });
  });

  it("stays, saying why, when the stored sign-in cannot be removed on the way back", async () => {
    fake.handlers.clear_user_token = () => {
      throw "Failed to remove user_token: Permission denied";
    };
    statusAnswer = () => json({ status: "pending" });
    render(<SetupScreen />);
    await advance(1200);
    act(() => screen.getByRole("button", { name: "Назад ко входу" }).click());
    await advance(0);
    expect(screen.getByRole("alert").textContent).toBe("Failed to remove user_token: Permission denied");
    expect(useAppStore.getState()).toMatchObject({ screen: "setup", userToken: "user-tok" });
  });

  it("says Setup failed for a failing host command, whose bare text carries no message", async () => {
    fake.handlers.get_device_id = () => {
      throw new Error("Failed to read device_id");
    };
    render(<SetupScreen />);
    await advance(1000);
    expect(screen.getByRole("alert").textContent).toBe("Не удалось выполнить настройку");
  });

  it("asks nothing without a user token, with every row still ahead", async () => {
    useAppStore.setState({ userToken: null });
    render(<SetupScreen />);
    await advance(1000);
    expect(screen.getByRole("alert").textContent).toBe("Нет токена пользователя");
    expect(fake.calls).toEqual([]);
    expect(rows().every((r) => r.startsWith("after:"))).toBe(true);
  });
});
