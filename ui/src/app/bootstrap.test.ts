import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { bootstrap, TOKEN_CHECK_TIMEOUT_MS } from "./bootstrap";
import { FakeHost, uninstallHost, type HostHandler } from "../shared/testing/fake-host";
import { daemonStandIn } from "../shared/testing/daemon-stand-in";
import { json, stubService } from "../shared/testing/fake-service";

const initial = useAppStore.getState();
let requests: string[];

beforeEach(() => {
  useAppStore.setState(initial, true);
  requests = [];
  window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  uninstallHost();
});

const USER = { email: "ada@example.com" };

const service = (answer: () => Response | Promise<Response>) => (requests = stubService(answer));

function host(overrides: Record<string, HostHandler> = {}) {
  return new FakeHost({
    has_user_token: () => true,
    read_user_token: () => "tok-1",
    clear_user_token: () => null,
    has_machine_token: () => true,
    find_demon_binary: () => "/opt/velkari/velkari",
    ...daemonStandIn({ runningAtStart: true }).handlers,
    ...overrides,
  }).install();
}

async function start() {
  const done = bootstrap();
  await vi.runAllTimersAsync();
  return done;
}

describe("start-up sequence", () => {
  it("shows sign-in without asking the service when no token is stored", async () => {
    service(json(200, { user: USER }));
    const fake = host({ has_user_token: () => false });
    await start();
    expect(useAppStore.getState().screen).toBe("login");
    // The token is read at once beside the question whether one is stored; the read of a token
    // that is not there fails, and nothing else is asked.
    expect(fake.names()).toEqual(["has_user_token", "read_user_token"]);
    expect(requests).toEqual([]);
  });

  it.each<[string, () => Response | Promise<Response>, string, boolean, unknown]>([
    // name, the service's answer to /auth/me, screen, token deleted, offline reason
    ["refuses the token with 401", json(401, { error: "Invalid token" }), "login", true, null],
    // A 403 may come from a proxy in between; it says nothing certain about the token.
    ["answers 403", json(403, {}), "offline", false, { kind: "service", message: "HTTP 403" }],
    [
      "fails with 500",
      json(500, { error: "database is locked" }),
      "offline",
      false,
      { kind: "service", message: "database is locked" },
    ],
    [
      "fails with 502 and an HTML page",
      () => new Response("<h1>Bad gateway</h1>", { status: 502 }),
      "offline",
      false,
      { kind: "service", message: "HTTP 502" },
    ],
    [
      "answers 200 with a captive portal's page",
      () => new Response("<html>Log in to the Wi-Fi</html>", { status: 200 }),
      "offline",
      false,
      { kind: "service", message: null },
    ],
    [
      "cannot be reached (Chromium)",
      () => Promise.reject(new TypeError("Failed to fetch")),
      "offline",
      false,
      { kind: "network" },
    ],
    ["cannot be reached (WebKit)", () => Promise.reject(new TypeError("Load failed")), "offline", false, { kind: "network" }],
  ])("when the service %s: %s, token deleted %s", async (_name, answer, screen, deleted, offline) => {
    service(answer);
    const fake = host();
    const outcome = await start();
    expect(outcome).toBe(screen);
    const state = useAppStore.getState();
    expect(state).toMatchObject({ screen, error: null, userToken: null, offline });
    expect(fake.names().includes("clear_user_token")).toBe(deleted);
    // Nothing past the token check runs: no daemon restart behind a screen that is not the chat.
    expect(fake.names()).toEqual(
      deleted ? ["has_user_token", "read_user_token", "clear_user_token"] : ["has_user_token", "read_user_token"],
    );
    expect(requests).toEqual(["http://127.0.0.1:9/auth/me"]);
  });

  it("gives up on a service that never answers after the time limit and shows the offline screen", async () => {
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
      requests.push(url);
      return new Promise((_resolve, reject) =>
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
      );
    });
    host();
    const done = bootstrap();
    await vi.advanceTimersByTimeAsync(TOKEN_CHECK_TIMEOUT_MS - 1);
    expect(useAppStore.getState().screen).toBe("loading");
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe("offline");
    expect(useAppStore.getState().offline).toEqual({ kind: "network" });
  });

  it("a later run that reaches the service goes from the offline screen through loading to the chat", async () => {
    let up = false;
    service(() => (up ? json(200, { user: USER })() : Promise.reject(new TypeError("Load failed"))));
    host();
    expect(await start()).toBe("offline");
    const screens: string[] = [];
    const unsubscribe = useAppStore.subscribe((s, before) => {
      if (s.screen !== before.screen) screens.push(s.screen);
    });
    up = true;
    expect(await start()).toBe("chat");
    unsubscribe();
    expect(screens).toEqual(["loading", "chat"]);
    expect(useAppStore.getState()).toMatchObject({ userToken: "tok-1", user: USER, offline: null });
  });

  it("goes to setup when signed in without a machine token", async () => {
    service(json(200, { user: USER }));
    const fake = host({ has_machine_token: () => false });
    await start();
    const state = useAppStore.getState();
    expect(state).toMatchObject({ screen: "setup", hasMachineToken: false, userToken: "tok-1", user: USER });
    expect(fake.names()).not.toContain("start_watchdog");
  });

  it("restarts the watchdog and opens the chat when signed in and paired", async () => {
    service(json(200, { user: USER }));
    const fake = host();
    await start();
    const state = useAppStore.getState();
    expect(state).toMatchObject({ screen: "chat", hasMachineToken: true, watchdogRunning: true });
    expect(fake.names()).toEqual([
      "has_user_token",
      "read_user_token",
      "has_machine_token",
      "find_demon_binary",
      "check_watchdog_running",
      "stop_watchdog",
      "check_watchdog_running",
      "start_watchdog",
      "check_watchdog_running",
      "check_watchdog_running",
    ]);
  });

  it("shows the chat before the daemon's restart ends, and stores its result when it ends", async () => {
    service(json(200, { user: USER }));
    const fake = host(daemonStandIn({ runningAtStart: true, upAfterMs: 400 }).handlers);
    await bootstrap();
    expect(useAppStore.getState()).toMatchObject({ screen: "chat", daemonStarting: true, watchdogRunning: false });
    await vi.runAllTimersAsync();
    expect(useAppStore.getState()).toMatchObject({ screen: "chat", daemonStarting: false, watchdogRunning: true });
    expect(fake.names().at(-1)).toBe("check_watchdog_running");
  });

  it.each([
    ["a stored sign-in, before the service has answered", true, 1],
    ["no stored sign-in", false, 0],
  ])("tells about %s, so that the chat module loads meanwhile", async (_what, stored, told) => {
    let answered = false;
    vi.stubGlobal("fetch", async () => {
      await new Promise((resolve) => setTimeout(resolve, 100));
      answered = true;
      return new Response(JSON.stringify({ user: USER }), { status: 200 });
    });
    host({ has_user_token: () => stored });
    const seen: boolean[] = [];
    const done = bootstrap({ onStoredSignIn: () => seen.push(answered) });
    await vi.runAllTimersAsync();
    await done;
    expect(seen).toEqual(Array(told).fill(false));
  });

  it("opens the chat with watchdogRunning false when the daemon binary is missing", async () => {
    service(json(200, { user: USER }));
    host({
      find_demon_binary: () => {
        throw new Error("Failed to find velkari");
      },
    });
    await start();
    const state = useAppStore.getState();
    expect(state).toMatchObject({ screen: "chat", watchdogRunning: false, error: null });
  });

  it.each([
    ["has_user_token", json(200, { user: USER })],
    ["clear_user_token", json(401, {})],
    ["has_machine_token", json(200, { user: USER })],
  ])("ends on sign-in with the host's text in error when %s fails", async (failing, answer) => {
    service(answer);
    host({
      [failing]: () => {
        throw new Error("Failed to read the data directory");
      },
    });
    await start();
    const state = useAppStore.getState();
    expect(state.screen).toBe("login");
    expect(state.error).toBe("Failed to read the data directory");
    expect(console.error).toHaveBeenCalledWith("Bootstrap failed:", "Failed to read the data directory");
  });
});
