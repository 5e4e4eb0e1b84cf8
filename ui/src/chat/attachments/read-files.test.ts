// Reading the chosen and dropped files through the host, the limits on how many and how much,
// and how the files the host would not read are told to the user.
import { describe, expect, it, vi } from "vitest";
import { MAX_ATTACHMENT_BYTES, useConversationStore } from "../../conversation/conversation-store";
import type { Attachment } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { takeBatch } from "./host-files";
import { bytesToBase64 } from "./paste";
import { hostRefusal, readAttachments, type FileReader, type ReadAttachment } from "./read-files";

/** A host stand-in over a table of files; a missing path fails like the real host. */
function fakeReader(files: Record<string, string | Uint8Array>) {
  const calls: string[] = [];
  const reader: FileReader = {
    base64: async (path) => {
      calls.push(`base64 ${path}`);
      const content = files[path];
      if (content === undefined) throw `Failed to read ${path}: No such file or directory`;
      const bytes = typeof content === "string" ? new TextEncoder().encode(content) : content;
      return { base64: bytesToBase64(bytes), text: null, size: bytes.length };
    },
    text: async (path) => {
      calls.push(`text ${path}`);
      const content = files[path];
      if (typeof content !== "string") throw `Failed to read ${path}: stream did not contain valid UTF-8`;
      return { base64: null, text: content, size: content.length };
    },
  };
  return { reader, calls };
}

describe("readAttachments", () => {
  const files = {
    "/d/a.png": new Uint8Array([1, 2, 3]),
    "/d/b.md": "# hi",
    "/d/run.sh": "echo",
    "/d/x.bin": "zz",
    "/d/bad.txt": new Uint8Array([0xff]),
  };

  it("reads picked files in order with the command their kind needs, marking failures with the host's reason", async () => {
    const { reader, calls } = fakeReader(files);
    const log = vi.fn();
    const read = await readAttachments(["/d/a.png", "/d/b.md", "/d/run.sh", "/d/x.bin", "/d/bad.txt"], "picked", [], reader, log);
    expect(calls).toEqual(["base64 /d/a.png", "text /d/b.md", "text /d/run.sh", "base64 /d/x.bin", "text /d/bad.txt"]);
    expect(read.map(({ name, type, base64, textContent, refusal }) => [name, type, base64, textContent, refusal])).toEqual([
      ["a.png", "image", "AQID", undefined, undefined],
      ["b.md", "text", undefined, "# hi", undefined],
      ["run.sh", "text", undefined, "echo", undefined],
      ["x.bin", "other", "eno=", undefined, undefined],
      [
        "bad.txt",
        "text",
        undefined,
        undefined,
        { name: "bad.txt", reason: "unreadable", detail: "Failed to read /d/bad.txt: stream did not contain valid UTF-8" },
      ],
    ]);
    expect(log).toHaveBeenCalledWith("Failed to read /d/bad.txt", expect.anything());
  });

  it("reads a dropped file of unknown kind too, so that its size is known, and marks a dropped file that fails", async () => {
    const { reader, calls } = fakeReader(files);
    const log = vi.fn();
    const read = await readAttachments(["/d/run.sh", "/d/x.bin", "/d/bad.txt", "/d/a.png"], "dropped", [], reader, log);
    expect(calls).toEqual(["base64 /d/run.sh", "base64 /d/x.bin", "text /d/bad.txt", "base64 /d/a.png"]);
    expect(read.map(({ type, base64, textContent, refusal }) => [type, base64 ?? textContent ?? null, refusal?.reason])).toEqual([
      ["other", "ZWNobw==", undefined],
      ["other", "eno=", undefined],
      ["text", null, "unreadable"],
      ["image", "AQID", undefined],
    ]);
    expect(log).toHaveBeenCalledWith("Drop read error:", expect.anything());
  });

  const waiting = (n: number, textLength = 1): Attachment[] =>
    Array.from({ length: n }, (_, i) => ({
      name: `w${i}.txt`,
      type: "text",
      mimeType: "text/plain",
      textContent: "x".repeat(textLength),
    }));

  it.each([
    ["10 waiting + 1", 10, 1, 0],
    ["8 waiting + 3", 8, 3, 2],
    ["9 waiting + 1 fits", 9, 1, 1],
  ])(
    "count limit, %s: reads only the %i files that have room, and refuses the rest unread",
    async (_name, pending, count, reads) => {
      const { reader, calls } = fakeReader({ "/d/b.md": "# hi" });
      const paths = Array.from({ length: count }, () => "/d/b.md");
      const read = await readAttachments(paths, "picked", waiting(pending), reader);
      expect(calls).toHaveLength(reads);
      expect(read.map((a) => a.refusal?.reason ?? "taken")).toEqual([
        ...Array<string>(reads).fill("taken"),
        ...Array<string>(count - reads).fill("count"),
      ]);
    },
  );

  it("leaves out a file the ones before it push over 20 MB, and still takes a smaller one after it", async () => {
    const half = "y".repeat(MAX_ATTACHMENT_BYTES / 2);
    const files = { "/d/1.txt": half, "/d/2.txt": `${half}!`, "/d/3.txt": half, "/d/4.txt": "q" };
    const { reader } = fakeReader(files);
    const read = await readAttachments(["/d/1.txt", "/d/2.txt", "/d/3.txt", "/d/4.txt"], "picked", [], reader);
    // Exactly 20 MB is allowed: the first and third files together fill it, and the fourth, one
    // byte, no longer fits.
    expect(read.map((a) => [a.name, a.refusal?.reason ?? "taken", a.textContent?.length ?? 0])).toEqual([
      ["1.txt", "taken", half.length],
      ["2.txt", "total", 0],
      ["3.txt", "taken", half.length],
      ["4.txt", "total", 0],
    ]);
  });

  it("gives a file the host would not read no room, so that the next file still fits beside nine", async () => {
    const { reader } = fakeReader({ "/d/b.md": "# hi" });
    const read = await readAttachments(["/d/gone.txt", "/d/b.md"], "dropped", waiting(9), reader, () => {});
    expect(read.map((a) => a.refusal?.reason ?? "taken")).toEqual(["unreadable", "taken"]);
  });
});

