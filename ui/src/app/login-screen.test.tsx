// One sign-in attempt: its texts, the browser and the polls, the failures it shows, Cancel and
// the time limit.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { LoginScreen } from "./login-screen";
import type { FakeHost } from "../shared/testing/fake-host";
import { advance, installLoginScreen, json, signIn, USER, type LoginWorld, type TokenAnswer } from "./login-screen-harness";

let routes: LoginWorld["routes"];
let requests: LoginWorld["requests"];
let fake: FakeHost;
let tokenAnswers: TokenAnswer[];

installLoginScreen(
  (world) => ({ routes, requests, fake, tokenAnswers } = world),
  () => tokenAnswers.shift(),
);

const tokenPolls = () => requests.filter((r) => r.path.startsWith("/auth/device-token"));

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
