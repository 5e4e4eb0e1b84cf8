// The conversation written as Markdown, for the clipboard and for a saved file: each message under
// a heading of its speaker, the answer's text as written (so diagram sources stay fenced blocks),
// thinking folded into a collapsed block, and each tool call with its input and result. Answers are
// untrusted: every piece that is quoted goes into a fence longer than any backtick run inside it,
// and a fence an answer leaves open is closed, so no answer can swallow the turns after it.
import type { ChatMessage, MessageBlock, ToolUseBlock } from "../../conversation/types";

/** A fenced block whose fence is longer than any run of backticks in `content`. */
export function fenced(content: string, info = ""): string {
  let longest = 0;
  for (const run of content.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  const fence = "`".repeat(Math.max(3, longest + 1));
  const body = content.endsWith("\n") ? content : `${content}\n`;
  return `${fence}${info}\n${body}${fence}`;
}

const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

/** The text with a closing fence added when it ends inside a fenced block it opened. */
export function closeOpenFences(text: string): string {
  let open: string | undefined;
  for (const line of text.split("\n")) {
    const match = FENCE_LINE.exec(line);
    if (match === null) continue;
    const [, run = "", rest = ""] = match;
    if (open === undefined) {
      // A backtick fence's info string may not itself hold a backtick.
      if (run.startsWith("`") && rest.includes("`")) continue;
      open = run;
    } else if (run[0] === open[0] && run.length >= open.length && rest.trim() === "") {
      open = undefined;
    }
  }
  if (open === undefined) return text;
  return `${text}${text.endsWith("\n") ? "" : "\n"}${open}`;
}

function inputText(input: unknown): string {
  if (typeof input === "string") return input;
  try {
    return JSON.stringify(input, null, 2) ?? "";
  } catch {
    return String(input);
  }
}

function toolMarkdown(block: ToolUseBlock, label = "Tool"): string {
  const state = block.status === "error" ? " (failed)" : block.status === "running" ? " (did not finish)" : "";
  const lines = [`**${label}: ${inlineSafe(block.name)}**${state}`, "", "Input:", "", fenced(inputText(block.input), "json")];
  if (block.result !== undefined) lines.push("", "Result:", "", fenced(block.result));
  return lines.join("\n");
}

/** A one-line text that cannot open Markdown or HTML structure where it is placed. */
function inlineSafe(text: string): string {
  return text.replace(/\s+/g, " ").replace(/[\\`*_[\]<>#|~]/g, (c) => `\\${c}`);
}

function blockMarkdown(block: MessageBlock): string | undefined {
  switch (block.type) {
    case "text":
      return block.text.trim() === "" ? undefined : closeOpenFences(block.text);
    case "thinking":
      if (block.thinking.trim() === "") return undefined;
      return `<details>\n<summary>Thinking</summary>\n\n${fenced(block.thinking)}\n\n</details>`;
    case "tool_use":
      return toolMarkdown(block);
    case "ask_user": {
      const options = (block.options ?? []).map((o) => `> - ${inlineSafe(o)}`);
      return [`> **Question:** ${inlineSafe(block.question)}`, ...options].join("\n");
    }
    case "agent": {
      const head = `**Agent: ${inlineSafe(block.description)}** (${block.agentStatus}, ${block.agentToolUseCount} tool calls)`;
      const parts = [head, ...block.childBlocks.map((child) => toolMarkdown(child, "Agent tool"))];
      if (block.agentText !== undefined && block.agentText.trim() !== "") parts.push(fenced(block.agentText));
      return parts.join("\n\n");
    }
    case "image":
      return "_Image_";
  }
}

const INTERRUPTED: Record<NonNullable<ChatMessage["interrupted"]>, string> = {
  connection: "the connection was lost",
  daemon: "the agent's computer went away",
  error: "an error",
  stopped: "stopped by the user",
};

export function conversationMarkdown(messages: readonly ChatMessage[]): string {
  const parts: string[] = [];
  for (const message of messages) {
    if (message.role === "user") {
      const names = (message.attachments ?? []).map((a) => inlineSafe(a.name));
      const files = names.length > 0 ? `\n\n_Attachments: ${names.join(", ")}_` : "";
      parts.push(`## User\n\n${closeOpenFences(message.text ?? "")}${files}`);
      continue;
    }
    const body: string[] = [];
    for (const block of message.blocks ?? []) {
      const text = blockMarkdown(block);
      if (text !== undefined) body.push(text);
    }
    if (message.interrupted !== undefined) body.push(`_The answer ended early: ${INTERRUPTED[message.interrupted]}._`);
    if (body.length > 0) parts.push(`## Assistant\n\n${body.join("\n\n")}`);
  }
  return parts.length > 0 ? `${parts.join("\n\n")}\n` : "";
}
