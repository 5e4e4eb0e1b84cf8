import { describe, expect, it } from "vitest";
import { ApiError } from "../shared/api/api";
import { planEdit, planRegenerate, type ClientIdOf } from "./edit-turn";
import { blocks, settle, setup } from "./store-harness";
import type { ChatMessage } from "./types";

const at = new Date(0);
const u = (id: string, text: string, clientId?: string): ChatMessage => ({
  id,
  role: "user",
  text,
  createdAt: at,
  ...(clientId ? { clientId } : {}),
});
const a = (id: string, text: string, clientId?: string): ChatMessage => ({
  id,
  role: "assistant",
  blocks: [{ type: "text", text }],
  createdAt: at,
  ...(clientId ? { clientId } : {}),
});
const notice = (id: string): ChatMessage => ({
  id: `system-${id}`,
  role: "assistant",
  blocks: [{ type: "text", text: "n" }],
  createdAt: at,
});

/** Client ids as a stored conversation has them: every message saved by this client has one. */
const byField: ClientIdOf = (m) => m.clientId ?? null;

const twoTurns = [u("u1", "first", "c/u1"), a("a1", "one", "c/a1"), u("u2", "second", "c/u2"), a("a2", "two", "c/a2")];

describe("what asking again replaces and how the stored conversation follows", () => {
  it.each<[string, () => ReturnType<typeof planEdit>, unknown]>([
    [
      "editing the last question saves it and its new answer over the old ones",
      () => planEdit(twoTurns, "u2", " second, better ", byField),
      {
        kept: twoTurns.slice(0, 2),
        question: { text: "second, better", clientId: "c/u2" },
        storage: { kind: "in-place", questionClientId: "c/u2", answerClientId: "c/a2" },
      },
    ],
    [
      "editing an earlier question starts a new stored conversation without the old client ids",
      () => planEdit(twoTurns, "u1", "first, again", byField),
      { kept: [], question: { id: "u1", text: "first, again" }, storage: { kind: "new-conversation" } },
    ],
    [
      "a last question stored without a client id cannot be saved over",
      () => planEdit([u("u1", "q"), a("a1", "x", "c/a1")], "u1", "q2", byField),
      { storage: { kind: "new-conversation" } },
    ],
    [
      "an answer stored without a client id cannot be saved over either",
      () => planRegenerate([u("u1", "q", "c/u1"), a("a1", "x")], byField),
      { storage: { kind: "new-conversation" } },
    ],
    [
      "regenerating keeps the question as stored and replaces only the answer",
      () => planRegenerate(twoTurns, byField),
      {
        kept: twoTurns.slice(0, 2),
        question: { id: "u2", text: "second" },
        storage: { kind: "in-place", questionClientId: null, answerClientId: "c/a2" },
      },
    ],
    [
      "a question that was never answered is edited in place, its answer saved anew",
      () => planEdit([u("u1", "q", "c/u1")], "u1", "q?", byField),
      { kept: [], storage: { kind: "in-place", questionClientId: "c/u1", answerClientId: null } },
    ],
    [
      "local notices after the answer do not stand in the way",
      () => planRegenerate([...twoTurns, notice("1")], byField),
      { storage: { kind: "in-place", questionClientId: null, answerClientId: "c/a2" } },
    ],
  ])("%s", (_name, make, expected) => {
    expect(make()).toMatchObject(expected as object);
  });

  it("keeps the question's attachments and drops its not-sent mark", () => {
    const question: ChatMessage = {
      ...u("u1", "q", "c/u1"),
      delivery: "failed",
      attachments: [{ name: "f.txt", type: "text", mimeType: "text/plain" }],
    };
    const plan = planEdit([question], "u1", "q2", byField);
    expect(plan?.question).toEqual({
      id: "u1",
      role: "user",
      text: "q2",
      createdAt: at,
      clientId: "c/u1",
      attachments: question.attachments,
    });
  });

  it.each<[string, () => unknown]>([
    ["an empty edit", () => planEdit(twoTurns, "u2", "   ", byField)],
    ["an edit of an answer", () => planEdit(twoTurns, "a2", "x", byField)],
    ["an edit of a message that is gone", () => planEdit(twoTurns, "nope", "x", byField)],
    ["regenerating when the conversation ends with a question", () => planRegenerate(twoTurns.slice(0, 3), byField)],
    ["regenerating an answer with no question before it", () => planRegenerate([a("a0", "hello")], byField)],
  ])("refuses %s", (_name, make) => {
    expect(make()).toBeNull();
  });
});

