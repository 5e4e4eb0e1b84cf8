// The chat screen as a whole: its start, the composer's placeholder, the mode switch, the pickers
// and the window's shortcuts.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import type { ChatMessage } from "../conversation/types";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { useShortcutState } from "../shared/shortcuts/shortcut-state";
import { ChatScreen, greetingName, lastAnswerText } from "./chat-screen";
import {
  answer,
  at,
  conversation,
  renderScreen,
  setPreferences,
  settle,
  textarea,
  type,
  user,
  installChatScreen,
} from "./chat-screen-harness";

// The sidebar loads and lists stored conversations of its own; its tests cover it.
vi.mock("./sidebar", () => ({ Sidebar: () => null }));

installChatScreen();

describe("ChatScreen start", () => {
  it("publishes the token, starts the relay only when there is none, and applies stored preferences", async () => {
    useConversationStore.setState({ relayClient: null });
    const initClient = vi.spyOn(useConversationStore.getState(), "initClient").mockImplementation(() => {});
    setPreferences({ model: "claude-haiku-4-5", thinking: false, effort: "high" });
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
    setPreferences(stored);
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
    ["Shift+Tab closes without a change", "Shift+Tab", "claude-sonnet-4-6"],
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
    else if (finalKey === "Shift+Tab") fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    else press("Escape");
    await act(async () => {});
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(useConversationStore.getState().selectedModel).toBe(model);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /(Sonnet|Haiku) 4\.[56]/ }));
  });

  it("Tab from the model list closes it and goes on to the next control, as from its button", async () => {
    await renderScreen();
    // A control after the screen, for Tab to go on to.
    const after = document.body.appendChild(document.createElement("button"));
    const button = screen.getByRole("button", { name: /Sonnet 4.6/ });
    fireEvent.click(button);
    const option = screen.getByRole("option", { name: /Sonnet 4.6/ });
    fireEvent.keyDown(option, { key: "Tab" });
    await act(async () => {});
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(useConversationStore.getState().selectedModel).toBe("claude-sonnet-4-6");
    expect(document.activeElement).toBe(after);
    after.remove();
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
