// The session list: how many rows it shows and under which headings, how it is walked from the
// keyboard, and which of its loads it keeps.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { Sidebar } from "./sidebar";
import { answer, installSidebar, pending, rowLabels, session } from "./sidebar-harness";

installSidebar();

describe("Sidebar", () => {
  it("shows 20 chats of 25, adds 20 per Show more, and filters by the search text", async () => {
    render(<Sidebar />);
    await answer("/sessions", { sessions: Array.from({ length: 25 }, (_, i) => session(String(i + 1))) });
    expect(rowLabels()).toHaveLength(20);
    fireEvent.click(screen.getByRole("button", { name: /Show more|Показать ещё/ }));
    expect(rowLabels()).toHaveLength(25);
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "chat 2" } });
    expect(rowLabels()).toEqual(["Chat 2", "Chat 20", "Chat 21", "Chat 22", "Chat 23", "Chat 24", "Chat 25"]);
  });

  it("groups the chats under date headings in the interface language, pinned ones first", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 15, 12, 0));
    const day = (d: number, h = 12) => new Date(2026, 2, d, h).toISOString();
    render(<Sidebar />);
    await answer("/sessions", {
      sessions: [
        session("p", { pinned: true, pinned_at: day(1), updated_at: day(1) }),
        session("t", { updated_at: day(15, 9) }),
        session("y", { updated_at: day(14) }),
        session("w", { updated_at: day(10) }),
        session("old", { updated_at: new Date(2025, 10, 3).toISOString() }),
      ],
    });
    const headed = () =>
      [...document.querySelectorAll(".session-date-group")].map((g) => [
        g.querySelector(".session-date-heading")!.textContent,
        [...g.querySelectorAll(".sidebar-entry-label")].map((l) => l.textContent),
      ]);
    expect(headed()).toEqual([
      ["Закреплённые", ["Chat p"]],
      ["Сегодня", ["Chat t"]],
      ["Вчера", ["Chat y"]],
      ["Последние 7 дней", ["Chat w"]],
      ["Ноябрь 2025", ["Chat old"]],
    ]);
    act(() => useLanguageStore.getState().setLang("en"));
    expect(headed().map(([heading]) => heading)).toEqual(["Pinned", "Today", "Yesterday", "Previous 7 days", "November 2025"]);
    act(() => useLanguageStore.getState().setLang("ru"));
  });

  it("names the conversation in the delete question", async () => {
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a", { title: "Квартальный отчёт" }), session("b")] });
    fireEvent.click(
      within(document.querySelector('[data-session-id="a"]') as HTMLElement).getByRole("button", { name: "Удалить" }),
    );
    expect(screen.getByRole("alertdialog", { name: "Удалить этот чат?" }).textContent).toContain("«Квартальный отчёт»");
  });

  describe("the session list from the keyboard", () => {
    const tabStops = () => [...document.querySelectorAll<HTMLElement>(".session-row button")].filter((b) => b.tabIndex === 0);
    const key = (k: string) => fireEvent.keyDown(document.activeElement!, { key: k });

    it("holds no control inside another, and names each button on its own", async () => {
      render(<Sidebar />);
      await answer("/sessions", { sessions: [session("a", { title: "Квартальный отчёт" }), session("b")] });
      expect(document.querySelector("button button, [role=button] button, a button")).toBeNull();
      const row = within(document.querySelector('[data-session-id="a"]') as HTMLElement);
      expect(row.getAllByRole("button").map((b) => b.textContent || b.getAttribute("aria-label"))).toEqual([
        "Квартальный отчёт",
        "Закрепить",
        "Удалить",
      ]);
    });

    it("is one Tab stop, on the open conversation, that the arrows move along and across the rows", async () => {
      useConversationStore.setState({ currentDbSessionId: "b" });
      render(<Sidebar />);
      await answer("/sessions", {
        sessions: [
          session("a", { updated_at: "2026-01-03T00:00:00Z" }),
          session("b", { updated_at: "2026-01-02T00:00:00Z" }),
          session("c", { updated_at: "2026-01-01T00:00:00Z" }),
        ],
      });
      const cell = (id: string, index: number) =>
        document.querySelectorAll<HTMLElement>(`[data-session-id="${id}"] button`)[index];
      expect(tabStops()).toEqual([cell("b", 0)]);
      cell("b", 0).focus();
      const moves: [string, string, number][] = [
        ["ArrowRight", "b", 1],
        ["ArrowRight", "b", 2],
        // The last cell of a row does not wrap into the next row.
        ["ArrowRight", "b", 2],
        // Up and down keep the column, so the Delete buttons can be walked straight along.
        ["ArrowDown", "c", 2],
        ["ArrowDown", "c", 2],
        ["ArrowUp", "b", 2],
        ["ArrowLeft", "b", 1],
        ["Home", "a", 0],
        ["End", "c", 0],
      ];
      for (const [pressed, id, index] of moves) {
        key(pressed);
        expect([pressed, document.activeElement]).toEqual([pressed, cell(id, index)]);
        expect(tabStops()).toEqual([cell(id, index)]);
      }
    });

    it("opens a row with Enter on its title and asks before deleting on the Delete key", async () => {
      const open = vi.fn(async () => true);
      useConversationStore.setState({ openStoredSession: open } as never);
      render(<Sidebar />);
      await answer("/sessions", { sessions: [session("a", { title: "Квартальный отчёт" })] });
      const title = document.querySelector<HTMLElement>('[data-session-id="a"] .session-open')!;
      title.focus();
      // A button's Enter arrives as its click; the row opens from that click.
      fireEvent.click(title);
      expect(open).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }), "tok");
      key("Delete");
      expect(screen.getByRole("alertdialog").textContent).toContain("«Квартальный отчёт»");
      expect(document.activeElement).toBe(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Отмена" }));
      fireEvent.keyDown(window, { key: "Escape" });
      expect(screen.queryByRole("alertdialog")).toBeNull();
      // Cancelling gives the focus back to the row.
      expect(document.activeElement).toBe(title);
    });

    it("keeps one Tab stop when the row that held it is filtered away", async () => {
      render(<Sidebar />);
      await answer("/sessions", { sessions: [session("a"), session("b")] });
      const first = document.querySelector<HTMLElement>('[data-session-id="a"] .session-open')!;
      first.focus();
      fireEvent.keyDown(first, { key: "ArrowDown" });
      fireEvent.change(screen.getByRole("searchbox"), { target: { value: "chat a" } });
      expect(tabStops()).toEqual([document.querySelector('[data-session-id="a"] .session-open')]);
    });
  });

  it("takes only the latest load when an older answer arrives last", async () => {
    render(<Sidebar />);
    act(() => useConversationStore.setState({ mode: "chat", chatMode: "cloud" }));
    const [older, newer] = pending.filter((p) => p.path === "/sessions");
    expect(newer).toBeDefined();
    await act(async () => {
      newer.resolve({ sessions: [session("new")] });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await act(async () => {
      older.resolve({ sessions: [session("old")] });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(rowLabels()).toEqual(["Chat new"]);
  });

  it("loads once more 500 ms after a stored id is set, and when an answer ends", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<Sidebar />);
    pending.length = 0;
    act(() => useConversationStore.setState({ currentDbSessionId: "s1" }));
    expect(pending.filter((p) => p.path === "/sessions")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(499));
    expect(pending.filter((p) => p.path === "/sessions")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(pending.filter((p) => p.path === "/sessions")).toHaveLength(2);
    act(() => useConversationStore.setState({ isSending: true }));
    expect(pending.filter((p) => p.path === "/sessions")).toHaveLength(2);
    act(() => useConversationStore.setState({ isSending: false }));
    expect(pending.filter((p) => p.path === "/sessions")).toHaveLength(3);
  });
});
