import { describe, expect, it } from "vitest";
import { CloudEventReader, mapServiceEvent, type CloudStreamEvent } from "./line-reader";

function read(chunks: string[]): CloudStreamEvent[] {
  const events: CloudStreamEvent[] = [];
  const reader = new CloudEventReader((e) => events.push(e));
  for (const chunk of chunks) reader.push(chunk);
  reader.end();
  return events;
}

const data = (event: unknown) => `data: ${JSON.stringify(event)}\n`;
const textDelta = (text: string) => data({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
const stop = { type: "message_stop" };

describe("reading the event stream", () => {
  it.each<[string, string[], CloudStreamEvent[]]>([
    [
      "a JSON event split across chunks is read once, whole",
      ['data: {"type":"content_block_delta","delta":{"type":"text_', 'delta","text":"Hi"}}\n'],
      [{ type: "text_delta", text: "Hi" }, stop] as CloudStreamEvent[],
    ],
    [
      "a line ending in CR LF",
      [textDelta("a").replace("\n", "\r\n")],
      [{ type: "text_delta", text: "a" }, stop] as CloudStreamEvent[],
    ],
    [
      "event-name, comment and blank lines are skipped",
      [
        "event: content_block_delta\n",
        ": keep-alive\n",
        "\n",
        textDelta("x"),
        "data:" + JSON.stringify({ type: "message_start" }) + "\n",
      ],
      [{ type: "text_delta", text: "x" }, stop] as CloudStreamEvent[],
    ],
    [
      "[DONE] and empty data lines are skipped",
      ["data: [DONE]\n", "data:   \n", textDelta("y")],
      [{ type: "text_delta", text: "y" }, stop] as CloudStreamEvent[],
    ],
    [
      "only the first of two message_stop events is handed on",
      [data({ type: "message_start" }), data(stop), textDelta("late"), data(stop)],
      [{ type: "message_start" }, stop, { type: "text_delta", text: "late" }] as CloudStreamEvent[],
    ],
    [
      "a stream without message_stop still ends with one",
      [textDelta("z")],
      [{ type: "text_delta", text: "z" }, stop] as CloudStreamEvent[],
    ],
    [
      "a line that is not JSON is skipped",
      ["data: {not json\n", textDelta("ok")],
      [{ type: "text_delta", text: "ok" }, stop] as CloudStreamEvent[],
    ],
    [
      "a last line without a line feed is not read",
      [textDelta("a"), textDelta("b").trimEnd()],
      [{ type: "text_delta", text: "a" }, stop] as CloudStreamEvent[],
    ],
    [
      "several events in one chunk",
      [textDelta("a") + textDelta("b") + textDelta("c")],
      [
        { type: "text_delta", text: "a" },
        { type: "text_delta", text: "b" },
        { type: "text_delta", text: "c" },
        stop,
      ] as CloudStreamEvent[],
    ],
  ])("%s", (_name, chunks, expected) => {
    expect(read(chunks)).toEqual(expected);
  });
});

describe("mapping service events", () => {
  it.each<[string, unknown, CloudStreamEvent | null]>([
    [
      "thinking",
      { type: "content_block_delta", delta: { type: "thinking_delta", thinking: "hm" } },
      { type: "thinking_delta", text: "hm" },
    ],
    ["a delta of another type", { type: "content_block_delta", delta: { type: "input_json_delta", partial_json: "{" } }, null],
    [
      "a tool block start",
      { type: "content_block_start", content_block: { type: "tool_use", id: "tu1", name: "web_search", input: { q: "x" } } },
      { type: "tool_use_start", toolUseId: "tu1", toolName: "web_search", toolInput: { q: "x" } },
    ],
    ["a text block start", { type: "content_block_start", content_block: { type: "text", text: "" } }, null],
    [
      "a tool result",
      { type: "tool_result", tool_use_id: "tu1", result: "found", is_error: true },
      { type: "tool_result", toolUseId: "tu1", toolResult: "found", toolIsError: true },
    ],
    [
      "an image",
      { type: "sandbox_image", image: "data:image/png;base64,AA" },
      { type: "sandbox_image", image: "data:image/png;base64,AA" },
    ],
    [
      "a question",
      { type: "ask_user", question: "Which?", options: ["a", "b"] },
      { type: "ask_user", question: "Which?", options: ["a", "b"] },
    ],
    [
      "an error with a message",
      { type: "error", error: { type: "overloaded_error", message: "Overloaded" } },
      { type: "error", error: "Overloaded" },
    ],
    ["an error without a message", { type: "error" }, { type: "error", error: "unknown error" }],
    ["an unknown event", { type: "ping" }, null],
    ["a text piece that is a number", { type: "content_block_delta", delta: { type: "text_delta", text: 42 } }, null],
    ["thinking without its text", { type: "content_block_delta", delta: { type: "thinking_delta" } }, null],
    ["a tool start without an id", { type: "content_block_start", content_block: { type: "tool_use", name: "x" } }, null],
    ["a question without text, and options that are not texts", { type: "ask_user", question: 7, options: [1] }, null],
    [
      "options of mixed types keep their texts",
      { type: "ask_user", question: "Q", options: ["a", 2, null] },
      { type: "ask_user", question: "Q", options: ["a"] },
    ],
  ])("%s", (_name, event, expected) => {
    const events = read([data(event)]);
    expect(events.slice(0, -1)).toEqual(expected ? [expected] : []);
  });
});

describe("text and thinking lines in the service's own layout", () => {
  // Such lines take a shortcut; each must give exactly what a full parse and mapping gives.
  it.each([
    ['{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"plain"}}'],
    ['{"type":"content_block_delta","index":12,"delta":{"type":"text_delta","text":"q\\"uote\\\\ \\u00e9 \\n"}}'],
    ['{"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}}'],
    ['{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","extra":"b"}}'],
    ['{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":7}}'],
    ['{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"},"x":{"y":"z"}}'],
    ['{"type":"content_block_delta","index":0,"wrap":{"delta":{"type":"text_delta","text":"a"}}}'],
    ['{"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"a"}}'],
    ['{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\\"}}'],
    ['{"delta":{"type":"text_delta","text":"reordered"},"type":"content_block_delta","index":0}'],
  ])("%s", (line) => {
    let expected: CloudStreamEvent | null;
    try {
      expected = mapServiceEvent(JSON.parse(line));
    } catch {
      expected = null;
    }
    expect(read([`data: ${line}\n`]).slice(0, -1)).toEqual(expected ? [expected] : []);
  });
});
