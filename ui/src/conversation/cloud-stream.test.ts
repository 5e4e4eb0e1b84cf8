import { describe, expect, it, vi } from "vitest";
import { buildCloudHistory, streamCloudMessages, SYSTEM_PROMPT, type CloudStreamEvent } from "./cloud-stream";
import type { ChatMessage } from "./types";

const at = new Date(0);

function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const chunk of chunks) controller.enqueue(chunk);
      controller.close();
    },
  });
}

function fakeFetch(response: Response) {
  return vi.fn(async (_url: string | URL | Request, _init?: RequestInit) => response);
}

async function run(response: Response, thinking?: boolean) {
  const fetch = fakeFetch(response);
  const events: CloudStreamEvent[] = [];
  await streamCloudMessages(
    "tok",
    [{ role: "user", content: "hi" }],
    "model-x",
    (e) => events.push(e),
    new AbortController().signal,
    thinking,
    {
      fetch,
      origin: "http://svc.test",
    },
  );
  return { fetch, events };
}

describe("the cloud request", () => {
  it("posts the fields in order with the token as x-api-key, and thinking only when on", async () => {
    const off = await run(new Response("data: [DONE]\n"));
    const [url, init] = off.fetch.mock.calls[0];
    expect(url).toBe("http://svc.test/v1/cloud/messages");
    expect(init?.method).toBe("POST");
    expect(init?.headers).toEqual({ "Content-Type": "application/json", "x-api-key": "tok" });
    const body = JSON.parse(init?.body as string);
    expect(Object.keys(body)).toEqual(["model", "max_tokens", "system", "messages", "include_mcp"]);
    expect(body).toMatchObject({ model: "model-x", max_tokens: 8192, system: SYSTEM_PROMPT, include_mcp: true });

    const on = await run(new Response(""), true);
    const withThinking = JSON.parse(on.fetch.mock.calls[0][1]?.body as string);
    expect(Object.keys(withThinking).at(-1)).toBe("thinking");
    expect(withThinking.thinking).toEqual({ type: "enabled", budget_tokens: 4096 });
  });

  it("the system prompt has sixteen lines, an empty eighth line and no final line feed", () => {
    const lines = SYSTEM_PROMPT.split("\n");
    expect(lines).toHaveLength(16);
    expect(lines[7]).toBe("");
    expect(SYSTEM_PROMPT.endsWith("\n")).toBe(false);
    expect([0, 3, 5, 6, 11].map((i) => lines[i].includes("\u2014"))).toEqual([true, true, true, true, true]);
  });

  it("reports a failed answer as one error event with its status and text, without message_stop", async () => {
    const { events } = await run(new Response("slow down", { status: 429 }));
    expect(events).toEqual([{ type: "error", error: "HTTP 429: slow down" }]);
  });

  it("decodes a character split across chunks", async () => {
    const bytes = new TextEncoder().encode(
      'data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Привет"}}\n',
    );
    const cut = bytes.indexOf(0xd0, 60) + 1;
    const { events } = await run(new Response(bodyOf([bytes.slice(0, cut), bytes.slice(cut)])));
    // The body ends without the service's own "message_stop", so the one that ends it is marked.
    expect(events).toEqual([
      { type: "text_delta", text: "Привет" },
      { type: "message_stop", unfinished: true },
    ]);
  });

  it("fails when the body cannot be read", async () => {
    const broken = new ReadableStream({
      start(controller) {
        controller.error(new TypeError("network reset"));
      },
    });
    await expect(run(new Response(broken))).rejects.toThrow("network reset");
  });
});

describe("the history sent with each turn", () => {
  const user = (text: string | undefined, attachments?: ChatMessage["attachments"]): ChatMessage => ({
    id: "u",
    role: "user",
    text,
    attachments,
    createdAt: at,
  });
  const assistant = (blocks: ChatMessage["blocks"]): ChatMessage => ({ id: "a", role: "assistant", blocks, createdAt: at });

  it.each<[string, ChatMessage[], { role: string; content: string }[]]>([
    [
      "a text file follows the text under its header; images and other files are not sent",
      [
        user("Look", [
          { name: "notes.md", type: "text", mimeType: "text/markdown", textContent: "# Notes" },
          { name: "pic.png", type: "image", mimeType: "image/png", base64: "AAAA" },
          { name: "empty.txt", type: "text", mimeType: "text/plain", textContent: "" },
          { name: "a.bin", type: "other", mimeType: "application/octet-stream" },
        ]),
      ],
      [{ role: "user", content: "Look\n\n[File: notes.md]\n# Notes" }],
    ],
    [
      "assistant text blocks are joined without separators",
      [
        assistant([
          { type: "text", text: "a" },
          { type: "thinking", thinking: "t", startedAt: 1 },
          { type: "text", text: "b" },
        ]),
      ],
      [{ role: "assistant", content: "ab" }],
    ],
    [
      "an assistant message with only tools or images is sent as ...",
      [
        assistant([
          { type: "tool_use", toolUseId: "t", name: "n", input: {}, status: "success", startedAt: 1 },
          { type: "image", imageUrl: "u" },
        ]),
      ],
      [{ role: "assistant", content: "..." }],
    ],
    ["a user message without text sends empty content", [user(undefined)], [{ role: "user", content: "" }]],
  ])("%s", (_name, messages, expected) => {
    expect(buildCloudHistory(messages)).toEqual(expected);
  });
});
