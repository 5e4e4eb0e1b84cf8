import { describe, expect, it, vi } from "vitest";
import { MAX_ATTACHMENT_BYTES, useConversationStore } from "../../conversation/conversation-store";
import { classifyAttachment, fileNameOf } from "./classify";
import { createDropGate } from "./drop-target";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { chosenPaths, takeBatch } from "./host-files";
import { attachmentsFromPaste, bytesToBase64, pastedImageName } from "./paste";

describe("classifyAttachment", () => {
  it.each([
    ["shot.PNG", "picked", "image", "image/png"],
    ["a.gif", "dropped", "image", "image/gif"],
    ["a.webp", "picked", "image", "image/webp"],
    ["photo.JPEG", "dropped", "image", "image/jpeg"],
    ["scan.bmp", "picked", "image", "image/bmp"],
    ["logo.svg", "picked", "text", "image/svg+xml"],
    ["notes.md", "dropped", "text", "text/plain"],
    ["archive.tar.log", "picked", "text", "text/plain"],
    ["run.sh", "picked", "text", "text/plain"],
    ["run.sh", "dropped", "other", "application/octet-stream"],
    [".env", "picked", "text", "text/plain"],
    ["settings.INI", "dropped", "other", "application/octet-stream"],
    ["Makefile", "picked", "other", "application/octet-stream"],
    ["txt", "picked", "text", "text/plain"],
    ["report.pdf", "picked", "other", "application/octet-stream"],
  ] as const)("%s %s → %s %s", (name, arrival, type, mimeType) => {
    expect(classifyAttachment(name, arrival)).toEqual({ type, mimeType });
  });

  it.each([
    ["C:\\Users\\me\\shot.png", "shot.png"],
    ["/home/me/notes.md", "notes.md"],
    ["/home/me/dir/", "file"],
    ["", "file"],
  ])("names %j %j", (path, name) => expect(fileNameOf(path)).toBe(name));
});

describe("chosenPaths", () => {
  it.each([
    [null, []],
    ["/a.txt", ["/a.txt"]],
    [
      ["/a", "/b"],
      ["/a", "/b"],
    ],
    [[], []],
    [["/a", 3, ""], ["/a"]],
  ])("%j → %j", (answer, paths) => expect(chosenPaths(answer)).toEqual(paths));
});

describe("drop gate", () => {
  it.each([
    ["300 ms apart", [0, 300], [true, false]],
    ["500 ms apart", [0, 500], [true, true]],
    ["measured from the last drop taken", [0, 400, 600, 900], [true, false, true, false]],
  ])("%s", (_name, times, taken) => {
    let now = 0;
    const accept = createDropGate(() => now);
    expect(times.map((t) => ((now = t), accept()))).toEqual(taken);
  });
});

describe("paste", () => {
  it.each([
    ["image/png", "paste-42.png"],
    ["image/jpeg", "paste-42.jpeg"],
    ["image/svg+xml; charset=x", "paste-42.svg+xml"],
    ["image", "paste-42.png"],
  ])("names %s %s", (type, name) => expect(pastedImageName(type, 42)).toBe(name));

  it("takes the images of a paste and leaves its text to the text area", async () => {
    const image = new File([new Uint8Array([137, 80, 78, 71])], "image.png", { type: "image/png" });
    const items = [
      { kind: "string", type: "text/plain", getAsFile: () => null },
      { kind: "file", type: "image/png", getAsFile: () => image },
      { kind: "file", type: "application/pdf", getAsFile: () => new File(["%PDF"], "a.pdf") },
    ];
    const preventDefault = vi.fn();
    const event = {
      clipboardData: { items: Object.assign(items, { length: items.length }) as unknown as DataTransferItemList },
      preventDefault,
    };
    const attachments = await attachmentsFromPaste(event, () => 7);
    expect(attachments).toEqual([
      { name: "paste-7.png", type: "image", mimeType: "image/png", base64: "iVBORw==", path: "", size: 4 },
    ]);
    expect(preventDefault).not.toHaveBeenCalled();
  });

  it("does not encode an image over the size limit, and names it when the paste is taken", async () => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ pendingAttachments: [], error: null, errorKind: null });
    const huge = new File([], "big.png", { type: "image/png" });
    Object.defineProperty(huge, "size", { value: MAX_ATTACHMENT_BYTES + 1 });
    const arrayBuffer = vi.spyOn(huge, "arrayBuffer");
    const items = [{ kind: "file", type: "image/png", getAsFile: () => huge }];
    const event = { clipboardData: { items: Object.assign(items, { length: 1 }) as unknown as DataTransferItemList } };
    const [read] = await attachmentsFromPaste(event, () => 9);
    expect(read).toMatchObject({ name: "paste-9.png", refusal: { reason: "tooLarge" } });
    expect(arrayBuffer).not.toHaveBeenCalled();
    takeBatch([read]);
    expect(useConversationStore.getState()).toMatchObject({
      pendingAttachments: [],
      error: "paste-9.png was not attached: it is larger than 20 MB.",
    });
    useLanguageStore.getState().setLang("ru");
  });

  it("encodes large images without overflowing the stack", () => {
    const bytes = new Uint8Array(300_000).fill(65);
    expect(atob(bytesToBase64(bytes))).toHaveLength(300_000);
  });
});
