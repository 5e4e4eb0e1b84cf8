import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../conversation/types";
import { exportToFile, type SaveHost } from "./export-file";
import { parseConversationJson } from "./export-json";

const messages: ChatMessage[] = [
  { id: "u", role: "user", text: "Hi", createdAt: new Date("2026-01-01T00:00:00Z") },
  { id: "a", role: "assistant", blocks: [{ type: "text", text: "Hello" }], createdAt: new Date("2026-01-01T00:00:01Z") },
];

/** A host whose dialog answers `chosen` and whose disk is a map, failing writes when told to. */
function fakeHost(chosen: string | null, fail?: string) {
  const asked: unknown[] = [];
  const files = new Map<string, string>();
  const host: SaveHost = {
    saveDialog: async (options) => {
      asked.push(options);
      return chosen;
    },
    writeTextFile: async (path, text) => {
      if (fail !== undefined) throw new Error(fail);
      files.set(path, text);
      return { size: text.length };
    },
  };
  return { host, asked, files };
}

describe("saving the conversation to a file", () => {
  it.each([
    ["markdown", "/home/u/chat.md", "markdown"],
    ["markdown", "/home/u/chat.JSON", "json"],
    ["json", "/home/u/chat.json", "json"],
    ["json", "/home/u/chat.txt", "markdown"],
  ] as const)("offered as %s, saved to %s, writes %s", async (offered, path, written) => {
    const { host, asked, files } = fakeHost(path);
    const outcome = await exportToFile(messages, offered, host, { lang: "en" });
    expect(outcome).toEqual({ kind: "saved", path, format: written });
    expect(asked).toEqual([{ defaultName: offered === "json" ? "conversation.json" : "conversation.md" }]);
    const text = files.get(path)!;
    if (written === "json") expect(parseConversationJson(text)).toEqual({ ok: true, messages });
    else expect(text).toBe("## User\n\nHi\n\n## Assistant\n\nHello\n");
  });

  it("writes nothing when the user cancels or there is nothing to save", async () => {
    const cancelled = fakeHost(null);
    expect(await exportToFile(messages, "markdown", cancelled.host, { lang: "en" })).toEqual({ kind: "cancelled" });
    expect(cancelled.files.size).toBe(0);
    const empty = fakeHost("/x.md");
    expect(await exportToFile([], "markdown", empty.host, { lang: "en" })).toEqual({ kind: "empty" });
    expect(empty.asked).toEqual([]);
  });

  it("hands on the host's refusal as it was said", async () => {
    const error = "Failed to write /x.md: only the file just chosen in the save dialog can be written";
    const { host } = fakeHost("/x.md", error);
    expect(await exportToFile(messages, "markdown", host, { lang: "en" })).toEqual({ kind: "failed", error });
  });
});
