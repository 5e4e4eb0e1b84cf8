import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { LoginScreen } from "./login-screen";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";
import { daemonStandIn } from "../shared/testing/daemon-stand-in";

// A scripted service: each route answers from a function of the request, and every request is
// recorded with the fake clock's time.
type Route = (url: URL, init: RequestInit) => Response | Promise<Response>;
let routes: Record<string, Route>;
let requests: { path: string; at: number; headers: Record<string, string> }[];
const initial = useAppStore.getState();
const USER = { email: "ada@example.com" };
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

let fake: FakeHost;
let codes: number;
let tokenAnswers: (() => Response | Promise<Response>)[];

beforeEach(() => {
  // The cases read the screen's English texts; "speaks Russian" checks the Russian ones.
  useLanguageStore.getState().setLang("en");
  vi.useFakeTimers();
  useAppStore.setState(initial, true);
  window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  requests = [];
  codes = 0;
  tokenAnswers = [];
  routes = {
    "POST /auth/device-code": () => json({ code: `CODE-${++codes}`, verify_url: `http://127.0.0.1:9/verify?c=${codes}` }),
    "GET /auth/device-token": () => (tokenAnswers.shift() ?? (() => json({ status: "pending" })))(),
    "POST /machines/pair/init": () => json({ pairing_code: "PC", pairing_token: "PT" }),
    "POST /machines/pair/claim": () => json({ ok: true }),
    "GET /machines/pair/status": () => json({ status: "paired", machineToken: "mt-1" }),
  };
  vi.stubGlobal("fetch", async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const method = init.method ?? "GET";
    requests.push({ path: url.pathname + url.search, at: Date.now(), headers: { ...(init.headers as object) } });
    const route = routes[`${method} ${url.pathname}`];
    if (!route) return json({ error: "not found" }, 404);
    return route(url, init);
  });
  fake = new FakeHost({
    "facility:open_url": () => null,
    write_user_token: () => null,
    write_machine_token: () => null,
    get_device_id: () => "dev-1",
    find_demon_binary: () => "/opt/velkari/velkari",
    ...daemonStandIn().handlers,
  }).install();
});

