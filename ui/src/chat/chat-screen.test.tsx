import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import type { RelayClient } from "../conversation/relay-client";
import type { ChatMessage } from "../conversation/types";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";
import { useShortcutState } from "../shared/shortcuts/shortcut-state";
import { ChatScreen, greetingName, lastAnswerText } from "./chat-screen";
import { FIRST_DRAWN, STEP_DRAWN } from "./messages";

// The sidebar loads and lists stored conversations of its own; its tests cover it.
vi.mock("./sidebar", () => ({ Sidebar: () => null }));

const appInitial = useAppStore.getState();
const conversationInitial = useConversationStore.getState();
const at = new Date(0);

type Sent = Record<string, unknown>;
let relaySent: Sent[];
let cloudRequests: Record<string, unknown>[];
let preferences: Record<string, unknown>;
let host: FakeHost;
let dialogAnswer: unknown;

/** A relay client that records what the store sends and reports itself connected. */
function fakeRelay(): RelayClient {
  return {
    send: (message: Sent) => relaySent.push(message),
    sendRaw: (text: string) => relaySent.push(JSON.parse(text)),
    getState: () => "connected",
    connect: () => {},
    disconnect: () => {},
    onStateChange: () => () => {},
    onMessage: () => () => {},
  } as unknown as RelayClient;
}

beforeEach(() => {
  relaySent = [];
  cloudRequests = [];
  preferences = {};
  dialogAnswer = null;
  localStorage.clear();
  window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
  useAppStore.setState(
    { ...appInitial, userToken: "tok", user: { email: "ada@example.com" }, screen: "chat", refreshUsage: async () => {} },
    true,
  );
  useConversationStore.setState({ ...conversationInitial, relayClient: fakeRelay() }, true);
  vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
    const path = new URL(input).pathname;
    if (path === "/auth/preferences" && (init?.method ?? "GET") === "GET") return new Response(JSON.stringify({ preferences }));
    if (path === "/auth/preferences") return new Response("{}");
    if (path === "/v1/cloud/messages") {
      cloudRequests.push(JSON.parse(String(init?.body)));
      // A stream that stays open until the request is aborted: the answer is still on its way.
      const signal = init?.signal;
      const body = new ReadableStream({
        start(controller) {
          signal?.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
        },
      });
      return new Response(body, { headers: { "Content-Type": "text/event-stream" } });
    }
    return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
  });
  host = new FakeHost({ "facility:open_dialog": () => dialogAnswer }).install();
});