describe("files the host would not read", () => {
  const ok = (name: string): ReadAttachment => ({
    name,
    type: "text",
    mimeType: "text/plain",
    textContent: "fine",
    path: `/d/${name}`,
    size: 4,
  });
  const failed = (name: string, failure: string): ReadAttachment => ({
    name,
    type: "text",
    mimeType: "text/plain",
    path: `/d/${name}`,
    size: 0,
    refusal: hostRefusal(name, failure),
  });
  const reset = (lang: "ru" | "en") => {
    useLanguageStore.getState().setLang(lang);
    useConversationStore.setState({ pendingAttachments: [], error: null, errorKind: null });
  };

  it.each([
    [
      "en",
      "Failed to read /d/id_ed25519: only files chosen in the open dialog or dropped on the window can be read",
      "id_ed25519 was not attached: only files chosen in the file dialog or dropped on the window can be read.",
    ],
    [
      "ru",
      "Failed to read /d/id_ed25519: only files chosen in the open dialog or dropped on the window can be read",
      "Файл «id_ed25519» не прикреплён: читать можно только файлы, выбранные в окне выбора или перетащенные в окно.",
    ],
    [
      "en",
      "Failed to read /d/id_ed25519: the file is 25.0 MB, larger than the 20 MB limit for attachments",
      "id_ed25519 was not attached: it is larger than 20 MB.",
    ],
    [
      "ru",
      "Failed to read /d/id_ed25519: the file is 25.0 MB, larger than the 20 MB limit for attachments",
      "Файл «id_ed25519» не прикреплён: он больше 20 МБ.",
    ],
    [
      "en",
      "Failed to read /d/id_ed25519: Permission denied",
      "id_ed25519 was not attached: Failed to read /d/id_ed25519: Permission denied",
    ],
  ] as const)("in %s, %s is told as %s and the file is left out", (lang, failure, notice) => {
    reset(lang);
    takeBatch([ok("a.txt"), failed("id_ed25519", failure)]);
    const state = useConversationStore.getState();
    expect(state.pendingAttachments.map((a) => a.name)).toEqual(["a.txt"]);
    expect(state).toMatchObject({ error: notice, errorKind: "validation" });
    reset("ru");
  });

  it("names the host's refusals and the store's in one notice, and keeps what fits", () => {
    reset("en");
    useConversationStore.setState({ pendingAttachments: Array.from({ length: 9 }, (_, i) => ok(`w${i}.txt`)) });
    takeBatch([failed("one.txt", "Failed to read /d/one.txt: gone"), ok("a.txt"), ok("b.txt"), failed("two.txt", "x")]);
    expect(useConversationStore.getState()).toMatchObject({
      error: "one.txt was not attached: Failed to read /d/one.txt: gone Also not attached: two.txt, b.txt.",
      errorKind: "validation",
    });
    expect(
      useConversationStore
        .getState()
        .pendingAttachments.map((a) => a.name)
        .slice(-1),
    ).toEqual(["a.txt"]);

    reset("ru");
    takeBatch([ok("a.txt"), ok("b.txt")]);
    expect(useConversationStore.getState()).toMatchObject({ error: null, errorKind: null });
  });
});
