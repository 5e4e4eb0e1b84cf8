import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeHost, uninstallHost } from "../testing/fake-host";
import { DRAG_THRESHOLD_PX, TitleBar } from "./title-bar";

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
  it("starts a window drag once a press on the bar or the brand moves, never from a button", async () => {
    render(<TitleBar />);
    const bar = document.querySelector(".title-bar")!;
    const press = (target: Element, button = 0) => fireEvent.mouseDown(target, { button, screenX: 100, screenY: 10 });
    const move = (dx: number, buttons = 1) => fireEvent.mouseMove(window, { buttons, screenX: 100 + dx, screenY: 10 });
    const release = () => fireEvent.mouseUp(window, { button: 0 });

    // A press that does not move (one half of a double click) leaves the window where it is;
    // a tremble below the threshold does too.
    const pressOnBar = press(bar);
    move(DRAG_THRESHOLD_PX - 1);
    release();
    move(50);
    await settle();
    expect(host.calls).toEqual([]);
    // fireEvent reports false when the handler suppressed the default action.
    expect(pressOnBar).toBe(false);

    press(bar);
    move(DRAG_THRESHOLD_PX);
    move(40);
    release();
    press(screen.getByText("Velkari"));
    move(-DRAG_THRESHOLD_PX);
    release();
    // The button came up outside the page: the next move without it starts nothing.
    press(bar);
    move(30, 0);
    press(bar, 2);
    move(30);
    for (const name of ["Свернуть", "Развернуть", "Закрыть"]) {
      // The press lands on the icon inside the button, as a real click mostly does.
      press(screen.getByRole("button", { name }).querySelector("svg")!);
      move(30);
    }
    await settle();
    expect(host.calls.map((c) => c.name)).toEqual(["facility:window_start_drag", "facility:window_start_drag"]);
  });

  it("toggles maximised on a double click on the bar, not on its buttons", async () => {
    render(<TitleBar />);
    fireEvent.doubleClick(document.querySelector(".title-bar")!, { button: 0 });
    fireEvent.doubleClick(screen.getByText("Velkari"), { button: 0 });
    fireEvent.doubleClick(screen.getByRole("button", { name: "Свернуть" }), { button: 0 });
    await settle();
    expect(host.calls.map((c) => c.name)).toEqual(["facility:window_toggle_maximize", "facility:window_toggle_maximize"]);
  });

  it.each([
    ["Свернуть", "facility:window_minimize"],
    ["Развернуть", "facility:window_toggle_maximize"],
    ["Закрыть", "facility:window_close"],
  ])("%s asks the host for %s", async (name, call) => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name }));
    await settle();
    expect(host.calls.map((c) => c.name)).toEqual([call]);
  });

  it("swallows a refused window operation instead of raising it over the page", async () => {
    host.handlers = {};
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "Закрыть" }));
    fireEvent.mouseDown(document.querySelector(".title-bar")!, { button: 0, screenX: 0, screenY: 0 });
    fireEvent.mouseMove(window, { buttons: 1, screenX: 20, screenY: 0 });
    fireEvent.doubleClick(document.querySelector(".title-bar")!, { button: 0 });
    await settle();
    expect(host.calls).toHaveLength(3);
  });

  it("shows the logo with its alternative text beside the name", () => {
    render(<TitleBar />);
    const logo = screen.getByAltText("VL") as HTMLImageElement;
    expect([logo.width, logo.height]).toEqual([16, 16]);
    expect(logo.src).toMatch(/^data:image\/svg\+xml|\.svg$/);
  });
});
