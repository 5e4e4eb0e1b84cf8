import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore, type Screen } from "../conversation/app-store";
import { resetStartupForTests, Router } from "./router";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";

const initial = useAppStore.getState();
let fake: FakeHost;

beforeEach(() => {
  useAppStore.setState(initial, true);
  resetStartupForTests();
  fake = new FakeHost({ has_user_token: () => false }).install();
});
afterEach(() => {
  cleanup();
  uninstallHost();
  vi.restoreAllMocks();
});

const shown = () => document.querySelector("[data-screen]")?.getAttribute("data-screen");

describe("Router", () => {
  it("runs the start-up sequence once and lands on sign-in when nothing is stored", async () => {
    const { unmount } = render(<Router />);
    await vi.waitFor(() => expect(shown()).toBe("login"));
    unmount();
    render(<Router />);
    await vi.waitFor(() => expect(shown()).toBe("login"));
    expect(fake.names()).toEqual(["has_user_token", "read_user_token"]);
  });

  // Every screen but the brief loading view has the window's title bar, exactly once.
  it.each<[string, string, number]>([
    ["register", "login", 1],
    ["setup", "setup", 1],
    ["offline", "offline", 1],
    ["dashboard", "chat", 1],
    ["chat", "chat", 1],
    ["settings", "settings", 1],
    ["no-such-screen", "loading", 0],
  ])("shows %s as the %s view with %i title bar", async (screenName, view, bars) => {
    render(<Router />);
    await vi.waitFor(() => expect(shown()).toBe("login"));
    // Setup without a token only shows its alert; it asks nothing of the host or service.
    act(() => useAppStore.getState().setScreen(screenName as Screen));
    // A screen loaded on first use is compiled by the test runner on its first import, which
    // takes seconds for the chat screen's module graph.
    await vi.waitFor(() => expect(shown()).toBe(view), { timeout: 15_000 });
    expect(document.querySelectorAll('[data-part="title-bar"]')).toHaveLength(bars);
  });
});

// A screen in a module of its own must not go through the loading view on its way in: React
// holds a Suspense boundary's content back for 300 ms after its fallback appeared, which kept
// the chat from showing long after its module had come. Each case gets a router and store of
// its own, so that the screen's module has not been loaded by an earlier test.
describe("Router, screens loaded on first use", () => {
  it.each<[Screen, string]>([
    ["chat", "chat"],
    ["settings", "settings"],
  ])("keeps the sign-in screen until %s's module is there, then shows the %s view", async (screenName, view) => {
    vi.resetModules();
    const { Router: FreshRouter } = await import("./router");
    const { useAppStore: freshStore } = await import("../conversation/app-store");
    render(<FreshRouter />);
    await vi.waitFor(() => expect(shown()).toBe("login"));
    // A suspended screen is hidden beside the fallback rather than removed, so every view in
    // the document counts.
    let fallbackSeen = false;
    const observer = new MutationObserver(() => {
      fallbackSeen ||= document.querySelector('[data-screen="loading"]') !== null;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    // Outside act, as the store changes in the page.
    freshStore.getState().setScreen(screenName);
    await vi.waitFor(() => expect(shown()).toBe(view), { timeout: 15_000 });
    observer.disconnect();
    expect(fallbackSeen).toBe(false);
    // Once the module is there, a later switch draws the screen in the same render.
    act(() => freshStore.getState().setScreen("login"));
    act(() => freshStore.getState().setScreen(screenName));
    expect(shown()).toBe(view);
  });
});