afterEach(async () => {
  vi.useRealTimers();
  cleanup();
  // The store remembers its turn in flight until the aborted stream has wound down.
  useConversationStore.getState().cloudAbortController?.abort();
  await new Promise((resolve) => setTimeout(resolve, 10));
  useLanguageStore.getState().setLang("ru");
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  uninstallHost();
  delete (globalThis as { __velkari_userToken?: string }).__velkari_userToken;
});

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
const textarea = () => screen.getByRole("textbox") as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(textarea(), { target: { value: text } });
/** Presses a key in the composer; true when the key's default action was left alone. */
const press = (key: string, init: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(textarea(), { key, ...init });
const user = (i: number, text = `question ${i}`): ChatMessage => ({ id: `u${i}`, role: "user", text, createdAt: at });
const answer = (i: number, text = `answer ${i}`): ChatMessage => ({
  id: `a${i}`,
  role: "assistant",
  blocks: [{ type: "text", text }],
  createdAt: at,
});
const conversation = (n: number) => Array.from({ length: n }, (_, i) => (i % 2 === 0 ? user(i) : answer(i)));

async function renderScreen() {
  const view = render(<ChatScreen />);
  await settle();
  return view;
}

describe("ChatScreen start", () => {
  it("publishes the token, starts the relay only when there is none, and applies stored preferences", async () => {
    useConversationStore.setState({ relayClient: null });
    const initClient = vi.spyOn(useConversationStore.getState(), "initClient").mockImplementation(() => {});
    preferences = { model: "claude-haiku-4-5", thinking: false, effort: "high" };
    await renderScreen();
    expect(initClient).toHaveBeenCalledWith("tok");
    expect((globalThis as { __velkari_userToken?: string }).__velkari_userToken).toBe("tok");
    const state = useConversationStore.getState();
    expect([state.selectedModel, state.thinkingEnabled, state.currentEffort]).toEqual(["claude-haiku-4-5", false, "high"]);
    expect([
      localStorage.getItem("velkari_model"),
      localStorage.getItem("velkari_thinking"),
      localStorage.getItem("velkari_effort"),
    ]).toEqual(["claude-haiku-4-5", "false", "high"]);
  });

  it.each([
    ["a model of the wrong type", { model: 7, thinking: "yes", effort: "warp" }],
    ["an empty model", { model: "" }],
  ])("ignores %s in the stored preferences", async (_name, stored) => {
    preferences = stored;
    await renderScreen();
    const state = useConversationStore.getState();
    expect([state.selectedModel, state.thinkingEnabled, state.currentEffort]).toEqual(["claude-sonnet-4-6", true, null]);
  });

  it.each([
    ["ada@example.com", "ada"],
    ["@example.com", "there"],
    [undefined, "there"],
  ])("greets %s as %s", (email, name) => {
    expect(greetingName(email)).toBe(name);
  });
});

describe("composer keys", () => {
  it.each([
    // [input, suggestion, key, shift, default kept, input after, suggestion after]
    ["", "run the tests", "Tab", false, false, "run the tests", null],
    ["/se", null, "Tab", false, false, "/settings ", null],
    ["hello", null, "Tab", false, true, "hello", null],
    ["", null, "Tab", false, true, "", null],
    ["", "run the tests", "Tab", true, true, "", "run the tests"],
    ["", "run the tests", "ArrowRight", false, false, "run the tests", null],
    ["abc", "run the tests", "ArrowRight", false, true, "abc", "run the tests"],
    ["line", null, "Enter", true, true, "line", null],
    ["", null, "Process", false, false, "", null],
    ["", null, "Unidentified", false, false, "", null],
  ])("%j with suggestion %j: %s (shift %s)", async (input, suggestion, key, shift, kept, after, suggestionAfter) => {
    await renderScreen();
    if (input !== "") type(input);
    act(() => useConversationStore.setState({ promptSuggestion: suggestion }));
    expect(press(key, { shiftKey: shift })).toBe(kept);
    expect(textarea().value).toBe(after);
    expect(useConversationStore.getState().promptSuggestion).toBe(suggestionAfter);
  });

  it("clears the suggestion when the user types", async () => {
    useConversationStore.setState({ promptSuggestion: "next" });
    await renderScreen();
    type("x");
    expect(useConversationStore.getState().promptSuggestion).toBeNull();
  });

  it("Escape hides the slash menu first, then stops a streaming answer", async () => {
    useConversationStore.setState({ mode: "code", currentSessionId: "s1", currentProjectPath: "/p", isSending: true });
    const cancel = vi.spyOn(useConversationStore.getState(), "cancelSession");
    await renderScreen();
    type("/s");
    expect(screen.getByRole("listbox", { name: "Команды" })).toBeTruthy();
    press("Escape");
    expect(screen.queryByRole("listbox", { name: "Команды" })).toBeNull();
    expect(cancel).not.toHaveBeenCalled();
    press("Escape");
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(textarea().value).toBe("/s");
  });

  it("the arrows walk the menu from the text area, Enter takes the row, and Enter alone still sends", async () => {
    await renderScreen();
    type("/s");
    const active = () => textarea().getAttribute("aria-activedescendant");
    expect(active()).toBeNull();
    press("ArrowDown");
    press("ArrowDown");
    expect(document.getElementById(active()!)?.textContent).toMatch(/^\/skills/);
    expect(screen.getByRole("option", { name: /\/skills/ }).getAttribute("aria-selected")).toBe("true");
    // Up from the first row wraps to the last.
    press("ArrowUp");
    press("ArrowUp");
    expect(document.getElementById(active()!)?.textContent).toMatch(/^\/skills/);
    press("Enter");
    expect(textarea().value).toBe("/skills");
    expect(active()).toBeNull();
    // Typing on forgets the row chosen so far.
    type("/s");
    press("ArrowDown");
    type("/se");
    expect(active()).toBeNull();
  });

  it("choosing a menu row puts the command in without a blank", async () => {
    await renderScreen();
    type("/s");
    fireEvent.click(screen.getByRole("option", { name: /\/skills/ }));
    expect(textarea().value).toBe("/skills");
    expect(screen.queryByRole("listbox", { name: "Команды" })).toBeNull();
  });
});

describe("placeholder", () => {
  it.each([
    ["code without a project", { mode: "code" }, "", "Pick a folder first, or switch to Chat..."],
    [
      "code without a project, suggestion present",
      { mode: "code", messages: [user(1)], promptSuggestion: "go" },
      "",
      "Pick a folder first, or switch to Chat...",
    ],
    ["suggestion with an empty composer", { promptSuggestion: "go on", messages: [user(1)] }, "", "go on  ⇥"],
    ["suggestion while typing", { promptSuggestion: "go on", messages: [user(1)] }, "x", "Message..."],
    ["conversation", { mode: "code", currentProjectPath: "/p", currentSessionId: "s" }, "", "Message..."],
  ] as const)("%s", async (_name, state, input, expected) => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState(state as never);
    await renderScreen();
    // Typing clears the suggestion, so it comes back for the check of the typed case.
    if (input !== "") type(input);
    act(() => useConversationStore.setState(state as never));
    expect(textarea().placeholder).toBe(expected);
  });

  it("draws a phrase of the language's pool in the empty state, and a new one when the session ends", async () => {
    useLanguageStore.getState().setLang("en");
    const random = vi.spyOn(Math, "random").mockReturnValue(0);
    await renderScreen();
    expect(textarea().placeholder).toBe("It's your world, be creative...");
    random.mockReturnValue(0.99);
    act(() => useConversationStore.setState({ currentSessionId: "s" }));
    act(() => useConversationStore.setState({ currentSessionId: null }));
    expect(textarea().placeholder).toBe("Ready when you are...");
  });
});

