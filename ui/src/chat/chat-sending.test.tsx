// Sending from the composer: its keys, and what goes to the relay or the cloud model.
import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import { useAppStore } from "../conversation/app-store";
import {
  cloudRequests,
  conversation,
  fakeRelay,
  host,
  press,
  relaySent,
  renderScreen,
  setDialogAnswer,
  settle,
  textarea,
  type,
  user,
  installChatScreen,
} from "./chat-screen-harness";

// The sidebar loads and lists stored conversations of its own; its tests cover it.
vi.mock("./sidebar", () => ({ Sidebar: () => null }));

installChatScreen();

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
    setDialogAnswer(answerOfDialog);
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
    setDialogAnswer(["/home/ada/site"]);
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
