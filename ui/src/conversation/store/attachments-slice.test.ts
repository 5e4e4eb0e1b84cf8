// The attachments waiting for the next message: the limits on their number and total size.
import { describe, expect, it } from "vitest";
import { image, setup, textFile } from "../store-harness";

describe("attachments", () => {
  const sized = (n: number) => textFile(`f${n}`, "x".repeat(n));

  it("takes what fits of a batch and names what does not, keeping the files already waiting", () => {
    const t = setup();
    const tenth = 20971520 / 10;
    t.get().addAttachments(Array.from({ length: 9 }, () => sized(tenth)));
    const refused = t.get().addAttachments([sized(tenth + 1), { ...sized(tenth), name: "fits" }, sized(0)]);
    expect(refused).toEqual([
      { name: `f${tenth + 1}`, reason: "total" },
      { name: "f0", reason: "count" },
    ]);
    expect(
      t
        .get()
        .pendingAttachments.map((a) => a.name)
        .slice(8),
    ).toEqual([`f${tenth}`, "fits"]);
    expect(t.get()).toMatchObject({
      error: `Файл «f${tenth + 1}» не прикреплён: вместе с остальными файлами больше 20 МБ. Также не прикреплены: f0.`,
      errorKind: "validation",
    });
    // A batch that fits whole clears the notice of the one before.
    t.get().removeAttachment(0);
    t.get().addAttachments([sized(1)]);
    expect(t.get()).toMatchObject({ error: null, errorKind: null });
  });

  it("counts an image by its decoded size, rounded up", () => {
    const t = setup();
    // 27962028 Base64 characters decode to 20971521 bytes: one over the limit.
    t.get().addAttachments([image("A".repeat(27962028))]);
    expect(t.get().error).toMatch(/не прикреплён: он больше 20 МБ\.$/);
    t.get().addAttachments([image("A".repeat(27962026))]);
    expect(t.get().pendingAttachments).toHaveLength(1);
    t.get().removeAttachment(0);
    expect(t.get().pendingAttachments).toEqual([]);
  });
});