afterEach(() => {
  useLanguageStore.getState().setLang("ru");
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  uninstallHost();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const tokenPolls = () => requests.filter((r) => r.path.startsWith("/auth/device-token"));

async function signIn() {
  fireEvent.click(screen.getByRole("button", { name: /^(Sign in|Войти)$/ }));
  await advance(0);
}

describe("LoginScreen attempt", () => {
  it("speaks Russian: the subtitle, the button, the waiting texts and Cancel", async () => {
    useLanguageStore.getState().setLang("ru");
    routes["POST /auth/device-code"] = () => json({ code: "C", verify_url: "http://127.0.0.1:9/verify" });
    render(<LoginScreen />);
    expect(screen.getByText("Войдите, чтобы начать")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Войти" }));
    await advance(0);
    expect(screen.getByText("Ожидание подтверждения...")).toBeTruthy();
    expect(screen.getByText("Завершите вход в браузере")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Отмена" }));
    expect(screen.getByRole("button", { name: "Войти" })).toBeTruthy();
  });

  it("opens the verify page once and polls every 2 s with the encoded code, without authorisation", async () => {
    routes["POST /auth/device-code"] = () => json({ code: "A B/C", verify_url: "http://127.0.0.1:9/verify" });
    render(<LoginScreen />);
    await signIn();
    expect(screen.getByText("Waiting for authorization...")).toBeTruthy();
    expect(fake.calls.filter((c) => c.name === "facility:open_url").map((c) => c.args)).toEqual([
      { url: "http://127.0.0.1:9/verify" },
    ]);
    await advance(1999);
    expect(tokenPolls()).toHaveLength(0);
    await advance(1);
    await advance(4000);
    expect(tokenPolls().map((r) => r.path)).toEqual(Array(3).fill("/auth/device-token?code=A%20B%2FC"));
    expect(tokenPolls().every((r) => r.headers.Authorization === undefined)).toBe(true);
  });

  it.each([
    ["a non-2xx device-code answer", () => json({ error: "maintenance" }, 503), "Connection error"],
    [
      "an unreachable service (WebKit)",
      () => Promise.reject(new TypeError("Load failed")),
      "The service cannot be reached (http://127.0.0.1:9). Check your network connection and try again.",
    ],
    [
      "an unreachable service (Chromium)",
      () => Promise.reject(new TypeError("Failed to fetch")),
      "The service cannot be reached (http://127.0.0.1:9). Check your network connection and try again.",
    ],
    ["a device code answer that is not JSON", () => new Response("<html>"), expect.stringMatching(/JSON/)],
    ["a device code answer without an address", () => json({ code: "C" }), "Connection error"],
  ])("shows %s as an alert, and Try again returns to Sign in", async (_name, answer, message) => {
    routes["POST /auth/device-code"] = answer;
    render(<LoginScreen />);
    await signIn();
    expect(screen.getByRole("alert").textContent).toEqual(message);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(fake.names()).not.toContain("facility:open_url");
  });

  it("goes on when the browser cannot be opened, showing the code and the address to finish by hand", async () => {
    useLanguageStore.getState().setLang("ru");
    routes["POST /auth/device-code"] = () => json({ code: "WDJB-MJHT", verify_url: "http://127.0.0.1:9/verify?c=1" });
    fake.handlers["facility:open_url"] = () => {
      throw new Error("Opening this address is not allowed");
    };
    render(<LoginScreen />);
    await signIn();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Браузер не открылся. Откройте адрес ниже сами и введите код.");
    expect(document.querySelector('[data-part="device-code"]')!.textContent).toBe("WDJB-MJHT");
    expect(document.querySelector('[data-part="device-url"]')!.textContent).toBe("http://127.0.0.1:9/verify?c=1");
    tokenAnswers.push(() => json({ status: "approved", token: "user-tok", user: USER }));
    await advance(2000);
    await advance(2000);
    expect(useAppStore.getState().screen).toBe("chat");
  });

  it("copies the address from the click itself and says whether it worked", async () => {
    useLanguageStore.getState().setLang("ru");
    const written: string[] = [];
    let refuse = false;
    vi.stubGlobal("navigator", {
      ...navigator,
      clipboard: {
        writeText: (text: string) =>
          refuse ? Promise.reject(new Error("NotAllowedError")) : (written.push(text), Promise.resolve()),
      },
    });
    render(<LoginScreen />);
    await signIn();
    fireEvent.click(screen.getByRole("button", { name: "Скопировать адрес" }));
    // The write was asked for before any wait, as the web view requires.
    expect(written).toEqual(["http://127.0.0.1:9/verify?c=1"]);
    await advance(0);
    expect(screen.getByRole("button", { name: "Скопировано" })).toBeTruthy();
    await advance(2000);
    refuse = true;
    fireEvent.click(screen.getByRole("button", { name: "Скопировать адрес" }));
    await advance(0);
    expect(screen.getByRole("status").textContent).toBe("Не удалось скопировать: выделите адрес и скопируйте его вручную.");
  });

  it.each([
    ["without user", { status: "approved", token: "t" }],
    ["without token", { status: "approved", user: USER }],
    ["with an empty token", { status: "approved", token: "", user: USER }],
  ])("treats an approval %s as still waiting", async (_name, answer) => {
    tokenAnswers = [() => json(answer)];
    render(<LoginScreen />);
    await signIn();
    await advance(4000);
    expect(tokenPolls()).toHaveLength(2);
    expect(fake.names()).not.toContain("write_user_token");
  });

  it("reads a 500 answer with a JSON body, and only warns on a body that is not JSON", async () => {
    tokenAnswers = [() => new Response("<html>", { status: 500 }), () => json({ status: "expired" }, 500)];
    render(<LoginScreen />);
    await signIn();
    await advance(2000);
    expect(console.warn).toHaveBeenCalledWith("Poll error:", expect.anything());
    expect(screen.queryByRole("alert")).toBeNull();
    await advance(2000);
    expect(screen.getByRole("alert").textContent).toBe("Session expired");
    await advance(10_000);
    expect(tokenPolls()).toHaveLength(2);
  });

  it("says the service is out of reach while polls cannot get through, and stops saying so when one does", async () => {
    useLanguageStore.getState().setLang("ru");
    tokenAnswers = [() => Promise.reject(new TypeError("Load failed")), () => json({ status: "pending" })];
    render(<LoginScreen />);
    await signIn();
    const trouble = () => screen.queryByRole("status")?.textContent ?? null;
    expect(trouble()).toBeNull();
    await advance(2000);
    expect(trouble()).toBe("Нет связи с сервисом, продолжаем попытки...");
    // The attempt goes on: still waiting, no alert, and the next poll is sent.
    expect(screen.getByText("Ожидание подтверждения...")).toBeTruthy();
    await advance(2000);
    expect(tokenPolls()).toHaveLength(2);
    expect(trouble()).toBeNull();
  });

  it("gives each attempt a full ten minutes: cancel at 9 minutes, restart, time out 10 minutes later", async () => {
    render(<LoginScreen />);
    await signIn();
    await advance(9 * 60_000);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    const cancelledAt = tokenPolls().length;
    await signIn();
    expect(requests.filter((r) => r.path === "/auth/device-code")).toHaveLength(2);
    expect(fake.calls.filter((c) => c.name === "facility:open_url")).toHaveLength(2);

    await advance(10 * 60_000 - 1);
    expect(screen.queryByRole("alert")).toBeNull();
    await advance(1);
    expect(screen.getByRole("alert").textContent).toBe("Timeout");
    // The new attempt polled its own code only; the cancelled one stopped at once.
    const later = tokenPolls().slice(cancelledAt);
    expect(later.every((r) => r.path.endsWith("CODE-2"))).toBe(true);
    expect(later).toHaveLength(300);
  });

  it("ignores an approval that arrives after Cancel", async () => {
    let release!: (r: Response) => void;
    tokenAnswers = [() => new Promise<Response>((resolve) => (release = resolve))];
    render(<LoginScreen />);
    await signIn();
    await advance(2000);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    release(json({ status: "approved", token: "late", user: USER }));
    await advance(5000);
    expect(fake.names()).not.toContain("write_user_token");
    expect(useAppStore.getState().userToken).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
  });
});

describe("LoginScreen completion", () => {
  it("runs once for overlapping approvals: token, pairing, watchdog, chat", async () => {
    // Two slow polls in flight at once both answer "approved".
    const slow = () =>
      new Promise<Response>((resolve) =>
        setTimeout(() => resolve(json({ status: "approved", token: "user-tok", user: USER })), 3000),
      );
    tokenAnswers = [slow, slow];
    render(<LoginScreen />);
    await signIn();
    await advance(20_000);
    expect(fake.names().filter((n) => n === "write_user_token")).toHaveLength(1);
    expect(fake.names()).toEqual([
      "facility:open_url",
      "write_user_token",
      "get_device_id",
      "write_machine_token",
      "find_demon_binary",
      "check_watchdog_running",
      "start_watchdog",
      "check_watchdog_running",
      "check_watchdog_running",
    ]);
    expect(fake.calls.find((c) => c.name === "write_machine_token")!.args).toEqual({ token: "mt-1" });
    const claim = requests.find((r) => r.path === "/machines/pair/claim")!;
    expect(claim.headers.Authorization).toBe("Bearer user-tok");
    expect(useAppStore.getState()).toMatchObject({ screen: "chat", userToken: "user-tok", user: USER });
  });

  it("gives up pairing after 21 pending answers and still opens the chat without a machine token", async () => {
    tokenAnswers = [() => json({ status: "approved", token: "user-tok", user: USER })];
    routes["GET /machines/pair/status"] = () => json({ status: "pending" });
    render(<LoginScreen />);
    await signIn();
    await advance(30_000);
    const statuses = requests.filter((r) => r.path.startsWith("/machines/pair/status"));
    expect(statuses).toHaveLength(21);
    expect(statuses[20].at - statuses[0].at).toBe(20 * 500);
    expect(fake.names()).not.toContain("write_machine_token");
    expect(useAppStore.getState().screen).toBe("chat");
  });

  it("shows the host's failure when the token cannot be stored, instead of signing in for this run only", async () => {
    tokenAnswers = [() => json({ status: "approved", token: "user-tok", user: USER })];
    fake.handlers.write_user_token = () => {
      throw new Error("Failed to write user_token");
    };
    render(<LoginScreen />);
    await signIn();
    await advance(2000);
    expect(screen.getByRole("alert").textContent).toBe("Failed to write user_token");
    expect(useAppStore.getState()).toMatchObject({ screen: "loading", userToken: null });
  });
});
