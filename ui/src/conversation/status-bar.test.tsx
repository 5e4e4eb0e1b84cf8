import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "./app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { useConversationStore } from "./conversation-store";
import { StatusBar, USAGE_REFRESH_MS } from "./status-bar";
import type { ChatMessage, Machine } from "./types";

const appInitial = useAppStore.getState();
const conversationInitial = useConversationStore.getState();
const at = new Date(0);
const machine = (id: string, online: boolean): Machine => ({ id, name: id, online });
const answer = (chars: number, id = "a"): ChatMessage => ({
  id,
  role: "assistant",
  blocks: [{ type: "text", text: "x".repeat(chars) }],
  createdAt: at,
});
const usage = (percent: number) => ({ window: { percent, resets_at: "" }, weekly: { percent: 0, resets_at: "" } });

let refreshes: string[];

beforeEach(() => {
  refreshes = [];
  useAppStore.setState(
    {
      ...appInitial,
      userToken: "tok-1",
      refreshUsage: async () => {
        refreshes.push(useAppStore.getState().userToken ?? "none");
      },
    },
    true,
  );
  useConversationStore.setState(conversationInitial, true);
});

afterEach(() => {
  cleanup();
  useLanguageStore.getState().setLang("ru");
  vi.useRealTimers();
});

const bar = () => screen.getByRole("contentinfo");

describe("StatusBar, left group", () => {
  it.each([
    ["connected", "ru", [machine("a", true)], "Агент готов·1 устройство"],
    ["connecting", "ru", [machine("a", true), machine("b", true)], "подключение…·2 устройства"],
    ["disconnected", "ru", [machine("a", false)], "нет связи·0 устройств"],
    ["connected", "en", [machine("a", true), machine("b", false)], "Agent ready·1 device"],
    ["connected", "en", [], "Agent ready·0 devices"],
  ] as const)("%s in %s with these machines reads %j", (state, lang, machines, expected) => {
    useLanguageStore.getState().setLang(lang);
    useConversationStore.setState({ connectionState: state, machines: [...machines] });
    render(<StatusBar />);
    expect(bar().querySelector(".status-group")!.textContent).toBe(expected);
    expect(bar().querySelector("[data-state]")!.className).toContain(
      state === "connected" ? "status-connected" : "status-waiting",
    );
  });

  it.each([
    ["en", { connectionState: "disconnected", reconnectAttempt: 3 }, "reconnecting… (attempt 3)Retry now·0 devices"],
    ["ru", { connectionState: "connecting", reconnectAttempt: 1 }, "переподключение… (попытка 1)Повторить сейчас·0 устройств"],
    [
      "en",
      { connectionState: "connected", mode: "code", machines: [machine("a", false)], selectedMachineId: "a" },
      "Computer not available·0 devices",
    ],
    [
      "ru",
      { connectionState: "connected", mode: "code", machines: [machine("a", false)], selectedMachineId: "a" },
      "Компьютер недоступен·0 устройств",
    ],
    // Chat mode does not need the computer, so its absence does not make the agent unready there.
    [
      "en",
      { connectionState: "connected", mode: "chat", machines: [machine("a", false)], selectedMachineId: "a" },
      "Agent ready·0 devices",
    ],
  ] as const)("in %s, %j reads %j", (lang, state, expected) => {
    useLanguageStore.getState().setLang(lang);
    useConversationStore.setState({ ...state, machines: "machines" in state ? [...state.machines] : [] });
    render(<StatusBar />);
    expect(bar().querySelector(".status-group")!.textContent).toBe(expected);
    expect(bar().querySelector("[data-state]")!.className).toContain(
      expected.startsWith("Agent ready") ? "status-connected" : "status-waiting",
    );
  });

  it("tells a lost and a restored connection through one polite live region that stays on the page", () => {
    useConversationStore.setState({ connectionState: "connected", machines: [machine("a", true)] });
    render(<StatusBar />);
    const region = bar().querySelector<HTMLElement>("[aria-live]")!;
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toBe("Агент готов");
    // The same element changes its words: a region drawn anew with them would not be read out.
    act(() => useConversationStore.setState({ connectionState: "disconnected", reconnectAttempt: 1 }));
    expect(bar().querySelector("[aria-live]")).toBe(region);
    expect(region.textContent).toBe("переподключение… (попытка 1)");
    act(() => useConversationStore.setState({ connectionState: "connected", reconnectAttempt: 0 }));
    expect(bar().querySelector("[aria-live]")).toBe(region);
    expect(region.textContent).toBe("Агент готов");
  });

  it("Retry now asks the store to reconnect at once, and goes away once connected", () => {
    const retryConnection = vi.fn();
    useConversationStore.setState({ connectionState: "disconnected", reconnectAttempt: 2, retryConnection });
    render(<StatusBar />);
    fireEvent.click(screen.getByRole("button", { name: "Повторить сейчас" }));
    expect(retryConnection).toHaveBeenCalledTimes(1);
    act(() => useConversationStore.setState({ connectionState: "connected", reconnectAttempt: 0 }));
    expect(screen.queryByRole("button", { name: "Повторить сейчас" })).toBeNull();
  });

  it("names the project folder only when there is one", () => {
    render(<StatusBar />);
    expect(bar().querySelector("[data-part=project]")).toBeNull();
    act(() => useConversationStore.setState({ currentProjectPath: "C:\\Users\\ada\\app" }));
    expect(bar().querySelector("[data-part=project]")!.textContent).toBe("app");
  });
});

