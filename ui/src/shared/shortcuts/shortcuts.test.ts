import { describe, expect, it } from "vitest";
import { ariaShortcut, matchShortcut, SHORTCUTS, shortcutText, type KeyLike } from "./shortcuts";

const key = (code: string, mods: Partial<Omit<KeyLike, "code">> = {}): KeyLike => ({
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctrl = (code: string, shift = false) => key(code, { ctrlKey: true, shiftKey: shift });

describe("matchShortcut", () => {
  it.each([
    [ctrl("KeyN"), "newChat"],
    [ctrl("KeyL"), "focusComposer"],
    [ctrl("KeyK"), "searchChats"],
    [ctrl("PageDown"), "nextChat"],
    [ctrl("PageUp"), "previousChat"],
    [ctrl("Comma"), "settings"],
    [ctrl("KeyC", true), "copyLastAnswer"],
    [ctrl("Period"), "stop"],
    [ctrl("KeyB"), "toggleSidebar"],
    [ctrl("Slash"), "showShortcuts"],
    // Cmd stands in for Ctrl, so the same keys work on a keyboard that has it.
    [key("KeyN", { metaKey: true }), "newChat"],
  ])("%o means %s", (event, action) => {
    expect(matchShortcut(event)).toBe(action);
  });

  // Keys a text field needs for typing, moving, selecting and editing must never be taken.
  it.each([
    ["a plain letter", key("KeyN")],
    ["a capital letter", key("KeyN", { shiftKey: true })],
    ["a plain slash", key("Slash")],
    ["select all", ctrl("KeyA")],
    ["copy", ctrl("KeyC")],
    ["paste", ctrl("KeyV")],
    ["paste as text", ctrl("KeyV", true)],
    ["cut", ctrl("KeyX")],
    ["undo", ctrl("KeyZ")],
    ["redo", ctrl("KeyZ", true)],
    ["redo with Y", ctrl("KeyY")],
    ["Home", key("Home")],
    ["End", key("End")],
    ["Ctrl+Home", ctrl("Home")],
    ["Ctrl+End", ctrl("End")],
    ["select to start", ctrl("Home", true)],
    ["word left", ctrl("ArrowLeft")],
    ["word right with selection", ctrl("ArrowRight", true)],
    ["line up", key("ArrowUp")],
    ["paragraph down", ctrl("ArrowDown")],
    ["page down in the text", key("PageDown")],
    ["delete word", ctrl("Backspace")],
    ["Enter", key("Enter")],
    ["new line", key("Enter", { shiftKey: true })],
    ["Tab", key("Tab")],
    ["Escape", key("Escape")],
    // AltGr reports Ctrl+Alt on Windows and types "/" or "," on several layouts.
    ["AltGr with slash", key("Slash", { ctrlKey: true, altKey: true })],
    ["Ctrl and Cmd together", key("KeyN", { ctrlKey: true, metaKey: true })],
  ])("leaves %s alone", (_name, event) => {
    expect(matchShortcut(event)).toBeNull();
  });

  it("gives every action one key of its own", () => {
    const keys = SHORTCUTS.map((s) => `${s.code}/${s.shift}`);
    expect(new Set(keys).size).toBe(SHORTCUTS.length);
    expect(new Set(SHORTCUTS.map((s) => s.action)).size).toBe(SHORTCUTS.length);
  });
});

describe("shortcut labels", () => {
  it.each([
    ["copyLastAnswer", "Ctrl+Shift+C", "Control+Shift+C"],
    ["showShortcuts", "Ctrl+/", "Control+/"],
    ["nextChat", "Ctrl+PageDown", "Control+PageDown"],
  ] as const)("%s reads %s and %s", (action, text, aria) => {
    expect(shortcutText(action)).toBe(text);
    expect(ariaShortcut(action)).toBe(aria);
  });
});
