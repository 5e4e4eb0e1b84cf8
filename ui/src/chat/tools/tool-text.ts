// The words that tool activity is shown in: the one-line summary of a tool call, the kind and
// title of a folded run, the sub-agent labels and the short "what is it doing now" texts. Tool
// inputs arrive from the agent through the relay, so every field is read through `textOf`, which
// accepts only scalars: a field of the wrong shape counts as missing instead of breaking a view.
// Nothing here imports React, so the rules are tested as plain tables.

import type { ToolStatus, ToolUseBlock } from "../../conversation/types";
import { translate, translateWith } from "../../shared/i18n/i18n";
import "./strings";

export type ToolLabels = {
  read: string;
  write: string;
  list: string;
  search: string;
  run: string;
  working: string;
};

/** The label set in the current language; read at each call so that it follows the language. */
export function defaultToolLabels(): ToolLabels {
  return {
    read: translate("tools.read"),
    write: translate("tools.write"),
    list: translate("tools.list"),
    search: translate("tools.search"),
    run: translate("tools.run"),
    working: translate("tools.working"),
  };
}

export function toolLabels(overrides?: Partial<ToolLabels>): ToolLabels {
  return overrides ? { ...defaultToolLabels(), ...overrides } : defaultToolLabels();
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A field of a tool's input as text: strings as they are, numbers and booleans written out,
 *  anything else (objects, lists, null, a missing field) as the empty text. */
export function textOf(input: unknown, key: string): string {
  if (!isRecord(input)) return "";
  const value = input[key];
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

/** The first of the named fields that holds a non-empty text. */
function firstText(input: unknown, ...keys: string[]): string {
  for (const key of keys) {
    const text = textOf(input, key);
    if (text !== "") return text;
  }
  return "";
}

/** Paths with more than two pieces keep only their last two, so long paths fit on one line. */
export function shortPath(path: string): string {
  const pieces = path.replace(/\\/g, "/").split("/");
  if (pieces.length > 2) return `.../${pieces.slice(-2).join("/")}`;
  return path;
}

/** The piece of a path after its last "/" or backslash. */
export function lastSegment(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

// The duration format is the message views' own, so that tool, agent and answer times agree.
export { formatDuration } from "../messages/format-duration";

/** "read_file" becomes "Read File": the fallback title of a tool this view does not know. */
export function humanToolName(name: string): string {
  return name.replace(/_/g, " ").replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

/**
 * What a tool card's header says. `detailTone` picks the ink of the detail: the accent colour,
 * or the muted ink after an agent-written description. A sleep carries its seconds instead of a
 * detail, because its card counts them down.
 */
export type ToolSummary =
  { bold: string; detail?: string; detailTone: "accent" | "muted" } | { bold: string; sleepSeconds: number };

function countdownSeconds(input: unknown): number {
  for (const key of ["seconds", "duration"]) {
    if (!isRecord(input) || input[key] === undefined || input[key] === null) continue;
    const value = Number(input[key]);
    if (Number.isFinite(value)) return value;
  }
  return 0;
}

export function toolSummary(name: string, input: unknown, labels: ToolLabels = defaultToolLabels()): ToolSummary {
  const accent = (bold: string, detail?: string): ToolSummary => ({ bold, detail, detailTone: "accent" });
  switch (name.toLowerCase()) {
    case "read_file":
    case "read":
      return accent(labels.read, shortPath(firstText(input, "file_path", "path")));
    case "write_file":
    case "write":
      return accent(labels.write, shortPath(firstText(input, "file_path", "path")));
    case "edit_file":
    case "edit":
      return accent(translate("tools.edit"), shortPath(firstText(input, "file_path", "path")));
    case "list_directory":
    case "ls":
      return accent(labels.list, shortPath(textOf(input, "path") || "."));
    case "glob_files":
    case "glob":
    case "grep":
      return accent(labels.search, textOf(input, "pattern"));
    case "bash": {
      const description = textOf(input, "description");
      const command = textOf(input, "command").slice(0, 60);
      if (description !== "") return { bold: description, detail: command, detailTone: "muted" };
      return accent(labels.run, command);
    }
    case "sleep":
      return { bold: translate("tools.wait"), sleepSeconds: countdownSeconds(input) };
    case "rag_search":
    case "search_project":
    case "codebase_search":
      return accent(labels.search, textOf(input, "query").slice(0, 50));
    case "task_get":
      return accent(translate("tools.getTask"), textOf(input, "task_id").slice(0, 8));
    case "task_list":
      return accent(translate("tools.listTasks"));
    case "notebook_edit":
    case "notebookedit":
      return accent(translate("tools.editNotebook"), shortPath(firstText(input, "notebook_path", "path")));
    default: {
      let detail: string | undefined;
      if (isRecord(input)) {
        const first = Object.values(input).find((v) => typeof v === "string" && v.length >= 1 && v.length <= 79);
        if (typeof first === "string") detail = first.slice(0, 60);
      }
      return accent(humanToolName(name), detail);
    }
  }
}

export type DiffTone = "add" | "remove" | "context";

/** The lines of an edit result worth showing, each with its colour; other lines are dropped. */
export function diffLines(result: string): { text: string; tone: DiffTone }[] {
  const lines: { text: string; tone: DiffTone }[] = [];
  for (const text of result.split("\n")) {
    if (text.startsWith("+")) lines.push({ text, tone: "add" });
    else if (text.startsWith("-")) lines.push({ text, tone: "remove" });
    else if (/^\s/.test(text) || text.startsWith("@@")) lines.push({ text, tone: "context" });
  }
  return lines;
}

const EXIT_LINE = /^\s*exit code:\s*(\d+)\s*$/i;

/** A command's output without the echoed command, separators and blank lines, and its exit code
 *  when the output reports one. The line that reports it is left out of the output, since the
 *  badge shows the code; only the last such line is, so the command's own output keeps its lines. */
export function commandOutput(result: string): { lines: string[]; exitCode: number | null } {
  const lines = result.split("\n").filter((line) => !line.startsWith("$") && !line.startsWith("---") && line.trim() !== "");
  const reported = lines.findLastIndex((line) => EXIT_LINE.test(line));
  if (reported !== -1) {
    const exitCode = Number(EXIT_LINE.exec(lines[reported])![1]);
    return { lines: lines.filter((_, i) => i !== reported), exitCode };
  }
  const match = /exit code:\s*(\d+)/i.exec(result);
  return { lines, exitCode: match ? Number(match[1]) : null };
}

const FINISHED: ReadonlySet<ToolStatus> = new Set(["success", "error"]);

export function isFinished(block: Pick<ToolUseBlock, "status">): boolean {
  return FINISHED.has(block.status);
}

export type GroupKind = "Editing files" | "Running commands" | "Exploring project";

const GROUP_TITLES: Record<GroupKind, string> = {
  "Editing files": "tools.group.edit",
  "Running commands": "tools.group.run",
  "Exploring project": "tools.group.explore",
};

export function groupKind(names: readonly string[]): GroupKind {
  const lower = names.map((n) => (typeof n === "string" ? n.toLowerCase() : ""));
  if (lower.some((n) => n === "edit" || n === "edit_file" || n === "write" || n === "write_file")) return "Editing files";
  const reads = lower.some((n) => n === "read" || n === "read_file" || n === "ls" || n === "list_directory");
  if (lower.includes("bash") && !reads) return "Running commands";
  return "Exploring project";
}

export type GroupState = {
  title: string;
  /** "running" while any call is unfinished; otherwise whether any call failed. */
  icon: "running" | "success" | "error";
  /** The calls' total time once all are done and it is above 0. */
  totalMs: number | null;
};

export function groupState(blocks: readonly ToolUseBlock[]): GroupState {
  const kind = groupKind(blocks.map((b) => b.name));
  const total = blocks.length;
  const done = blocks.filter(isFinished).length;
  const words = translate(GROUP_TITLES[kind]);
  if (done < total) return { title: `${words} (${done}/${total})`, icon: "running", totalMs: null };
  const sum = blocks.reduce(
    (acc, b) => acc + (typeof b.durationMs === "number" && Number.isFinite(b.durationMs) ? b.durationMs : 0),
    0,
  );
  return {
    title: `${words} (${total})`,
    icon: blocks.some((b) => b.status === "error") ? "error" : "success",
    totalMs: sum > 0 ? sum : null,
  };
}

/** The label of a finished sub-agent's card. */
export function agentCardTypeLabel(agentType: unknown): string {
  if (typeof agentType !== "string" || agentType === "") return translate("tools.agent");
  if (agentType === "general-purpose") return translate("tools.agent");
  if (agentType === "explore") return translate("tools.agent.explore");
  if (agentType === "plan") return translate("tools.agent.plan");
  return agentType;
}

/** The label of a running sub-agent's row in the panel. */
export function panelTypeLabel(agentType: unknown): string {
  if (typeof agentType !== "string") return "";
  return agentType === "general-purpose" ? translate("tools.agent") : agentType;
}

export const AGENT_COLOURS = ["#e8a84c", "#4ca8e8", "#8dd860", "#e85c4a", "#c084fc", "#f472b6", "#22d3ee", "#facc15"] as const;

export function agentColour(position: number): string {
  return AGENT_COLOURS[position % AGENT_COLOURS.length];
}

/** What a running sub-agent is doing now, in a few words for its panel row. */
export function agentCurrentToolText(name: unknown, input: unknown): string {
  const toolName = typeof name === "string" ? name : "";
  switch (toolName.toLowerCase()) {
    case "read_file":
    case "read":
      return translateWith("tools.now.reading", { name: lastSegment(firstText(input, "file_path", "path")) });
    case "edit_file":
    case "edit":
      return translateWith("tools.now.editing", { name: lastSegment(firstText(input, "file_path", "path")) });
    case "grep":
      return translateWith("tools.now.searching", { pattern: textOf(input, "pattern").slice(0, 20) });
    case "glob":
      return translateWith("tools.now.finding", { pattern: textOf(input, "pattern") });
    case "bash":
      return firstText(input, "description", "command").slice(0, 30);
    case "ls":
      return translateWith("tools.now.listing", { name: lastSegment(textOf(input, "path") || ".") });
    default:
      return toolName;
  }
}

/** One finished or running call of a sub-agent, in words for the panel's open row. */
export function agentChildToolText(name: unknown, input: unknown): string {
  const toolName = typeof name === "string" ? name : "";
  switch (toolName.toLowerCase()) {
    case "read_file":
    case "read":
      return translateWith("tools.child.read", { name: lastSegment(textOf(input, "file_path")) });
    case "edit_file":
    case "edit":
      return translateWith("tools.child.edit", { name: lastSegment(textOf(input, "file_path")) });
    case "write_file":
    case "write":
      return translateWith("tools.child.write", { name: lastSegment(textOf(input, "file_path")) });
    case "grep":
      return translateWith("tools.child.search", { pattern: textOf(input, "pattern").slice(0, 20) });
    case "glob":
      return translateWith("tools.child.find", { pattern: textOf(input, "pattern") });
    case "bash":
      return `$ ${firstText(input, "description", "command").slice(0, 40)}`;
    case "ls":
      return translateWith("tools.child.list", { name: textOf(input, "path") || "." });
    default:
      return toolName || translate("tools.child.unknown");
  }
}
