import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, InterruptReason, MessageBlock } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { AssistantMessage } from "./assistant-message";
import { UserMessage } from "./user-message";

const answer = (blocks: MessageBlock[], interrupted?: InterruptReason): ChatMessage => ({
  id: "a",
  role: "assistant",
  blocks,
  createdAt: new Date(1000),
  completedAt: new Date(9000),
  interrupted,
});

beforeEach(() => useLanguageStore.setState({ lang: "en" }));
afterEach(cleanup);

describe("an answer cut short", () => {
  it.each<[InterruptReason, "ru" | "en", string]>([
    ["connection", "en", "interrupted: connection lost"],
    ["connection", "ru", "прервано: соединение потеряно"],
    ["stopped", "en", "stopped"],
    ["stopped", "ru", "остановлено"],
    ["daemon", "en", "interrupted: computer not available"],
    ["error", "ru", "прервано: ошибка сервиса"],
  ])("%s in %s reads %s, keeps its text and offers Retry", (reason, lang, text) => {
    useLanguageStore.setState({ lang });
    const onRetry = vi.fn();
    const { container } = render(
      <AssistantMessage message={answer([{ type: "text", text: "Half an ans" }], reason)} onRetry={onRetry} />,
    );
    expect(container.querySelector(".interrupt-mark")!.textContent).toContain(text);
    expect(container.textContent).toContain("Half an ans");
    // Never drawn as finished: no duration, and Retry sits with the mark instead of on hover.
    expect(container.querySelector(".msg-duration")).toBeNull();
    expect(container.querySelectorAll(".assistant-actions [aria-label='Retry']")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: lang === "ru" ? "Повторить" : "Retry" }));
    expect(onRetry).toHaveBeenCalledOnce();
  });

  it("is shown with its mark even when only thinking arrived, which a finished answer would hide", () => {
    const blocks: MessageBlock[] = [{ type: "thinking", thinking: "hm", startedAt: 1 }];
    const finished = render(<AssistantMessage message={answer(blocks)} />);
    expect(finished.container.querySelector(".message")).toBeNull();
    finished.unmount();
    const { container } = render(<AssistantMessage message={answer(blocks, "connection")} />);
    expect(container.querySelector(".message-assistant")!.getAttribute("data-interrupted")).toBe("connection");
    expect(container.querySelector(".interrupt-mark")).not.toBeNull();
  });

  it("reads an unknown stored reason as an error, and shows no mark while streaming", () => {
    const { container, rerender } = render(
      <AssistantMessage message={answer([{ type: "text", text: "x" }], "solar flare" as InterruptReason)} />,
    );
    expect(container.querySelector(".interrupt-mark")!.getAttribute("data-reason")).toBe("error");
    rerender(<AssistantMessage message={answer([{ type: "text", text: "x" }], "connection")} streaming />);
    expect(container.querySelector(".interrupt-mark")).toBeNull();
  });
});

describe("a question that was not sent", () => {
  const question: ChatMessage = {
    id: "u",
    role: "user",
    text: "are you there?",
    attachments: [{ name: "notes.txt", type: "text", mimeType: "text/plain", textContent: "N" }],
    createdAt: new Date(1000),
    delivery: "failed",
  };

  it("stays with its text and files, marked, and sends again with one click", () => {
    const onResend = vi.fn();
    const { container } = render(<UserMessage message={question} onResend={onResend} />);
    expect(container.querySelector(".not-sent-mark")!.textContent).toContain("not sent");
    expect(container.textContent).toContain("are you there?");
    expect(container.textContent).toContain("notes.txt");
    fireEvent.click(screen.getByRole("button", { name: "Send again" }));
    expect(onResend).toHaveBeenCalledOnce();
  });

  it("has no mark once delivered", () => {
    const { container } = render(<UserMessage message={{ ...question, delivery: undefined }} />);
    expect(container.querySelector(".not-sent-mark")).toBeNull();
  });
});
