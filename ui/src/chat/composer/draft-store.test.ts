import { describe, expect, it } from "vitest";
import {
  DRAFTS_KEY,
  MAX_DRAFT_CHARS,
  MAX_DRAFTS,
  clearDraft,
  draftSaver,
  loadDraft,
  saveDraft,
  type Draft,
  type DraftStorage,
  type Timers,
} from "./draft-store";

function memoryStorage(initial: Record<string, string> = {}): DraftStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

describe("the draft store", () => {
  it("keeps one draft per conversation and forgets it when it empties", () => {
    const storage = memoryStorage();
    saveDraft("chat:a", { text: "half a question", files: ["notes.txt"] }, storage, 1);
    saveDraft("chat:b", { text: "another", files: [] }, storage, 2);
    expect(loadDraft("chat:a", storage)).toEqual({ text: "half a question", files: ["notes.txt"] });
    expect(loadDraft("chat:b", storage)).toEqual({ text: "another", files: [] });
    expect(loadDraft("chat:c", storage)).toBeNull();

    // Sending empties the composer: the draft goes, the other conversation's stays.
    clearDraft("chat:a", storage);
    expect(loadDraft("chat:a", storage)).toBeNull();
    expect(loadDraft("chat:b", storage)?.text).toBe("another");
    saveDraft("chat:b", { text: "   ", files: [] }, storage);
    expect(storage.data.has(DRAFTS_KEY)).toBe(false);
  });

  it.each<[string, string]>([
    ["not JSON", "{half"],
    ["a list", "[1,2]"],
    ["a number", "7"],
    ["null", "null"],
  ])("counts damaged storage (%s) as empty and overwrites it on the next save", (_, raw) => {
    const storage = memoryStorage({ [DRAFTS_KEY]: raw });
    expect(loadDraft("chat:a", storage)).toBeNull();
    saveDraft("chat:a", { text: "kept", files: [] }, storage);
    expect(loadDraft("chat:a", storage)?.text).toBe("kept");
  });

  it("drops damaged entries but keeps the sound ones beside them", () => {
    const storage = memoryStorage({
      [DRAFTS_KEY]: JSON.stringify({
        good: { text: "fine", files: ["a.png", 3, null], at: 1 },
        noText: { files: [], at: 1 },
        badTime: { text: "x", files: [], at: "soon" },
        notObject: "text",
      }),
    });
    expect(loadDraft("good", storage)).toEqual({ text: "fine", files: ["a.png"] });
    for (const id of ["noText", "badTime", "notObject"]) expect(loadDraft(id, storage)).toBeNull();
  });

  it("goes on quietly when storage refuses to read or write", () => {
    const refusing: DraftStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    expect(() => saveDraft("chat:a", { text: "x", files: [] }, refusing)).not.toThrow();
    expect(loadDraft("chat:a", refusing)).toBeNull();
    expect(loadDraft("chat:a", null)).toBeNull();
  });

  it("bounds the text, the file names and the number of drafts, evicting the oldest", () => {
    const storage = memoryStorage();
    saveDraft("big", { text: "y".repeat(MAX_DRAFT_CHARS + 10), files: Array(40).fill("f".repeat(400)) }, storage, 0);
    const big = loadDraft("big", storage)!;
    expect(big.text.length).toBe(MAX_DRAFT_CHARS);
    expect(big.files.length).toBe(20);
    expect(big.files[0]!.length).toBe(255);

    for (let i = 1; i <= MAX_DRAFTS; i++) saveDraft(`c${i}`, { text: `t${i}`, files: [] }, storage, i);
    // Touching c1 again makes it the newest, so c2 is the next to go.
    saveDraft("c1", { text: "t1 again", files: [] }, storage, MAX_DRAFTS + 1);
    saveDraft("new", { text: "newest", files: [] }, storage, MAX_DRAFTS + 2);
    expect(loadDraft("big", storage)).toBeNull();
    expect(loadDraft("c2", storage)).toBeNull();
    expect(loadDraft("c1", storage)?.text).toBe("t1 again");
    expect(loadDraft("new", storage)?.text).toBe("newest");
    expect(Object.keys(JSON.parse(storage.data.get(DRAFTS_KEY)!)).length).toBe(MAX_DRAFTS);
  });
});

describe("the draft saver", () => {
  function harness() {
    const writes: [string, Draft][] = [];
    const due: { run: () => void; live: boolean }[] = [];
    const timers: Timers = {
      set: (run) => {
        const entry = { run, live: true };
        due.push(entry);
        return entry;
      },
      clear: (handle) => void ((handle as { live: boolean }).live = false),
    };
    const saver = draftSaver(300, (id, draft) => writes.push([id, draft]), timers);
    const elapse = () =>
      due
        .filter((entry) => entry.live)
        .forEach((entry) => {
          entry.live = false;
          entry.run();
        });
    return { saver, writes, elapse };
  }

  it("writes once after typing pauses, with the latest text", () => {
    const { saver, writes, elapse } = harness();
    saver.update("a", { text: "h", files: [] });
    saver.update("a", { text: "he", files: [] });
    saver.update("a", { text: "hey", files: [] });
    expect(writes).toEqual([]);
    elapse();
    expect(writes).toEqual([["a", { text: "hey", files: [] }]]);
  });

  it("writes at once when the draft empties, so a sent message cannot come back", () => {
    const { saver, writes, elapse } = harness();
    saver.update("a", { text: "send me", files: [] });
    saver.update("a", { text: "", files: [] });
    expect(writes).toEqual([["a", { text: "", files: [] }]]);
    elapse();
    expect(writes.length).toBe(1);
  });

  it("keeps the first conversation's draft when the user moves on before the pause", () => {
    const { saver, writes } = harness();
    saver.update("a", { text: "for a", files: [] });
    saver.update("b", { text: "for b", files: [] });
    expect(writes).toEqual([["a", { text: "for a", files: [] }]]);
    saver.flush();
    expect(writes[1]).toEqual(["b", { text: "for b", files: [] }]);
    saver.flush();
    expect(writes.length).toBe(2);
  });
});
