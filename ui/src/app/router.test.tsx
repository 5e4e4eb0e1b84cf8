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
    expect(fake.names()).toEqual(["has_user_token"]);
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
