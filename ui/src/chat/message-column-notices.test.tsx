// What the conversation's column tells besides the messages: the streaming answer, the error
// box, the mark of saves still waiting and a local validation error.
import { act, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { at, renderScreen, user, installChatScreen } from "./chat-screen-harness";

// The sidebar loads and lists stored conversations of its own; its tests cover it.
vi.mock("./sidebar", () => ({ Sidebar: () => null }));

installChatScreen();

describe("message column", () => {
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
