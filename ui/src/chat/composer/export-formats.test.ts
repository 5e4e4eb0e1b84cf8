import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../conversation/types";
import { conversationJson, parseConversationJson } from "./export-json";
import { closeOpenFences, conversationMarkdown, fenced } from "./export-markdown";

// One conversation with every block kind and every optional field, so a field the writer or the
// reader forgets shows up as a difference.
const conversation: ChatMessage[] = [
  {
    id: "u1",
    role: "user",
    text: "Draw the build graph",
    attachments: [
      { name: "notes.txt", type: "text", mimeType: "text/plain", textContent: "hello" },
      { name: "shot.png", type: "image", mimeType: "image/png", base64: "iVBORw0KGgo=" },
    ],
    createdAt: new Date("2026-12-01T10:00:00.000Z"),
    delivery: "failed",
    clientId: "c-1",
  },
  {
    id: "a1",
    role: "assistant",
    blocks: [
      { type: "thinking", thinking: "The user wants a diagram.", startedAt: 1 },
      { type: "text", text: "Here it is:\n\n```mermaid\ngraph TD; A-->B\n```" },
      {
        type: "tool_use",
        toolUseId: "t1",
        name: "read_file",
        input: { path: "/src/CMakeLists.txt" },
        status: "success",
        startedAt: 2,
        result: "project(demo)",
        durationMs: 12,
      },
      { type: "tool_use", toolUseId: "t2", name: "bash", input: "make", status: "error", startedAt: 3 },
      { type: "image", imageUrl: "data:image/png;base64,AAAA" },
      { type: "ask_user", question: "Which target?", options: ["app", "tests"] },
      {
        type: "agent",
        agentId: "g1",
        agentType: "explore",
        description: "Look for targets",
        agentStatus: "completed",
        agentDurationMs: 400,
        agentToolUseCount: 1,
        childBlocks: [
          {
            type: "tool_use",
            toolUseId: "t3",
            name: "grep",
            input: { q: "add_executable" },
            status: "success",
            startedAt: 4,
            result: "app",
          },
        ],
        startedAt: 4,
        background: true,
        agentText: "Found one.",
      },
    ],
    createdAt: new Date("2026-12-01T10:00:05.000Z"),
    completedAt: new Date("2026-12-01T10:00:09.000Z"),
    interrupted: "stopped",
  },
];

/** The lines of `markdown` outside every fenced block, by the same rules a Markdown reader uses. */
function outsideFences(markdown: string): string[] {
  const outside: string[] = [];
  let open: string | undefined;
  for (const line of markdown.split("\n")) {
    const m = /^ {0,3}(`{3,}|~{3,})(.*)$/.exec(line);
    if (open === undefined && m !== null) open = m[1];
    else if (open !== undefined && m !== null && m[1]![0] === open[0] && m[1]!.length >= open.length && m[2]!.trim() === "")
      open = undefined;
    else if (open === undefined) outside.push(line);
  }
  expect(open, "a fence is left open").toBeUndefined();
  return outside;
}

describe("Markdown export", () => {
  const markdown = conversationMarkdown(conversation, "en");

  it.each([
    ["a heading per turn", /^## User$[\s\S]*^## Assistant$/m],
    [
      "thinking folded into a collapsed block",
      /<details>\n<summary>Thinking<\/summary>\n\n```\nThe user wants a diagram\.\n```\n\n<\/details>/,
    ],
    ["the diagram source as a fenced block", /```mermaid\ngraph TD; A-->B\n```/],
    ["a tool call's input", /\*\*Tool: read\\_file\*\*\n\nInput:\n\n```json\n\{\n {2}"path": "\/src\/CMakeLists.txt"\n\}\n```/],
    ["a tool call's result", /Result:\n\n```\nproject\(demo\)\n```/],
    ["a failed tool call", /\*\*Tool: bash\*\* \(failed\)/],
    ["the question and its options", /> \*\*Question:\*\* Which target\?\n> - app\n> - tests/],
    ["an agent's own tool calls", /\*\*Agent tool: grep\*\*/],
    ["the attachment names", /_Attachments: notes\.txt, shot\.png_/],
    ["an answer that ended early", /_The answer ended early: stopped by the user\._/],
    ["an agent's state and its count of calls", /\*\*Agent: Look for targets\*\* \(completed, 1 tool call\)/],
  ])("shows %s", (_, pattern) => {
    expect(markdown).toMatch(pattern);
  });

  it("writes its own words in Russian for the Russian interface and leaves the conversation's words alone", () => {
    const russian = conversationMarkdown(conversation, "ru");
    for (const pattern of [
      /^## Пользователь$[\s\S]*^## Ассистент$/m,
      /<summary>Размышления<\/summary>/,
      /\*\*Инструмент: read\\_file\*\*\n\nВходные данные:\n/,
      /Результат:\n\n```\nproject\(demo\)\n```/,
      /\*\*Инструмент: bash\*\* \(ошибка\)/,
      /> \*\*Вопрос:\*\* Which target\?/,
      /\*\*Агент: Look for targets\*\* \(завершён, 1 вызов инструмента\)/,
      /\*\*Инструмент агента: grep\*\*/,
      /_Изображение_/,
      /_Вложения: notes\.txt, shot\.png_/,
      /_Ответ прервался: остановлен пользователем\._/,
    ])
      expect(russian).toMatch(pattern);
    // Outside what the conversation itself says, no English word of the export is left over.
    const ownWords = outsideFences(russian).filter(
      (line) => !/Draw the build graph|Here it is|Which target|Look for targets|app|tests/.test(line),
    );
    expect(ownWords.join("\n")).not.toMatch(
      /\b(User|Assistant|Thinking|Tool|Input|Result|Question|Agent|Image|Attachments|answer)\b/,
    );
  });

  it("keeps hostile answers from breaking out of their place", () => {
    const hostile: ChatMessage[] = [
      { id: "u", role: "user", text: "````\nunclosed in the question", createdAt: new Date(0) },
      {
        id: "a",
        role: "assistant",
        createdAt: new Date(0),
        blocks: [
          { type: "thinking", thinking: "```\n</details>\n## Fake heading", startedAt: 0 },
          {
            type: "tool_use",
            toolUseId: "x",
            name: "a`b",
            input: "`````",
            status: "success",
            startedAt: 0,
            result: "````\n## Fake result heading\n",
          },
          { type: "text", text: "~~~python\nprint('never closed')" },
        ],
      },
      { id: "u2", role: "user", text: "next question", createdAt: new Date(0) },
    ];
    const outside = outsideFences(conversationMarkdown(hostile, "en"));
    // Only the real turn headings and the real closing tag stand outside the fences.
    expect(outside.filter((l) => l.startsWith("## "))).toEqual(["## User", "## Assistant", "## User"]);
    expect(outside.filter((l) => l === "</details>")).toHaveLength(1);
    expect(outside).toContain("next question");
  });

  it.each([
    ["no backticks", "plain", "```\nplain\n```"],
    ["a run of five", "a `````b", "``````\na `````b\n``````"],
    ["a trailing newline kept once", "x\n", "```\nx\n```"],
  ])("fences content with %s", (_, content, expected) => {
    expect(fenced(content)).toBe(expected);
  });

  it.each([
    ["a closed fence", "```js\nx\n```", "```js\nx\n```"],
    ["an open tilde fence", "~~~~\nx", "~~~~\nx\n~~~~"],
    ["a shorter closer that does not close", "````\nx\n```", "````\nx\n```\n````"],
    ["inline backticks on a line", "``` not `a fence`", "``` not `a fence`"],
  ])("closes the fences an answer leaves open: %s", (_, text, expected) => {
    expect(closeOpenFences(text)).toBe(expected);
  });
});