describe("sending", () => {
  it("sends a chat message to the cloud and clears the composer once it is taken", async () => {
    await renderScreen();
    type("  hello there  ");
    expect(press("Enter")).toBe(false);
    await settle();
    expect(textarea().value).toBe("");
    expect(useConversationStore.getState().messages.map((m) => m.text)).toEqual(["hello there"]);
    expect(cloudRequests).toHaveLength(1);
  });

  it("keeps text typed while a chat answer streams, and the answer keeps streaming", async () => {
    await renderScreen();
    type("first");
    press("Enter");
    await settle();
    type("second, typed during the answer");
    press("Enter");
    await settle();
    expect(textarea().value).toBe("second, typed during the answer");
    expect(useConversationStore.getState().messages.map((m) => m.text)).toEqual(["first"]);
    expect(useConversationStore.getState().isSending).toBe(true);
  });

  it("keeps the text when there is no token", async () => {
    useAppStore.setState({ userToken: null });
    await renderScreen();
    type("hello");
    press("Enter");
    await settle();
    expect(textarea().value).toBe("hello");
    expect(cloudRequests).toEqual([]);
  });

  it("sends a Code-mode message to the running session", async () => {
    useConversationStore.setState({ mode: "code", currentSessionId: "s1", currentProjectPath: "/p" });
    await renderScreen();
    type("list");
    press("Enter");
    expect(textarea().value).toBe("");
    expect(relaySent.map((m) => [m.type, m.content])).toEqual([["user_message", "list"]]);
  });

  it("keeps a Code-mode message in the composer, once, while the relay is down", async () => {
    const relay = fakeRelay();
    (relay as unknown as { getState: () => string }).getState = () => "disconnected";
    useConversationStore.setState({ relayClient: relay, mode: "code", currentSessionId: "s1", messages: [user(1)] });
    await renderScreen();
    type("list");
    press("Enter");
    await settle();
    expect(textarea().value).toBe("list");
    expect(relaySent).toEqual([]);
    expect(useConversationStore.getState()).toMatchObject({ messages: [user(1)], errorKind: "connection" });
  });

  it.each([
    ["a chosen folder", ["/home/ada/site"], true],
    ["a cancelled dialog", null, false],
    ["an answer of several folders", ["/a", "/b"], false],
  ])("a first Code-mode message with %s", async (_name, answerOfDialog, starts) => {
    dialogAnswer = answerOfDialog;
    // A stored Code conversation shown before its session exists: the composer is there, the session not yet.
    useConversationStore.setState({
      mode: "code",
      messages: [user(1)],
      currentProjectPath: "/old",
      machines: [{ id: "m1", name: "desk", online: true }],
      selectedMachineId: "m1",
    });
    const start = vi.spyOn(useConversationStore.getState(), "startSessionWithMessage");
    await renderScreen();
    type("fix the bug");
    press("Enter");
    await settle();
    await settle();
    expect(host.calls.map((c) => [c.name, c.args])).toEqual([
      ["facility:open_dialog", { directory: true, multiple: false, title: "Выберите папку проекта" }],
    ]);
    if (starts) {
      expect(start).toHaveBeenCalledWith("/home/ada/site", "fix the bug");
      expect(relaySent.map((m) => [m.type, m.project_path])).toEqual([["create_session", "/home/ada/site"]]);
      // The new session's view opens with an empty composer: the text waits in the store.
      act(() => useConversationStore.setState({ currentSessionId: "s-new" }));
      expect(textarea().value).toBe("");
    } else {
      expect(start).not.toHaveBeenCalled();
      expect(textarea().value).toBe("fix the bug");
    }
  });

  it("a first Code-mode message whose session cannot be created stays in the composer once", async () => {
    dialogAnswer = ["/home/ada/site"];
    const relay = fakeRelay();
    (relay as unknown as { getState: () => string }).getState = () => "connecting";
    useConversationStore.setState({
      relayClient: relay,
      mode: "code",
      messages: [user(1)],
      currentProjectPath: "/old",
      machines: [{ id: "m1", name: "desk", online: true }],
      selectedMachineId: "m1",
    });
    await renderScreen();
    type("fix the bug");
    press("Enter");
    await settle();
    await settle();
    expect(textarea().value).toBe("fix the bug");
    expect(relaySent).toEqual([]);
  });

  it("a first Code-mode message with the selected machine offline keeps the text and opens nothing", async () => {
    useConversationStore.setState({
      mode: "code",
      messages: [user(1)],
      currentProjectPath: "/old",
      machines: [{ id: "m1", name: "desk", online: false }],
      selectedMachineId: "m1",
    });
    await renderScreen();
    type("fix the bug");
    press("Enter");
    await settle();
    expect(host.calls).toEqual([]);
    expect(textarea().value).toBe("fix the bug");
  });

  it("/yolo asks first, and switches automatic approval off again without asking", async () => {
    useConversationStore.setState({ mode: "code", currentSessionId: "s1", currentProjectPath: "C:\\work\\app" });
    await renderScreen();
    type("/yolo");
    press("Enter");
    expect(textarea().value).toBe("");
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("⚡ Действует в текущем сеансе в папке: app");
    fireEvent.click(screen.getByRole("button", { name: "Включить YOLO" }));
    expect(useConversationStore.getState().yoloMode).toBe(true);
    expect(screen.getByText("⚡ YOLO — введите /yolo, чтобы выключить")).toBeTruthy();
    type("/yolo");
    press("Enter");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useConversationStore.getState().yoloMode).toBe(false);
    expect(relaySent).toEqual([]);
  });

  it.each([
    ["/effort med", "medium", "Усилие: **среднее**"],
    ["/effort auto", null, "Усилие: **авто**"],
  ])("%s stores %j and adds the notice", async (line, stored, notice) => {
    useConversationStore.setState({ currentEffort: "low" });
    await renderScreen();
    type(line);
    press("Enter");
    expect(textarea().value).toBe("");
    const state = useConversationStore.getState();
    expect(state.currentEffort).toBe(stored);
    expect(localStorage.getItem("velkari_effort")).toBe(stored ?? "");
    const last = state.messages[state.messages.length - 1];
    expect(last.id).toMatch(/^system-\d+$/);
    expect(last.blocks).toEqual([{ type: "text", text: notice }]);
  });

  it("/effort with an unknown level only clears the composer", async () => {
    await renderScreen();
    type("/effort turbo");
    press("Enter");
    expect(textarea().value).toBe("");
    expect(useConversationStore.getState().messages).toEqual([]);
    expect(cloudRequests).toEqual([]);
  });

  it.each([
    [3, 4, "Слишком мало сообщений для сжатия."],
    [12, 10, "Контекст сжат: 3 сообщения удалены, 9 осталось."],
  ])("/compact with %d messages leaves %d entries", async (count, after, notice) => {
    useConversationStore.setState({ messages: conversation(count) });
    await renderScreen();
    type("/compact");
    press("Enter");
    const messages = useConversationStore.getState().messages;
    expect(messages).toHaveLength(after);
    expect(messages[messages.length - 1].blocks).toEqual([{ type: "text", text: notice }]);
    expect(cloudRequests).toEqual([]);
  });

  it("/undo asks the session to revert its last changes", async () => {
    useConversationStore.setState({ mode: "code", currentSessionId: "s1", currentProjectPath: "/p" });
    await renderScreen();
    type("/undo");
    press("Enter");
    expect(relaySent).toEqual([{ type: "undo_session", session_id: "s1" }]);
  });
});

