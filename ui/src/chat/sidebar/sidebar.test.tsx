import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import type { Session } from "../../shared/api/api";
import { useAppStore } from "../../conversation/app-store";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { FakeHost } from "../../shared/testing/fake-host";
import { Sidebar } from "./sidebar";

const ORIGIN = "http://127.0.0.1:9";
const session = (id: string, fields: Partial<Session> = {}): Session => ({
  id,
  title: `Chat ${id}`,
  mode: "chat",
  pinned: false,
  updated_at: "2026-01-01T00:00:00Z",
  ...fields,
});

type Pending = { path: string; method: string; resolve: (body: unknown, status?: number) => void };
let pending: Pending[];
const initialConversation = useConversationStore.getState();

beforeEach(() => {
  pending = [];
  window.__VELKARI_CONFIG__ = { serviceOrigin: ORIGIN };
  vi.stubGlobal(
    "fetch",
    (url: string, init: RequestInit = {}) =>
      new Promise<Response>((resolve) => {
        pending.push({
          path: url.slice(ORIGIN.length),
          method: init.method ?? "GET",
          resolve: (body, status = 200) => resolve(new Response(JSON.stringify(body), { status })),
        });
      }),
  );
  useAppStore.setState({ userToken: "tok", user: { email: "a@b.c" }, screen: "chat" });
  useConversationStore.setState(initialConversation, true);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__VELKARI_CONFIG__;
});

