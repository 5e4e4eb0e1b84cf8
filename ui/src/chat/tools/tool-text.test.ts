import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ToolUseBlock } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import {
  agentCardTypeLabel,
  agentChildToolText,
  agentColour,
  agentCurrentToolText,
  commandOutput,
  diffLines,
  groupState,
  panelTypeLabel,
  shortPath,
  toolLabels,
  toolSummary,
} from "./tool-text";

// Most cases read the English words; "in Russian" below checks that each family of words follows
// the language.
beforeEach(() => useLanguageStore.getState().setLang("en"));
afterEach(() => useLanguageStore.getState().setLang("ru"));

describe("shortPath", () => {
  it.each([
    ["C:\\Users\\me\\project\\main.rs", ".../project/main.rs"],
    ["main.rs", "main.rs"],
    ["src/main.rs", "src/main.rs"],
    ["/etc/hosts", ".../etc/hosts"],
    ["a/b/c", ".../b/c"],
    ["", ""],
  ])("%j gives %j", (path, expected) => {
    expect(shortPath(path)).toBe(expected);
  });
});

describe("toolSummary", () => {
  const long = "x".repeat(100);
  it.each<[string, string, unknown, string, string | undefined]>([
    ["read of a Windows path", "Read_File", { file_path: "C:\\work\\app\\src\\lib.rs" }, "Read", ".../src/lib.rs"],
    ["read of a bare file name", "read", { path: "notes.md" }, "Read", "notes.md"],
    ["read prefers file_path over path", "read_file", { path: "a", file_path: "b" }, "Read", "b"],
    ["write", "write_file", { file_path: "/a/b/c.txt" }, "Write", ".../b/c.txt"],
    ["edit", "edit", { path: "x/y" }, "Edit", "x/y"],
    ["list without a path", "ls", {}, "List", "."],
    ["list of a deep folder", "list_directory", { path: "/srv/www/site" }, "List", ".../www/site"],
    ["glob shows its whole pattern", "glob_files", { pattern: long }, "Search", long],
    ["grep", "grep", { pattern: "TODO" }, "Search", "TODO"],
    ["bash without description", "bash", { command: long }, "Run", "x".repeat(60)],
    ["rag search cuts the query at 50", "codebase_search", { query: long }, "Search", "x".repeat(50)],
    ["task_get shows 8 characters of the id", "task_get", { task_id: "0123456789" }, "Get task", "01234567"],
    ["task_list has no detail", "task_list", { anything: "x" }, "List tasks", undefined],
    ["notebook", "NotebookEdit", { notebook_path: "/a/b/c.ipynb" }, "Edit notebook", ".../b/c.ipynb"],
    ["unknown tool with a short first text", "web_fetch", { url: "https://x.test", depth: 2 }, "Web Fetch", "https://x.test"],
    ["unknown tool skips long and non-text fields", "my_tool", { a: 5, b: long, c: "ok" }, "My Tool", "ok"],
    ["unknown tool cuts a 79-character text to 60", "do_it", { a: "y".repeat(79) }, "Do It", "y".repeat(60)],
    ["unknown tool without a usable field", "noop", { a: "" }, "Noop", undefined],
    ["unknown tool with input that is not an object", "odd_one", "just text", "Odd One", undefined],
    ["numbers are written out as text", "read", { file_path: 42 }, "Read", "42"],
    ["a field of the wrong shape counts as missing", "read", { file_path: { evil: true }, path: "ok.txt" }, "Read", "ok.txt"],
    ["a null input", "grep", null, "Search", ""],
  ])("%s", (_, name, input, bold, detail) => {
    const summary = toolSummary(name, input);
    expect(summary).toMatchObject({ bold });
    expect("detail" in summary ? summary.detail : undefined).toBe(detail);
  });

  it("puts an agent's description first and the command in muted ink after it", () => {
    expect(toolSummary("bash", { description: "List files", command: "ls -la" })).toEqual({
      bold: "List files",
      detail: "ls -la",
      detailTone: "muted",
    });
    expect(toolSummary("bash", { description: "", command: "ls" })).toMatchObject({ bold: "Run", detailTone: "accent" });
  });

  it.each([
    [{ seconds: 3 }, 3],
    [{ duration: "5" }, 5],
    [{ seconds: "soon", duration: 2 }, 2],
    [{}, 0],
  ])("sleep %j counts down from %d", (input, seconds) => {
    expect(toolSummary("sleep", input)).toEqual({ bold: "Wait", sleepSeconds: seconds });
  });

  it("takes overridden labels and keeps the others", () => {
    const labels = toolLabels({ read: "Lese" });
    expect(toolSummary("read", { path: "a" }, labels).bold).toBe("Lese");
    expect(toolSummary("write", { path: "a" }, labels).bold).toBe("Write");
  });
});

describe("result views", () => {
  it("keeps hunk headers, removals, additions and context of an edit, and drops other lines", () => {
    const result = ["@@ -1,2 +1,2 @@", "-old", "+new", " same", "Applied edit to file"].join("\n");
    expect(diffLines(result)).toEqual([
      { text: "@@ -1,2 +1,2 @@", tone: "context" },
      { text: "-old", tone: "remove" },
      { text: "+new", tone: "add" },
      { text: " same", tone: "context" },
    ]);
    expect(diffLines("no diff here")).toEqual([]);
  });

  it.each<[string, string, string[], number | null]>([
    ["a failing command", "$ make\noutput line\n\nexit code: 2", ["output line"], 2],
    ["a separator and any letter case", "--- stdout ---\nok\nEXIT CODE:0", ["ok"], 0],
    ["no exit code", "$ echo hi\nhi\n   \n", ["hi"], null],
    ["exit code with spaces", "done\nExit code:   127", ["done"], 127],
    // The command printed a line of the same form; the last one is the code of the command itself.
    ["an output that prints an exit code of its own", "exit code: 5\nnext\nexit code: 0", ["exit code: 5", "next"], 0],
    ["a mention inside a line, kept as output", "the exit code: 3 was expected", ["the exit code: 3 was expected"], 3],
  ])("command output of %s", (_, result, lines, exitCode) => {
    expect(commandOutput(result)).toEqual({ lines, exitCode });
  });
});