describe("action commands in Chat mode never reach the model", () => {
  it.each([
    ["/new", () => expect(useConversationStore.getState().messages).toEqual([])],
    ["/clear", () => expect(useConversationStore.getState().messages).toEqual([])],
    ["/settings", () => expect(useAppStore.getState().screen).toBe("settings")],
    ["/model", () => expect(screen.getByRole("listbox", { name: "Model" })).toBeTruthy()],
    ["/info", () => expect(screen.getByRole("status").textContent).toBe("/info works in Code mode.")],
    ["/skills", () => expect(screen.getByRole("status").textContent).toBe("/skills works in Code mode.")],
  ])("%s", async (command, check) => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: [user(1), answer(2)] });
    await renderScreen();
    type(command);
    press("Enter");
    await settle();
    expect(cloudRequests).toEqual([]);
    expect(textarea().value).toBe("");
    check();
  });

  it("/export saves the conversation to the file chosen in the save dialog and names it", async () => {
    useLanguageStore.getState().setLang("en");
    const written: Record<string, unknown>[] = [];
    host.handlers["facility:save_dialog"] = () => "/home/ada/answers.md";
    host.handlers.write_text_file = (args) => {
      written.push(args);
      return { size: 1 };
    };
    useConversationStore.setState({ messages: [user(1, "What is 2+2?"), answer(2, "**4**")] });
    await renderScreen();
    type("/export");
    press("Enter");
    await settle();
    expect(written).toEqual([{ path: "/home/ada/answers.md", text: "## User\n\nWhat is 2+2?\n\n## Assistant\n\n**4**\n" }]);
    expect(screen.getByRole("status").textContent).toBe("Chat saved: answers.md");
  });
});

describe("the conversation menu", () => {
  it("copies the conversation as Markdown, is reached by keys, and gives the focus back", async () => {
    useLanguageStore.getState().setLang("en");
    const writes: string[] = [];
    vi.stubGlobal("navigator", { clipboard: { writeText: async (text: string) => void writes.push(text) } });
    useConversationStore.setState({ messages: [user(1, "What is 2+2?"), answer(2, "**4**")] });
    await renderScreen();
    const opener = screen.getByRole("button", { name: "Chat actions" });
    fireEvent.click(opener);
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Save to file…", "Copy as Markdown"]);
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0], { key: "ArrowDown" });
    expect(document.activeElement).toBe(items[1]);
    fireEvent.click(items[1]);
    await settle();
    expect(writes).toEqual(["## User\n\nWhat is 2+2?\n\n## Assistant\n\n**4**\n"]);
    expect(screen.getByRole("status").textContent).toBe("Chat copied to the clipboard as Markdown.");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
    // Nothing of the save dialog was asked for by the copy.
    expect(host.names()).not.toContain("facility:save_dialog");
  });
});

