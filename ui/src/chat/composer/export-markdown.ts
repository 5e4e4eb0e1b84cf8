// The conversation written as Markdown for the "/export" command: each message under a heading
// of its speaker, with the answer's text, the names of the tools it used, and its questions.
import type { ChatMessage } from "../../conversation/types";

export function conversationMarkdown(messages: readonly ChatMessage[]): string {
  const parts: string[] = [];
  for (const message of messages) {
    if (message.role === "user") {
      const names = (message.attachments ?? []).map((a) => a.name);
      const files = names.length > 0 ? `\n\n_Attachments: ${names.join(", ")}_` : "";
      parts.push(`## User\n\n${message.text ?? ""}${files}`);
      continue;
    }
    const body: string[] = [];
    for (const block of message.blocks ?? []) {
      if (block.type === "text" && block.text.trim() !== "") body.push(block.text);
      else if (block.type === "tool_use") body.push(`_Tool: ${block.name}_`);
      else if (block.type === "ask_user") body.push(`> ${block.question}`);
      else if (block.type === "agent") body.push(`_Agent: ${block.description}_`);
    }
    if (body.length > 0) parts.push(`## Assistant\n\n${body.join("\n\n")}`);
  }
  return parts.length > 0 ? `${parts.join("\n\n")}\n` : "";
}
