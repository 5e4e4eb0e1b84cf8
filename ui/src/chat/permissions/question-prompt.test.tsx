// The agent's question in the bar: answered by an option, an own answer or Skip.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { barView, inEnglish, request } from "./permission-bar-harness";

inEnglish();

describe("QuestionPrompt in the bar", () => {
  const bar = barView();
  const { draw } = bar;

  describe("QuestionPrompt", () => {
    const question = (input: Record<string, unknown>) => draw([request("q1", "ask_user", input)]);

    it.each<[string, () => void, string]>([
      ["an option", () => fireEvent.click(screen.getByText("main")), "main"],
      [
        "Send",
        () => {
          fireEvent.change(screen.getByPlaceholderText("Type a custom response..."), { target: { value: " dev " } });
          fireEvent.click(screen.getByText("Send"));
        },
        "dev",
      ],
      [
        "Enter",
        () => {
          const input = screen.getByPlaceholderText("Type a custom response...");
          fireEvent.change(input, { target: { value: "release" } });
          fireEvent.keyDown(input, { key: "Enter" });
        },
        "release",
      ],
    ])("answers with %s as the reason of a once-allow", (_, answer, reason) => {
      question({ question: "Which branch?", options: ["main", "dev"] });
      answer();
      expect(bar.onAllow.mock.calls).toEqual([["q1", "once", reason]]);
    });

    it("Skip denies, and blank text is neither sent by Enter nor offered a Send button", () => {
      question({ question: "Which branch?" });
      const input = screen.getByPlaceholderText("Type a custom response...");
      fireEvent.change(input, { target: { value: "   " } });
      fireEvent.keyDown(input, { key: "Enter" });
      expect(screen.queryByText("Send")).toBeNull();
      fireEvent.click(screen.getByText("Skip"));
      expect(bar.onAllow).not.toHaveBeenCalled();
      expect(bar.onDeny.mock.calls).toEqual([["q1"]]);
    });

    it.each<[string, Record<string, unknown>, string, string[]]>([
      ["no question text", {}, "Question", []],
      ["a question and options of the wrong shapes", { question: ["<img src=x>"], options: "a,b" }, "Question", []],
      [
        "options with entries of the wrong shape",
        { question: "Pick", options: ["a", 2, { b: 1 }, null, "c"] },
        "Pick",
        ["a", "c"],
      ],
    ])("with %s draws plain text and leaves out the rest", (_, input, text, options) => {
      const { container } = question(input);
      expect(container.querySelector(".question-text")?.textContent).toBe(text);
      expect([...container.querySelectorAll(".question-option")].map((o) => o.textContent)).toEqual(options);
      expect(container.querySelector("img")).toBeNull();
    });
  });
});
