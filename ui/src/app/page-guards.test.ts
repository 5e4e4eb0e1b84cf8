import { afterEach, describe, expect, it, vi } from "vitest";
import {
  installFailureOverlay,
  installKeyboardFilter,
  shouldSuppressKey,
  uncaughtErrorText,
  unhandledRejectionText,
} from "./page-guards";

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("overlay texts", () => {
  it("describes an uncaught error in three lines", () => {
    const error = new Error("boom");
    error.stack = "Error: boom\n    at f (app.js:3:7)";
    expect(
      uncaughtErrorText({ message: "Uncaught Error: boom", filename: "velkari://localhost/app.js", lineno: 3, colno: 7, error }),
    ).toBe("ERROR: Uncaught Error: boom\nFile: velkari://localhost/app.js:3:7\nStack: Error: boom\n    at f (app.js:3:7)");
  });

  it.each([
    ["a bare text", "token refused", "UNHANDLED REJECTION: token refused\nStack: none"],
    ["an error without stack", Object.assign(new Error("late"), { stack: undefined }), "UNHANDLED REJECTION: late\nStack: none"],
    ["a record with a message", { message: "HTTP 500" }, "UNHANDLED REJECTION: HTTP 500\nStack: none"],
    ["undefined", undefined, "UNHANDLED REJECTION: undefined\nStack: none"],
  ])("describes a rejection with %s", (_name, reason, text) => {
    expect(unhandledRejectionText(reason)).toBe(text);
  });

  it("names a thrown non-error as having no stack", () => {
    expect(uncaughtErrorText({ message: "Uncaught 42", filename: "a.js", lineno: 1, colno: 2, error: 42 })).toBe(
      "ERROR: Uncaught 42\nFile: a.js:1:2\nStack: none",
    );
  });
});

describe("failure overlay", () => {
  it("stacks one fixed overlay per failure, later ones after earlier ones, as text", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stop = installFailureOverlay(window);
    window.dispatchEvent(new ErrorEvent("error", { message: "<b>first</b>", filename: "a.js", lineno: 1, colno: 1 }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "second";
    window.dispatchEvent(rejection);
    stop();

    const overlays = [...document.body.querySelectorAll("pre")];
    expect(overlays.map((o) => o.textContent?.split("\n")[0])).toEqual(["ERROR: <b>first</b>", "UNHANDLED REJECTION: second"]);
    expect(overlays[0].querySelector("b")).toBeNull();
    expect(document.body.lastElementChild).toBe(overlays[1]);
    const style = overlays[1].style;
    expect([style.position, style.top, style.left, style.right, style.zIndex, style.maxHeight, style.overflow]).toEqual([
      "fixed",
      "0px",
      "0px",
      "0px",
      "99999",
      "300px",
      "auto",
    ]);
    expect(console.error).toHaveBeenCalledTimes(2);
  });
});

describe("keyboard filter", () => {
  it.each([
    ["Escape", {}, true],
    ["Process", {}, true],
    ["Unidentified", {}, true],
    ["f", { altKey: true }, true],
    ["Ф", { altKey: true }, true],
    ["ß", { altKey: true, shiftKey: true }, true],
    ["q", { altKey: true, ctrlKey: true }, false],
    ["F4", { altKey: true }, false],
    ["ArrowLeft", { altKey: true }, false],
    ["f", {}, false],
    ["Enter", {}, false],
    ["a", { ctrlKey: true }, false],
  ])("%s with %o: suppressed %s", (key, mods, suppressed) => {
    expect(shouldSuppressKey({ key, altKey: false, ctrlKey: false, ...mods })).toBe(suppressed);
  });

  it("suppresses only the default action, before the page's own handlers, which still see the key", () => {
    const stop = installKeyboardFilter(window);
    const seen: boolean[] = [];
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.addEventListener("keydown", (e) => seen.push(e.defaultPrevented));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    stop();
    expect(seen).toEqual([true, false]);
  });
});