describe("StatusBar, right group", () => {
  // These read the English texts; the Russian ones are checked at the end of the group.
  beforeEach(() => useLanguageStore.getState().setLang("en"));

  it("shows the cost once a call was made, with the call count as tooltip", () => {
    useConversationStore.setState({ sessionCostUsd: 0.0042, sessionCalls: 0 });
    render(<StatusBar />);
    expect(bar().querySelector("[data-part=cost-badge]")).toBeNull();
    act(() => useConversationStore.setState({ sessionCalls: 1 }));
    const badge = bar().querySelector("[data-part=cost-badge]")!;
    expect(badge.textContent).toBe("$0.0042");
    expect(badge.getAttribute("title")).toBe("1 API call");
  });

  it.each([
    [null, null],
    [0, null],
    [42.5, "quota 42.5%"],
    [81, "quota 81%"],
  ])("quota %j shows %j", (percent, shown) => {
    if (percent !== null) useAppStore.setState({ usage: usage(percent) });
    render(<StatusBar />);
    const quota = bar().querySelector("[data-part=quota]");
    expect(quota?.textContent ?? null).toBe(shown);
    if (percent !== null && percent > 80) expect(quota!.hasAttribute("data-high")).toBe(true);
  });

  it.each([
    [1996, null],
    [2000, "0.1% context"],
    [50_000 * 4, "5% context"],
  ])("the meter for %d characters reads %j", (chars, shown) => {
    useConversationStore.setState({ messages: [answer(chars)] });
    render(<StatusBar />);
    expect(bar().querySelector(".context-meter-button")?.textContent ?? null).toBe(shown);
  });

  it("opens the breakdown panel with its heading, rows and repeated reads", () => {
    const readTwice = (id: string) => ({
      type: "tool_use" as const,
      toolUseId: id,
      name: "read_file",
      input: { file_path: "a.ts" },
      status: "success" as const,
      startedAt: 0,
      result: "r".repeat(40_000),
    });
    useConversationStore.setState({
      messages: [
        { id: "u", role: "user", text: "q".repeat(4000), createdAt: at },
        { ...answer(160_000), blocks: [{ type: "text", text: "x".repeat(160_000) }, readTwice("1"), readTwice("2")] },
      ],
    });
    render(<StatusBar />);
    fireEvent.click(screen.getByRole("button", { name: /context/ }));
    const panel = screen.getByRole("dialog", { name: "Context" });
    expect(panel.querySelector(".context-panel-heading")!.textContent).toBe("Context: ~61K tokens (2 messages)");
    const rows = [...panel.querySelectorAll(".context-row")].map((r) => [
      r.getAttribute("data-row"),
      r.querySelector(".context-row-value")!.textContent,
    ]);
    expect(rows).toEqual([
      ["assistantText", "40K"],
      ["toolResults", "20K"],
      ["toolInputs", "0K"],
      ["userMessages", "1K"],
    ]);
    expect(panel.querySelector<HTMLElement>("[data-row=assistantText] .context-row-fill")!.style.width).toBe("66%");
    expect(panel.querySelector(".context-duplicates")!.textContent).toBe("1 file read multiple times");
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("recomputes the estimate only when the messages change", async () => {
    const messages = [answer(2000)];
    useConversationStore.setState({ messages });
    const estimate = await import("./context-estimate");
    const spy = vi.spyOn(estimate, "estimateContext");
    render(<StatusBar />);
    const calls = spy.mock.calls.length;
    expect(calls).toBeGreaterThan(0);
    act(() => useConversationStore.setState({ connectionState: "connected", sessionCalls: 3 }));
    expect(spy.mock.calls.length).toBe(calls);
    act(() => useConversationStore.setState({ messages: [...messages, answer(10, "b")] }));
    expect(spy.mock.calls.length).toBe(calls + 1);
    spy.mockRestore();
  });

  it("speaks Russian: meter, panel, plural counts, cost tooltip and quota", () => {
    useLanguageStore.getState().setLang("ru");
    const read = (id: string) => ({
      type: "tool_use" as const,
      toolUseId: id,
      name: "read_file",
      input: { file_path: id },
      status: "success" as const,
      startedAt: 0,
      result: "r",
    });
    useConversationStore.setState({
      messages: [
        { ...answer(200_000), blocks: [{ type: "text", text: "x".repeat(200_000) }, read("a"), read("a"), read("b"), read("b")] },
      ],
      sessionCalls: 3,
      sessionCostUsd: 0.5,
    });
    useAppStore.setState({ usage: { window: { percent: 12 } } } as never);
    render(<StatusBar />);
    expect(bar().querySelector("[data-part=cost-badge]")?.getAttribute("title")).toBe("3 вызова API");
    expect(bar().querySelector("[data-part=quota]")?.textContent).toBe("квота 12%");
    fireEvent.click(screen.getByRole("button", { name: /контекста/ }));
    const panel = screen.getByRole("dialog", { name: "Контекст" });
    expect(panel.querySelector(".context-panel-heading")!.textContent).toBe("Контекст: ~50 тыс. токенов (1 сообщение)");
    expect(panel.querySelector("[data-row=assistantText] .context-row-label")!.textContent).toBe("Текст ассистента");
    expect(panel.querySelector(".context-duplicates")!.textContent).toBe("2 файла прочитаны несколько раз");
  });
});

describe("StatusBar keeps usage fresh", () => {
  it("refreshes on show, every minute, again for a new token, and stops when gone", () => {
    vi.useFakeTimers();
    const view = render(<StatusBar />);
    expect(refreshes).toEqual(["tok-1"]);
    act(() => vi.advanceTimersByTime(USAGE_REFRESH_MS * 2));
    expect(refreshes).toEqual(["tok-1", "tok-1", "tok-1"]);
    act(() => useAppStore.setState({ userToken: "tok-2" }));
    expect(refreshes).toEqual(["tok-1", "tok-1", "tok-1", "tok-2"]);
    act(() => vi.advanceTimersByTime(USAGE_REFRESH_MS - 1));
    expect(refreshes).toHaveLength(4);
    act(() => useAppStore.setState({ userToken: null }));
    act(() => vi.advanceTimersByTime(USAGE_REFRESH_MS * 3));
    expect(refreshes).toHaveLength(4);
    act(() => useAppStore.setState({ userToken: "tok-3" }));
    view.unmount();
    act(() => vi.advanceTimersByTime(USAGE_REFRESH_MS * 3));
    expect(refreshes).toEqual(["tok-1", "tok-1", "tok-1", "tok-2", "tok-3"]);
  });
});
