import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeHost, uninstallHost } from "../shell/testing/fake-host";
import { TitleBar } from "./title-bar";

let host: FakeHost;

beforeEach(() => {
  const ok = () => null;
  host = new FakeHost({
    "facility:window_start_drag": ok,
    "facility:window_minimize": ok,
    "facility:window_toggle_maximize": ok,
    "facility:window_close": ok,
  }).install();
});

afterEach(() => {
  cleanup();
  uninstallHost();
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("TitleBar", () => {
  it("starts a window drag from a press on the bar or the brand, not from a button", async () => {
    render(<TitleBar />);
    const bar = document.querySelector(".title-bar")!;
    const pressOnBar = fireEvent.mouseDown(bar, { button: 0 });
    fireEvent.mouseDown(screen.getByText("Velkari"), { button: 0 });
    fireEvent.mouseDown(bar, { button: 2 });
    for (const name of ["Minimize", "Maximize", "Close"]) {
      // The press lands on the icon inside the button, as a real click mostly does.
      fireEvent.mouseDown(screen.getByRole("button", { name }).querySelector("svg")!, { button: 0 });
    }
    await settle();
    // fireEvent reports false when the handler suppressed the default action.
    expect(pressOnBar).toBe(false);
    expect(host.calls.map((c) => c.name)).toEqual(["facility:window_start_drag", "facility:window_start_drag"]);
  });

  it.each([
    ["Minimize", "facility:window_minimize"],
    ["Maximize", "facility:window_toggle_maximize"],
    ["Close", "facility:window_close"],
  ])("%s asks the host for %s", async (name, call) => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    expect(host.calls.map((c) => c.name)).toEqual([call]);
  });

  it("swallows a refused window operation instead of raising it over the page", async () => {
    host.handlers = {};
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.mouseDown(document.querySelector(".title-bar")!, { button: 0 });
    await settle();
    expect(host.calls).toHaveLength(2);
  });

  it("shows the logo with its alternative text beside the name", () => {
    render(<TitleBar />);
    const logo = screen.getByAltText("VL") as HTMLImageElement;
    expect([logo.width, logo.height]).toEqual([16, 16]);
    expect(logo.src).toMatch(/^data:image\/svg\+xml|\.svg$/);
  });
});