describe("groupState", () => {
  const call = (name: string, status: ToolUseBlock["status"], durationMs?: number): ToolUseBlock => ({
    type: "tool_use",
    toolUseId: `${name}-${Math.random()}`,
    name,
    input: {},
    status,
    startedAt: 1,
    durationMs,
  });

  it.each<[string, ToolUseBlock[], string, string, number | null]>([
    [
      "an edit among reads",
      [call("edit_file", "success", 10), call("read", "success", 5), call("read_file", "success")],
      "Editing files (3)",
      "success",
      15,
    ],
    [
      "commands, one still running",
      [call("bash", "success"), call("bash", "running"), call("grep", "success")],
      "Running commands (2/3)",
      "running",
      null,
    ],
    ["a command beside a read", [call("bash", "success"), call("read", "success")], "Exploring project (2)", "success", null],
    ["commands beside a list", [call("Bash", "success"), call("LS", "success")], "Exploring project (2)", "success", null],
    ["a failed write", [call("WRITE", "error", 1), call("grep", "success", 2)], "Editing files (2)", "error", 3],
    ["searches only", [call("glob", "success", 0), call("grep", "success", 0)], "Exploring project (2)", "success", null],
  ])("%s", (_, blocks, title, icon, totalMs) => {
    expect(groupState(blocks)).toEqual({ title, icon, totalMs });
  });

  it("treats a block without a name as an unknown tool", () => {
    const nameless = { ...call("x", "success"), name: undefined as unknown as string };
    expect(groupState([nameless, call("bash", "success")]).title).toBe("Running commands (2)");
  });
});

describe("agent words", () => {
  it.each([
    ["general-purpose", "Agent", "Agent"],
    ["explore", "Explore", "explore"],
    ["plan", "Plan", "plan"],
    ["reviewer", "reviewer", "reviewer"],
    ["", "Agent", ""],
    [undefined, "Agent", ""],
  ])("type %j reads %j on a card and %j in the panel", (type, card, panel) => {
    expect(agentCardTypeLabel(type)).toBe(card);
    expect(panelTypeLabel(type)).toBe(panel);
  });

  it("cycles through eight colours", () => {
    expect(agentColour(0)).toBe("#e8a84c");
    expect(agentColour(7)).toBe("#facc15");
    expect(agentColour(8)).toBe("#e8a84c");
  });

  const long = "0123456789".repeat(5);
  it.each<[string, unknown, string, string]>([
    ["read", { file_path: "C:\\src\\main.rs" }, "reading main.rs", "Read main.rs"],
    ["Read_File", { path: "/a/b.txt" }, "reading b.txt", "Read "],
    ["edit", { file_path: "/a/b.ts" }, "editing b.ts", "Edit b.ts"],
    ["write_file", { file_path: "/a/new.ts" }, "write_file", "Write new.ts"],
    ["grep", { pattern: long }, `searching "${long.slice(0, 20)}"`, `Search "${long.slice(0, 20)}"`],
    ["glob", { pattern: "**/*.ts" }, "finding **/*.ts", "Find **/*.ts"],
    ["bash", { description: long, command: "ls" }, long.slice(0, 30), `$ ${long.slice(0, 40)}`],
    ["bash", { command: "cargo test" }, "cargo test", "$ cargo test"],
    ["ls", { path: "/srv/www" }, "listing www", "List /srv/www"],
    ["ls", {}, "listing .", "List ."],
    ["web_fetch", { url: "x" }, "web_fetch", "web_fetch"],
    ["", {}, "", "unknown"],
    ["read", "not an object", "reading ", "Read "],
  ])("%s %j is %j now and %j in the list", (name, input, current, child) => {
    expect(agentCurrentToolText(name, input)).toBe(current);
    expect(agentChildToolText(name, input)).toBe(child);
  });
});

describe("in Russian", () => {
  const call = (name: string, status: ToolUseBlock["status"]): ToolUseBlock => ({
    type: "tool_use",
    toolUseId: name,
    name,
    input: {},
    status,
    startedAt: 1,
  });

  it.each<[string, () => string, string]>([
    ["a read's header", () => toolSummary("read_file", { file_path: "a/b/c.ts" }).bold, "Чтение"],
    ["an edit's header", () => toolSummary("edit", { file_path: "x.ts" }).bold, "Правка"],
    ["a wait's header", () => toolSummary("sleep", { seconds: 2 }).bold, "Ожидание"],
    ["a run's header", () => toolSummary("bash", { command: "ls" }).bold, "Запуск"],
    ["a folded run", () => groupState([call("bash", "success"), call("bash", "running")]).title, "Выполнение команд (1/2)"],
    ["an agent card", () => agentCardTypeLabel("general-purpose"), "Агент"],
    ["a running agent's tool", () => agentCurrentToolText("grep", { pattern: "todo" }), "ищет «todo»"],
    ["a finished child call", () => agentChildToolText("write", { file_path: "/a/new.ts" }), "Запись new.ts"],
    ["a call without a name", () => agentChildToolText(undefined, {}), "неизвестно"],
  ])("%s", (_, words, expected) => {
    useLanguageStore.getState().setLang("ru");
    expect(words()).toBe(expected);
  });
});