/** Answers the oldest waiting request to `path` (and `method`). */
async function answer(path: string, body: unknown, method = "GET", status = 200) {
  const index = pending.findIndex((p) => p.path === path && p.method === method);
  if (index < 0)
    throw new Error(`no ${method} ${path} waiting; waiting: ${pending.map((p) => `${p.method} ${p.path}`).join(", ")}`);
  const [request] = pending.splice(index, 1);
  await act(async () => {
    request.resolve(body, status);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const rowLabels = () => Array.from(document.querySelectorAll(".session-row .sidebar-entry-label")).map((e) => e.textContent);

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

  it("tells apart machines of the same name by the end of their ids", () => {
    useConversationStore.setState({
      machines: [
        { id: "m-9f3a1c", name: "studio", online: true },
        { id: "m-77b2e0", name: "studio", online: false },
        { id: "m-laptop", name: "laptop", online: true },
      ],
    });
    render(<Sidebar />);
    const devices = within(screen.getByRole("region", { name: "Устройства" }));
    expect(devices.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("title")])).toEqual([
      ["Облако", null],
      ["studio3a1c", "studio · m-9f3a1c"],
      ["studiob2e0не в сети", "studio · m-77b2e0"],
      ["laptop", "laptop · m-laptop"],
    ]);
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

  it("pins from the star without opening the session", async () => {
    const open = vi.fn(async () => true);
    useConversationStore.setState({ currentDbSessionId: "b", openStoredSession: open } as never);
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a", { updated_at: "2026-02-01T00:00:00Z" }), session("b")] });
    const row = document.querySelector('[data-session-id="b"]') as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Закрепить" }));
    await answer("/sessions/b/pin", { session: {} }, "PATCH");
    expect(rowLabels()).toEqual(["Chat b", "Chat a"]);
    expect(open).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('[data-session-id="a"]')!);
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }), "tok");
  });

  it.each([
    ["the open session empties the conversation", "open", true],
    ["another session leaves it", "other", false],
  ])("deleting %s", async (_name, id, resets) => {
    const reset = vi.fn();
    useConversationStore.setState({ currentDbSessionId: "open", reset } as never);
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("open"), session("other")] });
    fireEvent.click(
      within(document.querySelector(`[data-session-id="${id}"]`) as HTMLElement).getByRole("button", { name: /Delete|Удалить/ }),
    );
    const dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getAllByRole("button")[1]);
    await answer(`/sessions/${id}`, { ok: true }, "DELETE");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.querySelector(`[data-session-id="${id}"]`)).toBeNull();
    expect(reset).toHaveBeenCalledTimes(resets ? 1 : 0);
  });

  it("keeps the session when the deletion fails", async () => {
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a")] });
    fireEvent.click(
      within(document.querySelector('[data-session-id="a"]') as HTMLElement).getByRole("button", { name: /Delete|Удалить/ }),
    );
    fireEvent.click(within(screen.getByRole("alertdialog")).getAllByRole("button")[1]);
    await answer("/sessions/a", { error: "boom" }, "DELETE", 500);
    expect(rowLabels()).toEqual(["Chat a"]);
    expect(screen.getByRole("alert").textContent).toBe("Не удалось удалить чат.");
  });

  it("says so when a pin fails, and forgets the notice once a pin goes through", async () => {
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a"), session("b")] });
    const star = (id: string) =>
      within(document.querySelector(`[data-session-id="${id}"]`) as HTMLElement).getByRole("button", { name: "Закрепить" });
    fireEvent.click(star("b"));
    await answer("/sessions/b/pin", { error: "boom" }, "PATCH", 500);
    expect(screen.getByRole("alert").textContent).toBe("Не удалось закрепить чат.");
    expect(rowLabels()).toEqual(["Chat a", "Chat b"]);
    fireEvent.click(star("b"));
    await answer("/sessions/b/pin", { session: {} }, "PATCH");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rowLabels()).toEqual(["Chat b", "Chat a"]);
  });

  it("groups Code sessions by project and lists every session of the current one", async () => {
    useConversationStore.setState({ mode: "code", currentDbSessionId: "b1", currentProjectPath: "/w/beta" });
    render(<Sidebar />);
    const sessions = [
      ...Array.from({ length: 22 }, (_, i) => session(`a${i}`, { mode: "code", project_path: "/w/alpha" })),
      session("b1", { mode: "code", project_path: "/w/beta", title: "New chat" }),
      session("c", { mode: "chat" }),
    ];
    await answer("/sessions", { sessions });
    const projects = within(screen.getByRole("region", { name: /Projects|Проекты/ }));
    expect(projects.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("data-active")])).toEqual([
      ["alpha", "false"],
      ["beta", "true"],
    ]);
    expect(rowLabels()).toEqual(["beta"]);
    act(() => useConversationStore.setState({ currentDbSessionId: "a3", currentProjectPath: "/w/alpha" }));
    expect(rowLabels()).toHaveLength(22);
  });

  it("highlights no project while the main area still asks for a folder", async () => {
    useConversationStore.setState({ mode: "code", currentDbSessionId: null, currentProjectPath: null });
    render(<Sidebar />);
    await answer("/sessions", {
      sessions: [
        session("a", { mode: "code", project_path: "/w/alpha" }),
        session("b", { mode: "code", project_path: "/w/beta" }),
      ],
    });
    const projects = within(screen.getByRole("region", { name: /Projects|Проекты/ }));
    expect(projects.getAllByRole("button").map((b) => b.getAttribute("data-active"))).toEqual(["false", "false"]);
    // A folder chosen in the main area, with no stored session yet, is the highlighted one.
    act(() => useConversationStore.setState({ currentProjectPath: "/w/beta" }));
    expect(projects.getAllByRole("button").map((b) => b.getAttribute("data-active"))).toEqual(["false", "true"]);
  });

  it("asks before signing out, then signs out in order and leaves the machine token", async () => {
    const host = new FakeHost({ clear_user_token: () => null }).install();
    const signOut = vi.fn();
    useConversationStore.setState({ signOut } as never);
    render(<Sidebar />);
    const footerSignOut = () =>
      within(document.querySelector(".sidebar-footer") as HTMLElement).getByRole("button", { name: "Выйти" });
    // Cancelling, by its button or by Escape, leaves everything as it was.
    fireEvent.click(footerSignOut());
    fireEvent.click(
      within(screen.getByRole("alertdialog", { name: "Выйти из аккаунта?" })).getByRole("button", { name: "Отмена" }),
    );
    fireEvent.click(footerSignOut());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(host.calls).toEqual([]);
    expect(useAppStore.getState().screen).not.toBe("login");

    fireEvent.click(footerSignOut());
    await act(async () => {
      fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Выйти" }));
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(host.calls.map((c) => c.name)).toEqual(["clear_user_token"]);
    expect(signOut).toHaveBeenCalled();
    expect(useAppStore.getState()).toMatchObject({ userToken: null, user: null, screen: "login" });
  });

  it("lists the devices with their state and switches the target on click", async () => {
    const calls: string[] = [];
    useConversationStore.setState({
      machines: [
        { id: "m1", name: "studio", online: true },
        { id: "m2", name: "laptop", online: false },
      ],
      selectedMachineId: "m1",
      chatMode: "machine",
      setChatMode: (mode: string) => void calls.push(`setChatMode ${mode}`),
      selectMachine: (id: string) => void calls.push(`selectMachine ${id}`),
      reset: () => void calls.push("reset"),
    } as never);
    render(<Sidebar />);
    const devices = within(screen.getByRole("region", { name: /Devices|Устройства/ }));
    expect(devices.getAllByRole("button").map((b) => [b.textContent, b.getAttribute("data-active")])).toEqual([
      ["Облако", "false"],
      ["studio", "true"],
      ["laptopне в сети", "false"],
    ]);
    fireEvent.click(devices.getByRole("button", { name: /laptop/ }));
    fireEvent.click(devices.getByRole("button", { name: "Облако" }));
    expect(calls).toEqual(["selectMachine m2", "setChatMode cloud", "reset"]);
  });
});
