// The question an agent asks: how it is answered once, when it stays open, and hostile fields.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import { QuestionCard } from "./question-card";
import { card, installToolViews } from "./tool-views-harness";

installToolViews();

describe("QuestionCard", () => {
  it.each<[string, (input: HTMLElement) => void, string]>([
    ["an option", () => fireEvent.click(screen.getByText("Blue")), "Blue"],
    [
      "Send with the typed text, trimmed",
      (input) => (fireEvent.change(input, { target: { value: "  teal  " } }), fireEvent.click(screen.getByText("Send"))),
      "teal",
    ],
    [
      "Enter in the field",
      (input) => (fireEvent.change(input, { target: { value: "mauve" } }), fireEvent.keyDown(input, { key: "Enter" })),
      "mauve",
    ],
  ])("answers once through %s and then shows only the dimmed question", (_, act, expected) => {
    const onAnswer = vi.fn();
    const { container } = render(
      <QuestionCard block={{ type: "ask_user", question: "Colour?", options: ["Red", "Blue"] }} onAnswer={onAnswer} />,
    );
    act(screen.getByPlaceholderText("Your own answer..."));
    expect(onAnswer.mock.calls).toEqual([[expected]]);
    expect(card(container).classList.contains("question-card-answered")).toBe(true);
    expect(container.querySelectorAll("button")).toHaveLength(0);
  });

  it.each<[string, boolean, (() => boolean | void) | undefined]>([
    ["while a turn is in flight", true, undefined],
    ["when the answer is not taken", false, () => false],
  ])("stays open and answerable %s", (_, sending, taken) => {
    useConversationStore.setState({ isSending: sending });
    try {
      const onAnswer = vi.fn(taken ?? (() => undefined));
      const { container } = render(
        <QuestionCard block={{ type: "ask_user", question: "Colour?", options: ["Red"] }} onAnswer={onAnswer} />,
      );
      fireEvent.click(screen.getByText("Red"));
      expect(onAnswer).toHaveBeenCalledTimes(sending ? 0 : 1);
      expect(card(container).classList.contains("question-card-answered")).toBe(false);
      expect(screen.getByText("Red")).toBeTruthy();
    } finally {
      useConversationStore.setState({ isSending: false });
    }
  });

  it("offers Send only for non-blank text and ignores Enter on blanks", () => {
    const onAnswer = vi.fn();
    render(<QuestionCard block={{ type: "ask_user", question: "Q" }} onAnswer={onAnswer} />);
    const input = screen.getByPlaceholderText("Your own answer...");
    fireEvent.change(input, { target: { value: "   " } });
    expect(screen.queryByText("Send")).toBeNull();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it("leaves out options that are not texts and draws a question that is not text as empty", () => {
    const block = {
      type: "ask_user" as const,
      question: { html: "<b>x</b>" } as unknown as string,
      options: ["Yes", 3, null, { a: 1 }, "No"] as unknown as string[],
    };
    const { container } = render(<QuestionCard block={block} onAnswer={() => {}} />);
    expect([...container.querySelectorAll(".question-option")].map((b) => b.textContent)).toEqual(["Yes", "No"]);
    expect(container.querySelector(".question-text")?.textContent).toBe("");
  });
});
