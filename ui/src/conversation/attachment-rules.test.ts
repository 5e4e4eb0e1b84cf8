import { afterEach, describe, expect, it } from "vitest";
import { useLanguageStore, type Lang } from "../shared/i18n/i18n";
import { admitAttachments, MAX_ATTACHMENT_BYTES, refusalNotice, type AttachmentRefusal } from "./attachment-rules";
import type { Attachment } from "./types";

const text = (name: string, length = 1): Attachment => ({
  name,
  type: "text",
  mimeType: "text/plain",
  textContent: "x".repeat(length),
});
const files = (prefix: string, n: number, length = 1) => Array.from({ length: n }, (_, i) => text(`${prefix}${i}.txt`, length));
// 27962028 Base64 characters decode to 20971521 bytes: one over the limit on its own.
const hugeImage: Attachment = { name: "huge.png", type: "image", mimeType: "image/png", base64: "A".repeat(27962028) };
const half = MAX_ATTACHMENT_BYTES / 2;

afterEach(() => useLanguageStore.getState().setLang("ru"));

describe("which files of a batch are taken", () => {
  it.each<[string, Attachment[], Attachment[], string[], AttachmentRefusal[]]>([
    ["8 waiting take two of three", files("w", 8), files("n", 3), ["n0.txt", "n1.txt"], [{ name: "n2.txt", reason: "count" }]],
    ["10 waiting take none", files("w", 10), [text("a.txt")], [], [{ name: "a.txt", reason: "count" }]],
    [
      "a file over the limit on its own is left out, and the small one after it is taken",
      [],
      [hugeImage, text("small.txt")],
      ["small.txt"],
      [{ name: "huge.png", reason: "tooLarge" }],
    ],
    [
      "a file that the waiting ones push over the total is left out, a smaller one after it still fits",
      [text("w.txt", half)],
      [text("big.txt", half + 1), text("fits.txt", half)],
      ["fits.txt"],
      [{ name: "big.txt", reason: "total" }],
    ],
    [
      "ten files of exactly 20 MB together are all taken",
      files("w", 9, half / 5),
      [text("last.txt", half / 5)],
      ["last.txt"],
      [],
    ],
  ])("%s", (_name, waiting, added, accepted, refused) => {
    const result = admitAttachments(waiting, added);
    expect(result.accepted.map((a) => a.name)).toEqual(accepted);
    expect(result.refused).toEqual(refused);
  });
});

describe("the notice for the files left out", () => {
  const one = (reason: AttachmentRefusal["reason"], detail?: string): AttachmentRefusal[] => [
    { name: "report.bin", reason, ...(detail !== undefined ? { detail } : {}) },
  ];
  const many = ["a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"].map((name): AttachmentRefusal => ({
    name,
    reason: "count",
  }));

  it.each<[Lang, AttachmentRefusal[], string | null]>([
    ["en", [], null],
    ["en", one("count"), "report.bin was not attached: at most 10 files can be attached."],
    ["ru", one("count"), "Файл «report.bin» не прикреплён: можно прикрепить не больше 10 файлов."],
    ["en", one("tooLarge"), "report.bin was not attached: it is larger than 20 MB."],
    ["ru", one("tooLarge"), "Файл «report.bin» не прикреплён: он больше 20 МБ."],
    ["en", one("total"), "report.bin was not attached: together with the other files it comes to more than 20 MB."],
    ["ru", one("total"), "Файл «report.bin» не прикреплён: вместе с остальными файлами больше 20 МБ."],
    ["ru", one("unreadable", "Permission denied"), "Файл «report.bin» не прикреплён: Permission denied"],
    ["en", many.slice(0, 3), "a.bin was not attached: at most 10 files can be attached. Also not attached: b.bin, c.bin."],
    ["en", many, "a.bin was not attached: at most 10 files can be attached. Also not attached: b.bin, c.bin, d.bin and 2 more."],
    [
      "ru",
      many,
      "Файл «a.bin» не прикреплён: можно прикрепить не больше 10 файлов. Также не прикреплены: b.bin, c.bin, d.bin и ещё 2.",
    ],
  ])("in %s, %j is told as %s", (lang, refused, notice) => {
    useLanguageStore.getState().setLang(lang);
    expect(refusalNotice(refused)).toBe(notice);
  });
});
