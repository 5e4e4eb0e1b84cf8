// The sign-in screen drawn for tests, against a scripted service: each route answers from a
// function of the request, and every request is recorded with the fake clock's time. The host
// stands in for the desktop, with the daemon's stand-in behind its watchdog commands.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";
import { daemonStandIn } from "../shared/testing/daemon-stand-in";

type Route = (url: URL, init: RequestInit) => Response | Promise<Response>;
export type TokenAnswer = () => Response | Promise<Response>;
/** What one test works with; a fresh set is made before each test. */
export type LoginWorld = {
  routes: Record<string, Route>;
  requests: { path: string; at: number; headers: Record<string, string> }[];
  fake: FakeHost;
  tokenAnswers: TokenAnswer[];
};
const initial = useAppStore.getState();
export const USER = { email: "ada@example.com" };
export const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });

/**
 * Sets the service, the host and the stores up before each test and hands the test file its
 * fresh world. The answers to the token polls are taken through `nextTokenAnswer`, because a
 * test replaces the whole list of answers in its own variable.
 */
export function installLoginScreen(started: (world: LoginWorld) => void, nextTokenAnswer: () => TokenAnswer | undefined) {
  beforeEach(() => {
    // The cases read the screen's English texts; "speaks Russian" checks the Russian ones.
    useLanguageStore.getState().setLang("en");
    vi.useFakeTimers();
    useAppStore.setState(initial, true);
    window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const requests: LoginWorld["requests"] = [];
    let codes = 0;
    const routes: LoginWorld["routes"] = {
      "POST /auth/device-code": () => json({ code: `CODE-${++codes}`, verify_url: `http://127.0.0.1:9/verify?c=${codes}` }),
      "GET /auth/device-token": () => (nextTokenAnswer() ?? (() => json({ status: "pending" })))(),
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
    const fake = new FakeHost({
      "facility:open_url": () => null,
      write_user_token: () => null,
      write_machine_token: () => null,
      get_device_id: () => "dev-1",
      find_demon_binary: () => "/opt/velkari/velkari",
      ...daemonStandIn().handlers,
    }).install();
    started({ routes, requests, fake, tokenAnswers: [] });
  });

  afterEach(() => {
    useLanguageStore.getState().setLang("ru");
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    uninstallHost();
  });
}

export const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

export async function signIn() {
  fireEvent.click(screen.getByRole("button", { name: /^(Sign in|Войти)$/ }));
  await advance(0);
}
