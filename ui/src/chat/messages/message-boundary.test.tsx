import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../conversation/types";

// A tool view that fails stands for any view of a message that cannot draw what it was given.
vi.mock("../tools", () => ({
  ToolCard: () => {
    throw new Error("cannot draw this tool");
  },
  ToolGroupCard: () => null,
  AgentCard: () => null,
  QuestionCard: () => null,
}));
const { AssistantMessage } = await import("./assistant-message");

afterEach(cleanup);

it("shows a message's raw text when one of its views fails, and leaves its neighbours alone", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const broken: ChatMessage = {
    id: "a",
    role: "assistant",
    blocks: [
      { type: "text", text: "**kept** text" },
      { type: "tool_use", toolUseId: "t", name: "read", input: {}, status: "success", startedAt: 1 },
    ],
    createdAt: new Date(),
  };
  const fine: ChatMessage = { id: "b", role: "assistant", blocks: [{ type: "text", text: "neighbour" }], createdAt: new Date() };
  const { container } = render(
    <>
      <AssistantMessage message={broken} />
      <AssistantMessage message={fine} />
    </>,
  );
  expect(container.querySelector("[data-render-failed] .message-fallback-text")?.textContent).toBe("**kept** text");
  expect(container.querySelector(".message-assistant .md-paragraph")?.textContent).toBe("neighbour");
});