describe("asking again in Chat mode", () => {
  const historyOf = (request: Record<string, unknown>) => (request.messages as { content: string }[]).map((m) => m.content);

  it("edits a sent question in place: Escape gives up, Enter asks again and replaces the answers after it", async () => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: [user(1, "first"), answer(2, "one"), user(3, "second"), answer(4, "two")] });
    await renderScreen();
    const edits = screen.getAllByRole("button", { name: "Edit" });
    expect(edits).toHaveLength(2);
    fireEvent.click(edits[0]);
    const editor = screen.getByRole("textbox", { name: "Edit message" }) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(editor);
    expect(editor.value).toBe("first");
    fireEvent.keyDown(editor, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Edit message" })).toBeNull();
    expect(cloudRequests).toEqual([]);

    fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    const again = screen.getByRole("textbox", { name: "Edit message" });
    fireEvent.change(again, { target: { value: "first, better" } });
    fireEvent.keyDown(again, { key: "Enter" });
    await settle();
    expect(cloudRequests.map(historyOf)).toEqual([["first, better"]]);
    const shown = [...document.querySelectorAll("[data-role]")].map((m) => m.getAttribute("data-role"));
    // The question asked again, and the answer on its way; the later turns are gone from view.
    expect(shown).toEqual(["user", "assistant"]);
    expect(screen.getByText("first, better")).toBeTruthy();
    // Nothing can be asked again while the answer streams.
    expect(screen.queryByRole("button", { name: "Edit" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Regenerate" })).toBeNull();
  });

  it("regenerates only the last answer, asking the conversation up to its question", async () => {
    useLanguageStore.getState().setLang("ru");
    useConversationStore.setState({ messages: [user(1, "first"), answer(2, "one"), user(3, "second"), answer(4, "two")] });
    await renderScreen();
    const buttons = screen.getAllByRole("button", { name: "Ответить заново" });
    expect(buttons).toHaveLength(1);
    expect(buttons[0].closest("[data-role]")?.textContent).toContain("two");
    fireEvent.click(buttons[0]);
    await settle();
    expect(cloudRequests.map(historyOf)).toEqual([["first", "one", "second"]]);
    // Retry stays beside it: the old answer's text back into the composer is another action.
    expect(screen.getAllByRole("button", { name: "Повторить" }).length).toBeGreaterThan(0);
  });

  it("offers neither in Code mode, where the agent has already acted on the history", async () => {
    useConversationStore.setState({
      mode: "code",
      currentSessionId: "s1",
      currentProjectPath: "/work/p",
      messages: [user(1, "fix it"), answer(2, "fixed")],
    });
    await renderScreen();
    expect(screen.queryByRole("button", { name: "Изменить" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Ответить заново" })).toBeNull();
  });
});

describe("message column", () => {
  /**
   * Idle callbacks the test runs itself, and a layout where every message of the column is 100 px
   * tall, so that a message's place shows where the column drew it.
   */
  function idleSteps() {
    const waiting = new Map<number, () => void>();
    let next = 1;
    vi.stubGlobal("requestIdleCallback", (callback: () => void) => (waiting.set(next, callback), next++));
    vi.stubGlobal("cancelIdleCallback", (handle: number) => waiting.delete(handle));
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const top = this.hasAttribute("data-role") && this.parentElement ? [...this.parentElement.children].indexOf(this) * 100 : 0;
      return new DOMRect(0, top, 100, 100);
    };
    onTestFinished(() => {
      HTMLElement.prototype.getBoundingClientRect = rect;
    });
    /** Runs the idle steps waiting now; false when none was waiting. */
    const step = () => {
      const now = [...waiting.values()];
      waiting.clear();
      act(() => now.forEach((callback) => callback()));
      return now.length > 0;
    };
    return { step, pending: () => waiting.size };
  }

  const drawnTexts = () =>
    [...document.querySelectorAll("[data-part=message-column] [data-role]")].map((m) => m.textContent ?? "");

  it("draws the newest messages at once and the earlier ones in idle steps, until every message is drawn in order", async () => {
    const idle = idleSteps();
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: conversation(45) });
    await renderScreen();
    expect(drawnTexts().length).toBe(FIRST_DRAWN);
    expect(drawnTexts().at(-1)).toContain("question 44");
    let steps = 0;
    while (idle.step()) steps++;
    expect(steps).toBe(Math.ceil((45 - FIRST_DRAWN) / STEP_DRAWN));
    const texts = drawnTexts();
    expect(texts.length).toBe(45);
    texts.forEach((text, i) => expect(text).toContain(i % 2 === 0 ? `question ${i}` : `answer ${i}`));
    // A message arriving at the end takes nothing away.
    act(() => useConversationStore.setState((s) => ({ messages: [...s.messages, answer(99)] })));
    expect(drawnTexts().length).toBe(46);
    expect(idle.pending()).toBe(0);
  });

  it("keeps the reader's place while earlier messages are drawn above it", async () => {
    const idle = idleSteps();
    const { column, scrollTo, jump } = await measuredColumn(conversation(30));
    // The reader scrolls up, to where the first drawn message begins.
    scrollTo(0);
    expect(jump()).not.toBeNull();
    idle.step();
    // The step drew messages above; the message the reader saw is 100 px down per message drawn.
    expect(column.scrollTop).toBe(STEP_DRAWN * 100);
    scrollTo(350);
    idle.step();
    expect(column.scrollTop).toBe(350 + STEP_DRAWN * 100);
    expect(jump()).not.toBeNull();
  });

  it("stays put when the reader has scrolled up, and offers a jump to the end", async () => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: conversation(6) });
    await renderScreen();
    const column = document.querySelector<HTMLElement>("[data-part=message-column]")!;
    Object.defineProperty(column, "scrollHeight", { configurable: true, value: 3000 });
    Object.defineProperty(column, "clientHeight", { configurable: true, value: 500 });
    // The reader starts at the end, as an opened conversation does, and scrolls up.
    column.scrollTop = 2500;
    fireEvent.scroll(column);
    column.scrollTop = 1000;
    fireEvent.scroll(column);
    act(() => useConversationStore.setState({ streamingAssistant: answer(50, "more text") }));
    expect(column.scrollTop).toBe(1000);
    fireEvent.click(screen.getByRole("button", { name: "Jump to latest" }));
    expect(column.scrollTop).toBe(3000);
  });

  /**
   * A column whose content height the test sets, with the page's size watcher replaced by one
   * the test triggers: what a diagram or an image that finishes drawing late does to the column.
   */
  async function measuredColumn(messages: ChatMessage[]) {
    const watchers: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly callback: () => void) {}
        observe() {
          watchers.push(this.callback);
        }
        disconnect() {}
      },
    );
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages });
    await renderScreen();
    const column = document.querySelector<HTMLElement>("[data-part=message-column]")!;
    const size = { height: 3000 };
    Object.defineProperty(column, "scrollHeight", { configurable: true, get: () => size.height });
    Object.defineProperty(column, "clientHeight", { configurable: true, value: 500 });
    // As in a browser, the scroll position stops where the last screenful begins.
    let top = 0;
    Object.defineProperty(column, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value: number) => void (top = Math.max(0, Math.min(value, size.height - 500))),
    });
    column.scrollTop = 2500;
    fireEvent.scroll(column);
    /** The content grows to `height` after it was drawn, and the size watcher reports it. */
    const grow = (height: number) => {
      size.height = height;
      act(() => watchers.forEach((callback) => callback()));
    };
    const scrollTo = (top: number) => {
      column.scrollTop = top;
      fireEvent.scroll(column);
    };
    const jump = () => screen.queryByRole("button", { name: "Jump to latest" });
    return { column, size, grow, scrollTo, jump };
  }

  it("keeps following the end when content grows after it was drawn, while the reader is at the end", async () => {
    const { column, grow, jump } = await measuredColumn(conversation(6));
    grow(3260);
    expect(column.scrollTop).toBe(2760);
    grow(4140);
    expect(column.scrollTop).toBe(3640);
    expect(jump()).toBeNull();
  });

  it("leaves a reader who scrolled up where they are when content grows, and offers the jump", async () => {
    const { column, grow, scrollTo, jump } = await measuredColumn(conversation(6));
    scrollTo(1000);
    grow(3880);
    expect(column.scrollTop).toBe(1000);
    fireEvent.click(jump()!);
    expect(column.scrollTop).toBe(3380);
    // Back at the end, the column follows again.
    grow(4000);
    expect(column.scrollTop).toBe(3500);
  });

  it("stays pinned when its own scroll to the end lands short because content grew in the same frame", async () => {
    const { column, grow, size, jump } = await measuredColumn(conversation(6));
    grow(5000);
    // The scroll event of the move to the end arrives after the content grew again, to 6000.
    size.height = 6000;
    fireEvent.scroll(column);
    expect(column.scrollTop).toBe(5500);
    expect(jump()).toBeNull();
  });

  it("opens another conversation at its end even when the reader had scrolled up in the last one", async () => {
    const idle = idleSteps();
    const { column, scrollTo, jump } = await measuredColumn(conversation(45));
    idle.step();
    scrollTo(0);
    expect(jump()).not.toBeNull();
    act(() => useConversationStore.setState({ messages: [user(100), answer(101), user(102), answer(103)] }));
    expect(column.scrollTop).toBe(2500);
    expect(jump()).toBeNull();
    act(() => useConversationStore.setState({ messages: conversation(45).map((m) => ({ ...m, id: `b${m.id}` })) }));
    // The other conversation is drawn from its end again.
    expect(drawnTexts().length).toBe(FIRST_DRAWN);
    while (idle.step());
    expect(drawnTexts().length).toBe(45);
  });

  it("shows the streaming answer, but not while only running sub-agents speak for it", async () => {
    useConversationStore.setState({
      messages: [user(1)],
      streamingAssistant: { id: "streaming-1", role: "assistant", blocks: [], createdAt: at },
    });
    await renderScreen();
    expect(document.querySelector("[data-streaming=true]")).not.toBeNull();
    act(() =>
      useConversationStore.setState({
        activeAgents: {
          x: {
            agentId: "x",
            agentType: "t",
            description: "d",
            status: "running",
            startedAt: 0,
            toolUseCount: 0,
            childBlocks: [],
            notified: false,
            isBackgrounded: false,
          },
        },
      }),
    );
    expect(document.querySelector("[data-streaming=true]")).toBeNull();
  });

  it.each([
    [
      "quota",
      "429 quota used up",
      "Limit reached",
      "You've reached the usage limit. It will reset automatically — try again later.",
    ],
    ["connection", "Failed to fetch", "Couldn't connect", "Something went wrong. Your message is saved — try again later."],
    [null, "Scripted model error", "Something went wrong", "Scripted model error"],
  ])("an error of kind %j reads %j", async (kind, error, title, text) => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: [user(1)], error, errorKind: kind } as never);
    await renderScreen();
    // A failure is told politely, after what the screen reader is saying, not over it.
    const box = document.querySelector(".error-box")!;
    expect(box.getAttribute("role")).toBe("status");
    expect(box.querySelector(".error-box-title")!.textContent).toBe(title);
    expect(box.querySelector(".error-box-text")!.textContent).toBe(text);
  });

  it("draws the error again in the language the user switches to", async () => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: [user(1)], error: "Failed to fetch", errorKind: "connection" });
    await renderScreen();
    expect(document.querySelector(".error-box-title")!.textContent).toBe("Couldn't connect");
    act(() => useLanguageStore.getState().setLang("ru"));
    expect(document.querySelector(".error-box-title")!.textContent).toBe("Не удалось подключиться");
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["a question not sent", { messages: [{ ...user(1), delivery: "failed" }] }, "Your message was not sent"],
    ["saves still waiting", { messages: [user(1)], unsavedCount: 2 }, "will be saved when the service can be reached"],
  ])("a lost connection with %s never claims the message is saved, and says what is true", async (_name, state, truth) => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ ...state, error: "Failed to fetch", errorKind: "connection" } as never);
    await renderScreen();
    const text = document.querySelector(".error-box .error-box-text")!.textContent!;
    expect(text).not.toContain("is saved");
    expect(text).toContain(truth);
  });

  it("marks the conversation as not saved yet while saves wait, quietly and in the user's language", async () => {
    useLanguageStore.getState().setLang("ru");
    useConversationStore.setState({ messages: [user(1)], unsavedCount: 1 } as never);
    await renderScreen();
    expect(document.querySelector(".unsaved-mark")!.textContent).toBe("ещё не сохранено");
    act(() => useConversationStore.setState({ unsavedCount: 0 }));
    expect(document.querySelector(".unsaved-mark")).toBeNull();
  });

  it.each([
    ["the empty state", []],
    ["the conversation", [user(1)]],
  ])("a local validation error shows its own text at the composer in %s", async (_name, messages) => {
    useConversationStore.setState({ messages, error: "Maximum 10 files allowed", errorKind: "validation" } as never);
    await renderScreen();
    expect(document.querySelector(".error-box")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("Maximum 10 files allowed");
  });
});

