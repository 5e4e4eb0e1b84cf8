import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { installBenchReport } from "./bench-report";

const initial = useAppStore.getState();
let frames: FrameRequestCallback[];
let uninstall = () => {};

// Frames are run by hand, so that each test says exactly when the page draws.
function runFrames(count: number) {
  for (let i = 0; i < count; i++) {
    const due = frames;
    frames = [];
    for (const callback of due) callback(0);
  }
}

function pageWith(handler?: { postMessage: (message: string) => void }) {
  const page = Object.create(window) as Window;
  Object.defineProperty(page, "webkit", { value: handler ? { messageHandlers: { velkariBench: handler } } : undefined });
  Object.defineProperty(page, "requestAnimationFrame", { value: (callback: FrameRequestCallback) => frames.push(callback) });
  Object.defineProperty(page, "document", { value: document });
  return page;
}

function showElement(name: string) {
  document.body.innerHTML = `<div data-screen="${name}"></div>`;
}

beforeEach(() => {
  useAppStore.setState(initial, true);
  frames = [];
  document.body.innerHTML = "";
});
afterEach(() => {
  uninstall();
  vi.restoreAllMocks();
});

describe("installBenchReport", () => {
  it("reports each screen once, on the frame after its element appears, under the element's name", () => {
    const posted: string[] = [];
    uninstall = installBenchReport(pageWith({ postMessage: (m) => posted.push(m) }));
    showElement("loading");
    runFrames(2);
    // The chat screen is loaded lazily: the store names it frames before its element exists.
    useAppStore.getState().setScreen("dashboard");
    showElement("loading");
    runFrames(3);
    expect(posted.map((m) => m.split(" ")[0])).toEqual(["loading"]);
    showElement("chat");
    runFrames(3);
    useAppStore.getState().setScreen("settings");
    useAppStore.getState().setScreen("dashboard");
    runFrames(3);
    expect(posted.map((m) => m.split(" ")[0])).toEqual(["loading", "chat"]);
    expect(posted[1]).toMatch(/^chat \d{13}$/);
  });

  it("stops watching a screen that was left before it was drawn, and reports it when it comes back", () => {
    const posted: string[] = [];
    uninstall = installBenchReport(pageWith({ postMessage: (m) => posted.push(m) }));
    useAppStore.getState().setScreen("chat");
    runFrames(2);
    useAppStore.getState().setScreen("login");
    showElement("login");
    runFrames(3);
    expect(frames).toEqual([]);
    useAppStore.getState().setScreen("chat");
    showElement("chat");
    runFrames(3);
    expect(posted.map((m) => m.split(" ")[0])).toEqual(["login", "chat"]);
  });

  it("does nothing in a page without the bench handler", () => {
    uninstall = installBenchReport(pageWith());
    useAppStore.getState().setScreen("login");
    showElement("login");
    expect(frames).toEqual([]);
  });
});
