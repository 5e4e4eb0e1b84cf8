// What a waiting permission request says about itself. Requests come from the agent through the
// relay, so their inputs are read field by field and only as texts.
import type { PendingPermission } from "../../conversation/types";
import { questionOptions } from "../questions/question-options";
import { lastSegment, textOf } from "../tools/tool-text";
import { hasRightToLeft, inertLine } from "./inert-text";
import { text } from "./strings";

export const QUESTION_TOOL = "ask_user";

export function isQuestion(permission: Pick<PendingPermission, "toolName">): boolean {
  return permission.toolName === QUESTION_TOOL;
}

function toolNameOf(permission: Pick<PendingPermission, "toolName">): string {
  return typeof permission.toolName === "string" ? permission.toolName : "";
}

/** The first `count` characters of a text, counted in code points so that no pair is split. */
function head(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}

/**
 * One line naming what a request would do. For a command it is the start of the command's first
 * line, with " …" when there is more, never the agent's description of it, which says nothing about what actually runs; every hidden
 * character in it shows as an escape.
 */
export function permissionSummary(permission: Pick<PendingPermission, "toolName" | "toolInput">): string {
  const name = toolNameOf(permission);
  const input = permission.toolInput;
  if (name === "bash") {
    const command = textOf(input, "command");
    if (command !== "") {
      // The first line only: the box below shows every line, and says how many there are.
      const firstLine = command.split("\n", 1)[0];
      const start = head(firstLine, 60);
      return `$ ${inertLine(start)}${start.length < command.length ? " …" : ""}`;
    }
  }
  if (name === "write_file" || name === "edit_file") {
    const segment = lastSegment(textOf(input, "file_path"));
    if (segment !== "")
      return text(name === "write_file" ? "permissions.write" : "permissions.edit", { name: inertLine(segment) });
  }
  return inertLine(name);
}

/**
 * What the user must see in full before allowing a request: the whole command that will run, or
 * the whole path that will be written.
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
  if (CHANGE_TOOLS.has(name)) {
    const path = changedPath(input);
    return path !== "" ? { kind: "path", text: path } : null;
  }
  return null;
}

const CHANGE_TOOLS = new Set(["write_file", "edit_file", "notebook_edit"]);

function changedPath(input: unknown): string {
  return textOf(input, "file_path") || textOf(input, "notebook_path") || textOf(input, "path");
}

/** Lines of a file's text: a final line feed ends the last line rather than starting another. */
export function countLines(text: string): number {
  if (text === "") return 0;
  const feeds = text.split("\n").length - 1;
  return text.endsWith("\n") ? feeds : feeds + 1;
}

/** Lines of new content shown before the user allows a write. */
export const PREVIEW_LINES = 20;
/** Lines of each side of an edit shown before the user allows it. */
export const DIFF_LINES = 200;

type PreviewFlags = {
  /** Some shown character was replaced by an escape. */
  invisible: boolean;
  rightToLeft: boolean;
};

export type ChangePreview =
  | ({ kind: "write"; lines: number; bytes: number; shown: string; hiddenLines: number } & PreviewFlags)
  | ({ kind: "edit"; diff: string; hiddenLines: number } & PreviewFlags);

/** Escaped lines, and whether any of them changed in escaping. */
function escapeLines(lines: readonly string[]): { lines: string[]; invisible: boolean } {
  let invisible = false;
  const escaped = lines.map((line) => {
    const shown = inertLine(line);
    if (shown !== line) invisible = true;
    return shown;
  });
  return { lines: escaped, invisible };
}

/**
 * What a write or an edit would put into the file, for the same view that shows tool results:
 * a write's first lines, with its size, and an edit as the lines it takes out ("-") and puts in
 * ("+"). Every line is escaped first, so the diff view draws only visible characters.
 */
export function changePreview(permission: Pick<PendingPermission, "toolName" | "toolInput">): ChangePreview | null {
  const name = toolNameOf(permission);
  const input = permission.toolInput;
  if (name === "write_file") {
    const content = textOf(input, "content");
    const all = content.split("\n");
    if (content.endsWith("\n")) all.pop();
    const shown = escapeLines(all.slice(0, PREVIEW_LINES));
    return {
      kind: "write",
      lines: countLines(content),
      bytes: new TextEncoder().encode(content).length,
      shown: shown.lines.join("\n"),
      hiddenLines: Math.max(0, all.length - PREVIEW_LINES),
      invisible: shown.invisible,
      rightToLeft: hasRightToLeft(shown.lines.join("")),
    };
  }
  if (name === "edit_file") {
    const side = (text: string, sign: string) => {
      const lines = text === "" ? [] : text.split("\n");
      const shown = escapeLines(lines.slice(0, DIFF_LINES));
      return {
        lines: shown.lines.map((line) => sign + line),
        invisible: shown.invisible,
        hidden: Math.max(0, lines.length - DIFF_LINES),
      };
    };
    const removed = side(textOf(input, "old_string"), "-");
    const added = side(textOf(input, "new_string"), "+");
    const diff = [...removed.lines, ...added.lines].join("\n");
    return {
      kind: "edit",
      diff,
      hiddenLines: removed.hidden + added.hidden,
      invisible: removed.invisible || added.invisible,
      rightToLeft: hasRightToLeft(diff),
    };
  }
  return null;
}

/** Characters of another tool's input shown before the user allows it. */
export const INPUT_LIMIT = 20000;

/**
 * The input of a tool that this bar has no view of, written out as JSON, so that nothing the
 * agent asks to do is approved without being seen. Questions are answered, not approved, and
 * commands, writes and edits have views of their own.
 */
export function otherInput(permission: Pick<PendingPermission, "toolName" | "toolInput">): string | null {
  const name = toolNameOf(permission);
  if (name === "bash" || name === "write_file" || name === "edit_file" || name === QUESTION_TOOL) return null;
  let json: string | undefined;
  try {
    json = JSON.stringify(permission.toolInput, null, 2);
  } catch {
    json = undefined;
  }
  if (json === undefined || json === "{}") return null;
  return json.length > INPUT_LIMIT ? `${json.slice(0, INPUT_LIMIT)}\n…` : json;
}

/** The kind of thing the "for this session" button allows. */
export function scopeSubject(toolName: string): string {
  if (toolName === "bash") return text("permissions.commands");
  if (toolName === "edit_file" || toolName === "write_file") return text("permissions.fileEdits");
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
  return { question: question || text("permissions.question"), options: questionOptions(raw) };
}
