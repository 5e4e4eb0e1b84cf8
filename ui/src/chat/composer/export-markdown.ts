// The conversation written as Markdown, for the clipboard and for a saved file: each message under
// a heading of its speaker, the answer's text as written (so diagram sources stay fenced blocks),
// thinking folded into a collapsed block, and each tool call with its input and result. Answers are
// untrusted: every piece that is quoted goes into a fence longer than any backtick run inside it,
// and a fence an answer leaves open is closed, so no answer can swallow the turns after it.
//
// The export's own words (the speakers, the labels of thinking and tool calls) are in the language
// the caller passes, which is the interface's; what the conversation itself says stays as it is.
import type { ChatMessage, MessageBlock, ToolUseBlock } from "../../conversation/types";
import { countTextIn, translateIn, type Lang } from "../../shared/i18n/i18n";
import { EXPORT_TOOL_CALLS } from "./strings";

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

function toolMarkdown(block: ToolUseBlock, lang: Lang, label = "chat.export.tool"): string {
  const state =
    block.status === "error"
      ? ` ${translateIn(lang, "chat.export.failed")}`
      : block.status === "running"
        ? ` ${translateIn(lang, "chat.export.unfinished")}`
        : "";
  const lines = [
    `**${translateIn(lang, label)}: ${inlineSafe(block.name)}**${state}`,
    "",
    translateIn(lang, "chat.export.input"),
    "",
    fenced(inputText(block.input), "json"),
  ];
  if (block.result !== undefined) lines.push("", translateIn(lang, "chat.export.result"), "", fenced(block.result));
  return lines.join("\n");
}

/** A one-line text that cannot open Markdown or HTML structure where it is placed. */
function inlineSafe(text: string): string {
  return text.replace(/\s+/g, " ").replace(/[\\`*_[\]<>#|~]/g, (c) => `\\${c}`);
}

/** The word of an agent's state; a state the table lacks (from a newer agent) is kept as it came. */
function agentStatusWord(lang: Lang, status: string): string {
  const key = `chat.export.agentStatus.${status}`;
  const word = translateIn(lang, key);
  return word === key ? inlineSafe(status) : word;
}

function blockMarkdown(block: MessageBlock, lang: Lang): string | undefined {
  switch (block.type) {
    case "text":
      return block.text.trim() === "" ? undefined : closeOpenFences(block.text);
    case "thinking":
      if (block.thinking.trim() === "") return undefined;
      return `<details>\n<summary>${translateIn(lang, "chat.export.thinking")}</summary>\n\n${fenced(block.thinking)}\n\n</details>`;
    case "tool_use":
      return toolMarkdown(block, lang);
    case "ask_user": {
      const options = (block.options ?? []).map((o) => `> - ${inlineSafe(o)}`);
      return [`> **${translateIn(lang, "chat.export.question")}** ${inlineSafe(block.question)}`, ...options].join("\n");
    }
    case "agent": {
      const state = `${agentStatusWord(lang, block.agentStatus)}, ${countTextIn(lang, block.agentToolUseCount, EXPORT_TOOL_CALLS)}`;
      const head = `**${translateIn(lang, "chat.export.agent")}: ${inlineSafe(block.description)}** (${state})`;
      const parts = [head, ...block.childBlocks.map((child) => toolMarkdown(child, lang, "chat.export.agentTool"))];
      if (block.agentText !== undefined && block.agentText.trim() !== "") parts.push(fenced(block.agentText));
      return parts.join("\n\n");
    }
    case "image":
      return `_${translateIn(lang, "chat.export.image")}_`;
  }
}

/** The conversation as Markdown, with the export's own words in `lang`; "" when it holds nothing to export. */
export function conversationMarkdown(messages: readonly ChatMessage[], lang: Lang): string {
  const parts: string[] = [];
  for (const message of messages) {
    if (message.role === "user") {
      const names = (message.attachments ?? []).map((a) => inlineSafe(a.name));
      const files = names.length > 0 ? `\n\n_${translateIn(lang, "chat.export.attachments")} ${names.join(", ")}_` : "";
      parts.push(`## ${translateIn(lang, "chat.export.user")}\n\n${closeOpenFences(message.text ?? "")}${files}`);
      continue;
    }
    const body: string[] = [];
    for (const block of message.blocks ?? []) {
      const text = blockMarkdown(block, lang);
      if (text !== undefined) body.push(text);
    }
    if (message.interrupted !== undefined) {
      const reason = translateIn(lang, `chat.export.interrupted.${message.interrupted}`);
      body.push(`_${translateIn(lang, "chat.export.endedEarly").replace("{reason}", reason)}_`);
    }
    if (body.length > 0) parts.push(`## ${translateIn(lang, "chat.export.assistant")}\n\n${body.join("\n\n")}`);
  }
  return parts.length > 0 ? `${parts.join("\n\n")}\n` : "";
}