const stop = { type: "message_stop" } as const;

/** A Chat-mode conversation of two finished turns, stored as "db-1"; the harness and the saves so far. */
async function storedConversation() {
  const t = setup();
  for (const [i, text] of ["first", "second"].entries()) {
    t.clock.advance(10);
    t.get().sendCloudMessage(text, "tok");
    t.streams[i].emit({ type: "text_delta", text: `answer ${i + 1}` });
    t.streams[i].emit(stop);
    if (i === 0) t.creations[0].resolve("db-1");
    await settle();
  }
  await settle();
  const key = t.creations[0].record.client_id as string;
  t.service.saveMessage.mockClear();
  return { t, key };
}

const texts = (messages: readonly ChatMessage[]) =>
  messages.map(
    (m) =>
      m.text ??
      blocks(m)
        .map((b) => ("text" in b ? b.text : ""))
        .join(""),
  );

describe("asking again in a stored conversation", () => {
  it("regenerates the last answer and saves it over the old one", async () => {
    const { t, key } = await storedConversation();
    const [, , question, old] = t.get().messages;
    expect(t.get().regenerateAnswer("tok")).toBe(true);
    // The model is sent the conversation up to the question, and the old answer is off the screen.
    expect(t.streams[2].history.map((h) => h.content)).toEqual(["first", "answer 1", "second"]);
    expect(texts(t.get().messages)).toEqual(["first", "answer 1", "second"]);
    t.streams[2].emit({ type: "text_delta", text: "answer 2, again" });
    t.streams[2].emit(stop);
    await settle();
    expect(texts(t.get().messages)).toEqual(["first", "answer 1", "second", "answer 2, again"]);
    expect(t.service.saveMessage.mock.calls).toEqual([
      ["tok", "db-1", "assistant", { blocks: [{ type: "text", text: "answer 2, again" }] }, `${key}/${old.id}`],
    ]);
    expect(t.get().messages[2]).toMatchObject({ id: question.id, text: "second" });
    // A second regeneration replaces the same stored message again.
    t.get().regenerateAnswer("tok");
    t.streams[3].emit({ type: "text_delta", text: "third try" });
    t.streams[3].emit(stop);
    await settle();
    expect(t.service.saveMessage.mock.calls.at(-1)?.[4]).toBe(`${key}/${old.id}`);
    expect(t.service.createSession).toHaveBeenCalledOnce();
  });

  it("edits the last question and saves both over the stored ones", async () => {
    const { t, key } = await storedConversation();
    const [, , question, old] = t.get().messages;
    expect(t.get().editMessage(question.id, "second, edited", "tok")).toBe(true);
    expect(t.streams[2].history.at(-1)).toEqual({ role: "user", content: "second, edited" });
    t.streams[2].emit({ type: "text_delta", text: "new answer" });
    t.streams[2].emit(stop);
    await settle();
    expect(texts(t.get().messages)).toEqual(["first", "answer 1", "second, edited", "new answer"]);
    expect(t.service.saveMessage.mock.calls.map((c) => [c[2], c[3], c[4]])).toEqual([
      ["user", { text: "second, edited" }, `${key}/${question.id}`],
      ["assistant", { blocks: [{ type: "text", text: "new answer" }] }, `${key}/${old.id}`],
    ]);
  });

  it("edits an earlier question into a new stored conversation and removes the old one only after it is saved", async () => {
    const { t, key } = await storedConversation();
    const first = t.get().messages[0];
    t.get().editMessage(first.id, "first, edited", "tok");
    expect(t.streams[2].history).toEqual([{ role: "user", content: "first, edited" }]);
    t.streams[2].emit({ type: "text_delta", text: "fresh" });
    t.streams[2].emit(stop);
    await settle();
    expect(texts(t.get().messages)).toEqual(["first, edited", "fresh"]);
    expect(t.creations[1].record).toMatchObject({ mode: "cloud", title: "first, edited" });
    const newKey = t.creations[1].record.client_id as string;
    expect(newKey).not.toBe(key);
    // Nothing is removed while the new conversation is still being created.
    expect(t.service.deleteSession).not.toHaveBeenCalled();
    expect(t.get().currentDbSessionId).toBe("db-1");
    t.creations[1].resolve("db-2");
    await settle();
    await settle();
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[2], c[4]])).toEqual([
      ["db-2", "user", `${newKey}/${first.id}`],
      ["db-2", "assistant", expect.stringMatching(new RegExp(`^${newKey}/streaming-`))],
    ]);
    expect(t.service.deleteSession.mock.calls).toEqual([["tok", "db-1"]]);
    expect(t.get().currentDbSessionId).toBe("db-2");
    expect(t.get().unsavedCount).toBe(0);
  });

  it("keeps the old conversation stored when the new one's save is refused", async () => {
    const { t } = await storedConversation();
    t.service.saveMessage.mockRejectedValueOnce(new ApiError("bad content", 400));
    t.get().editMessage(t.get().messages[0].id, "first, edited", "tok");
    t.streams[2].emit({ type: "text_delta", text: "fresh" });
    t.streams[2].emit(stop);
    t.creations[1].resolve("db-2");
    for (let i = 0; i < 4; i++) await settle();
    expect(t.service.saveMessage).toHaveBeenCalledTimes(2);
    expect(t.service.deleteSession).not.toHaveBeenCalled();
  });

  it.each<[string, "edit" | "regenerate", (t: ReturnType<typeof setup>) => void, string | null]>([
    ["an edit whose answer fails", "edit", (t) => t.streams[2].emit({ type: "error", error: "Overloaded" }), "Overloaded"],
    ["an edit whose answer breaks off", "edit", (t) => t.streams[2].fail(new TypeError("network down")), "network down"],
    ["a regeneration stopped by the user", "regenerate", (t) => t.get().stopCloudTurn(), null],
    [
      "a regeneration cut short",
      "regenerate",
      (t) => t.streams[2].emit({ type: "message_stop", unfinished: true }),
      "The answer ended before it was complete",
    ],
  ])("%s puts the conversation back as it was and saves nothing", async (_name, kind, end, error) => {
    const { t } = await storedConversation();
    const before = t.get().messages;
    if (kind === "edit") t.get().editMessage(before[0].id, "first, edited", "tok");
    else t.get().regenerateAnswer("tok");
    t.streams[2].emit({ type: "text_delta", text: "half an ans" });
    end(t);
    await settle();
    expect(t.get().messages).toEqual(before);
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, error });
    // The edited words go back to the composer rather than being lost.
    expect(t.get().returnedDraft).toBe(kind === "edit" ? "first, edited" : null);
    expect(t.service.saveMessage).not.toHaveBeenCalled();
    expect(t.service.createSession).toHaveBeenCalledOnce();
    expect(t.service.deleteSession).not.toHaveBeenCalled();
  });

  it("is refused in Code mode and while an answer streams", async () => {
    const { t } = await storedConversation();
    t.get().sendCloudMessage("third", "tok");
    expect(t.get().regenerateAnswer("tok")).toBe(false);
    expect(t.get().editMessage(t.get().messages[0].id, "x", "tok")).toBe(false);
    t.streams[2].emit(stop);
    t.get().setMode("code");
    t.get().setMode("chat");
    expect(t.get().regenerateAnswer("tok")).toBe(false);
    const code = setup();
    code.startSession();
    code.get().sendMessage("do it");
    code.event({ type: "turn_complete" });
    expect(code.get().regenerateAnswer("tok")).toBe(false);
    expect(code.streams).toHaveLength(0);
  });
});
