import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useLanguageStore, type Lang } from "../i18n/i18n";
import { ShortcutSheetHost } from "./shortcut-sheet";
import { useShortcutState } from "./shortcut-state";

function Page() {
  return (
    <>
      <button type="button" onClick={() => useShortcutState.getState().openSheet()}>
        opener
      </button>
      <ShortcutSheetHost />
    </>
  );
}

beforeEach(() => {
  useShortcutState.setState({ sheetOpen: false, sidebarHidden: false });
});

afterEach(() => {
  cleanup();
  useLanguageStore.getState().setLang("ru");
});

describe("ShortcutSheet", () => {
  it.each([
    ["ru", "Сочетания клавиш", "Новый чат", "Копировать последний ответ"],
    ["en", "Keyboard shortcuts", "New chat", "Copy the last answer"],
  ] as const)("lists every shortcut in %s", (lang: Lang, title, first, copy) => {
    useLanguageStore.getState().setLang(lang);
    useShortcutState.setState({ sheetOpen: true });
    render(<ShortcutSheetHost />);
    const sheet = screen.getByRole("dialog", { name: title });
    const rows = sheet.querySelectorAll(".shortcut-sheet-row");
    expect(rows).toHaveLength(10);
    expect(rows[0].textContent).toBe(`${first}CtrlN`);
    const copyRow = sheet.querySelector('[data-action="copyLastAnswer"]');
    expect(copyRow?.textContent).toBe(`${copy}CtrlShiftC`);
    // No row is left without a name in this language.
    for (const row of rows) expect(row.querySelector("dt")?.textContent).not.toMatch(/^shortcuts\./);
  });

  it("closes on Escape and gives focus back to what opened it", () => {
    render(<Page />);
    const opener = screen.getByRole("button", { name: "opener" });
    opener.focus();
    fireEvent.click(opener);
    const close = screen.getByRole("button", { name: "Закрыть" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useShortcutState.getState().sheetOpen).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it("keeps its Escape from reaching the window, where it would stop an answer", () => {
    let seen = 0;
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && seen++;
    window.addEventListener("keydown", onKey);
    try {
      useShortcutState.setState({ sheetOpen: true });
      render(<ShortcutSheetHost />);
      fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
      expect(seen).toBe(0);
    } finally {
      window.removeEventListener("keydown", onKey);
    }
  });

  it("closes on a press outside but not on one inside", () => {
    useShortcutState.setState({ sheetOpen: true });
    const { container } = render(<ShortcutSheetHost />);
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(container.querySelector(".shortcut-sheet-backdrop")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("follows a language change while open", () => {
    useShortcutState.setState({ sheetOpen: true });
    render(<ShortcutSheetHost />);
    act(() => useLanguageStore.getState().setLang("en"));
    expect(screen.getByRole("dialog", { name: "Keyboard shortcuts" })).toBeTruthy();
  });
});
