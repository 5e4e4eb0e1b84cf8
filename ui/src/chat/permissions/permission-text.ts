// What a waiting permission request says about itself. Requests come from the agent through the
// relay, so their inputs are read field by field and only as texts.
import type { PendingPermission } from "../../conversation/types";
import { lastSegment, textOf } from "../tools/tool-text";

export const QUESTION_TOOL = "ask_user";

export function isQuestion(permission: Pick<PendingPermission, "toolName">): boolean {
  return permission.toolName === QUESTION_TOOL;
}

function toolNameOf(permission: Pick<PendingPermission, "toolName">): string {
  return typeof permission.toolName === "string" ? permission.toolName : "";
}

/** One line naming what a request would do. */
export function permissionSummary(permission: Pick<PendingPermission, "toolName" | "toolInput">): string {
  const name = toolNameOf(permission);
  const input = permission.toolInput;
  if (name === "bash") {
    const description = textOf(input, "description");
    if (description !== "") return `Run: ${description}`;
    const command = textOf(input, "command");
    if (command !== "") return `$ ${command.slice(0, 60)}`;
  }
  if (name === "write_file" || name === "edit_file") {
    const segment = lastSegment(textOf(input, "file_path"));
    if (segment !== "") return `${name === "write_file" ? "Write" : "Edit"} ${segment}`;
  }
  return name;
}

/**
 * What the user must see in full before allowing a request: the whole command that will run, or
 * the whole path that will be written. The one-line summary is cut and may be the agent's own
 * description of the command, which says nothing about what actually runs.
 */
export function permissionDetail(
  permission: Pick<PendingPermission, "toolName" | "toolInput">,
): { kind: "command" | "path"; text: string } | null {
  const name = toolNameOf(permission);
  const input = permission.toolInput;
  if (name === "bash") {
    const command = textOf(input, "command");
    return command !== "" ? { kind: "command", text: command } : null;
  }
  if (name === "write_file" || name === "edit_file" || name === "notebook_edit") {
    const path = textOf(input, "file_path") || textOf(input, "notebook_path") || textOf(input, "path");
    return path !== "" ? { kind: "path", text: path } : null;
  }
  return null;
}

/** The kind of thing the "for this session" button allows. */
export function scopeSubject(toolName: string): string {
  if (toolName === "bash") return "commands";
  if (toolName === "edit_file" || toolName === "write_file") return "file edits";
  return toolName;
}

/** The requests that "Approve All" covers: every waiting action, never a question, which needs
 *  the user's own answer. */
export function approvableRequests<T extends Pick<PendingPermission, "toolName">>(permissions: readonly T[]): T[] {
  return permissions.filter((permission) => !isQuestion(permission));
}

export type QuestionInput = { question: string; options: string[] };

export function questionInput(toolInput: unknown): QuestionInput {
  const question = textOf(toolInput, "question");
  const raw = typeof toolInput === "object" && toolInput !== null ? (toolInput as Record<string, unknown>).options : undefined;
  const options = Array.isArray(raw) ? raw.filter((o): o is string => typeof o === "string" && o !== "") : [];
  return { question: question || "Question", options };
}