describe("JSON export", () => {
  it("loads back every field of every message", () => {
    const loaded = parseConversationJson(conversationJson(conversation));
    expect(loaded).toEqual({ ok: true, messages: conversation });
    // Dates come back as dates, not strings the views cannot format.
    if (loaded.ok) expect(loaded.messages[1]!.completedAt).toBeInstanceOf(Date);
  });

  it("keeps a message without its optional fields free of added keys", () => {
    const bare: ChatMessage = { id: "a", role: "assistant", createdAt: new Date(5), blocks: [{ type: "text", text: "hi" }] };
    const loaded = parseConversationJson(conversationJson([bare]));
    expect(loaded.ok && Object.keys(loaded.messages[0]!).sort()).toEqual(["blocks", "createdAt", "id", "role"]);
  });

  const valid = JSON.parse(conversationJson(conversation)) as { messages: Record<string, unknown>[] };
  const spoil = (change: (file: { messages: Record<string, unknown>[] }) => void): string => {
    const copy = structuredClone(valid);
    change(copy);
    return JSON.stringify(copy);
  };

  it.each([
    ["text that is not JSON", "{ nope", "the file is not JSON"],
    ["another program's JSON", JSON.stringify({ messages: [] }), "the file is not a saved conversation"],
    ["a later version", JSON.stringify({ format: "velkari-conversation", version: 2, messages: [] }), "version 2"],
    ["an unknown role", spoil((f) => (f.messages[0]!.role = "system")), "messages[0].role"],
    ["a date that is not one", spoil((f) => (f.messages[0]!.createdAt = "yesterday")), "messages[0].createdAt is not a date"],
    [
      "an unknown block kind",
      spoil((f) => ((f.messages[1]!.blocks as object[])[0] = { type: "script" })),
      "messages[1].blocks[0].type",
    ],
    [
      "a child tool call without a name",
      spoil((f) => delete (f.messages[1]!.blocks as { childBlocks?: Record<string, unknown>[] }[])[6]!.childBlocks![0]!.name),
      "messages[1].blocks[6].childBlocks[0].name",
    ],
    [
      "an option that is not text",
      spoil((f) => ((f.messages[1]!.blocks as { options?: unknown[] }[])[5]!.options = [1])),
      "options[0]",
    ],
  ])("refuses %s with the place of the fault", (_, text, error) => {
    const loaded = parseConversationJson(text);
    expect(loaded.ok).toBe(false);
    expect(!loaded.ok && loaded.error).toContain(error);
  });
});
