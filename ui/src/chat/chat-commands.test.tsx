// Commands and menu actions in Chat mode, and asking a question again.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import {
  answer,
  cloudRequests,
  host,
  press,
  renderScreen,
  settle,
  textarea,
  type,
  user,
  installChatScreen,
} from "./chat-screen-harness";

// The sidebar loads and lists stored conversations of its own; its tests cover it.
vi.mock("./sidebar", () => ({ Sidebar: () => null }));

installChatScreen();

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