describe("mode switch", () => {
  it("shows the Code hint for three seconds while the cloud is chosen, and changes nothing", async () => {
    vi.useFakeTimers();
    useConversationStore.setState({ chatMode: "cloud", messages: [user(1)] });
    render(<ChatScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Code" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("Переключитесь на машину для режима Code")).toBeTruthy();
    expect(useConversationStore.getState().mode).toBe("chat");
    expect(useConversationStore.getState().messages).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(screen.queryByText("Переключитесь на машину для режима Code")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByText("Переключитесь на машину для режима Code")).toBeNull();
  });

  it("Chat while in Chat mode empties the conversation view; Code shows the folder pick", async () => {
    useConversationStore.setState({ messages: [user(1), answer(2)] });
    await renderScreen();
    expect(document.querySelector("[data-part=conversation]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Чат" }));
    expect(document.querySelector("[data-part=empty-state]")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Code" }));
    expect(useConversationStore.getState().mode).toBe("code");
    // Code mode's empty state leads to the folder pick, from its button and from the composer.
    expect(screen.getAllByRole("button", { name: "Выбрать папку" })).toHaveLength(2);
    expect(textarea().placeholder).toBe("Сначала выберите папку или переключитесь на Чат...");
  });
});

describe("pickers", () => {
  it("the model list sets the model and closes; the thinking switch shows only for thinking models in Chat", async () => {
    await renderScreen();
    fireEvent.click(screen.getByRole("button", { name: /Sonnet 4.6/ }));
    fireEvent.click(screen.getByRole("option", { name: /Haiku 4.5/ }));
    expect(useConversationStore.getState().selectedModel).toBe("claude-haiku-4-5");
    expect(localStorage.getItem("velkari_model")).toBe("claude-haiku-4-5");
    expect(screen.queryByRole("listbox", { name: "Модель" })).toBeNull();
    expect(screen.queryByRole("switch")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Haiku 4.5/ }));
    fireEvent.click(screen.getByRole("option", { name: /Opus 4.6/ }));
    fireEvent.click(screen.getByRole("switch"));
    expect(useConversationStore.getState().thinkingEnabled).toBe(false);
    expect(screen.getByRole("switch").getAttribute("title")).toBe("Расширенное мышление ВЫКЛ");
  });

  it.each([
    ["Enter on an option chooses it", "Enter", "claude-haiku-4-5"],
    ["Escape closes without a change", "Escape", "claude-sonnet-4-6"],
  ])("the model list from the keyboard: %s, and the focus goes back to its button", async (_name, finalKey, model) => {
    await renderScreen();
    const button = screen.getByRole("button", { name: /Sonnet 4.6/ });
    button.focus();
    fireEvent.click(button);
    // The list opens on the chosen row; the arrows wrap at either end.
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /Sonnet 4.6/ }));
    const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    press("ArrowDown");
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /Haiku 4.5/ }));
    press("ArrowDown");
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /Opus 4.6/ }));
    press("ArrowUp");
    press("End");
    expect(document.activeElement).toBe(screen.getByRole("option", { name: /Haiku 4.5/ }));
    if (finalKey === "Enter") fireEvent.click(document.activeElement!);
    else press("Escape");
    await act(async () => {});
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(useConversationStore.getState().selectedModel).toBe(model);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /(Sonnet|Haiku) 4\.[56]/ }));
  });

  it("the effort list in Code mode stores the level without a notice, and Auto as none", async () => {
    useConversationStore.setState({ mode: "code", currentSessionId: "s1", currentProjectPath: "/p" });
    await renderScreen();
    const button = () => screen.getByRole("button", { name: /усилие/ });
    expect(button().getAttribute("title")).toBe("Усилие: Автоматически");
    fireEvent.click(button());
    fireEvent.click(screen.getByRole("option", { name: /Выс/ }));
    expect(useConversationStore.getState().currentEffort).toBe("high");
    expect(button().getAttribute("title")).toBe("Усилие: Глубоко");
    fireEvent.click(button());
    fireEvent.click(screen.getByRole("option", { name: /Авто/ }));
    expect(useConversationStore.getState().currentEffort).toBeNull();
    expect(localStorage.getItem("velkari_effort")).toBe("");
    expect(useConversationStore.getState().messages).toEqual([]);
  });
});

describe("window shortcuts", () => {
  const ctrl = (target: Element, code: string, shiftKey = false) =>
    fireEvent.keyDown(target, { key: "x", code, ctrlKey: true, shiftKey });

  beforeEach(() => useShortcutState.setState({ sheetOpen: false, sidebarHidden: false }));

  it("copies the last finished answer inside the key event, skipping a later question", async () => {
    const written: string[] = [];
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: (t: string) => (written.push(t), Promise.resolve()) } });
    useConversationStore.setState({ messages: [user(0), answer(1, "the answer"), user(2)], currentSessionId: "s1" });
    await renderScreen();
    const kept = ctrl(textarea(), "KeyC", true);
    // Written before the handler returned: the web view refuses a write started any later.
    expect(written).toEqual(["the answer"]);
    expect(kept).toBe(false);
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Последний ответ скопирован.");
  });

  it("says so when there is no answer to copy", async () => {
    await renderScreen();
    ctrl(textarea(), "KeyC", true);
    expect(screen.getByRole("status").textContent).toBe("В этом чате ещё нет ответа.");
  });

  it("leaves Ctrl+C in the composer to the text field", async () => {
    const written: string[] = [];
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: (t: string) => (written.push(t), Promise.resolve()) } });
    useConversationStore.setState({ messages: [user(0), answer(1)], currentSessionId: "s1" });
    await renderScreen();
    expect(ctrl(textarea(), "KeyC")).toBe(true);
    expect(written).toEqual([]);
  });

  it("starts a new chat, opens the sheet, and takes no other shortcut while it is open", async () => {
    useConversationStore.setState({ messages: conversation(2), currentSessionId: "s1" });
    await renderScreen();
    ctrl(document.body, "Slash");
    expect(screen.getByRole("dialog", { name: "Сочетания клавиш" })).toBeTruthy();
    ctrl(document.body, "KeyN");
    expect(useConversationStore.getState().messages).toHaveLength(2);
    ctrl(document.body, "Slash");
    expect(screen.queryByRole("dialog")).toBeNull();
    ctrl(document.body, "KeyN");
    expect(useConversationStore.getState().messages).toEqual([]);
  });

  it("opens the settings and focuses the composer from elsewhere", async () => {
    await renderScreen();
    ctrl(document.body, "KeyL");
    expect(document.activeElement).toBe(textarea());
    ctrl(document.body, "Comma");
    expect(useAppStore.getState().screen).toBe("settings");
  });

  it("takes nothing a second time when a key repeats", async () => {
    await renderScreen();
    fireEvent.keyDown(document.body, { code: "KeyB", ctrlKey: true, repeat: true });
    expect(useShortcutState.getState().sidebarHidden).toBe(false);
    ctrl(document.body, "KeyB");
    expect(useShortcutState.getState().sidebarHidden).toBe(true);
  });

  it("lastAnswerText skips answers with nothing to copy", () => {
    const empty: ChatMessage = { id: "e", role: "assistant", blocks: [], createdAt: at };
    expect(lastAnswerText([answer(1, "kept"), user(2), empty])).toBe("kept");
    expect(lastAnswerText([user(0)])).toBeNull();
  });
});
