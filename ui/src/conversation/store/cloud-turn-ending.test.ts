// Chat-mode turns that end early: Stop, a failed or broken stream, and what each keeps.
import { afterEach, describe, expect, it, vi } from "vitest";
import { type Harness, settle, setup, T0, textFile } from "../store-harness";
import type { ChatMessage } from "../types";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("stopCloudTurn", () => {
  it("aborts the request, keeps the streamed part marked as stopped, and ignores what the stream still sends", () => {
    const t = setup();
    t.get().sendCloudMessage("hi", "tok");
    t.streams[0].emit({ type: "text_delta", text: "Hal" });
    t.clock.advance(5);
    t.get().stopCloudTurn();
    expect(t.streams[0].signal.aborted).toBe(true);
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, cloudAbortController: null });
    expect(t.get().messages.at(-1)).toMatchObject({
      role: "assistant",
      blocks: [{ type: "text", text: "Hal" }],
      interrupted: "stopped",
    });
    expect(t.get().messages.at(-1)!.completedAt).toBeUndefined();
    t.streams[0].emit({ type: "text_delta", text: "f" });
    expect(t.get().streamingAssistant).toBeNull();
  });

  it("keeps nothing of an answer that had not begun, and lets the next message go at once", () => {
    const t = setup();
    t.get().sendCloudMessage("hi", "tok");
    t.get().stopCloudTurn();
    expect(t.get().messages.map((m) => m.role)).toEqual(["user"]);
    t.get().sendCloudMessage("again", "tok");
    expect(t.streams).toHaveLength(2);
  });
});

describe("a cloud turn that does not finish", () => {
  type Ending = (call: Harness["streams"][number]) => void;
  it.each<[string, boolean, Ending, Partial<ChatMessage> | null]>([
    [
      "the body stops without the service's end",
      true,
      (c) => c.emit({ type: "message_stop", unfinished: true }),
      { interrupted: "connection" },
    ],
    ["the network fails mid-answer", true, (c) => c.fail(new TypeError("network error")), { interrupted: "connection" }],
    [
      "the service reports an error mid-answer",
      true,
      (c) => c.emit({ type: "error", error: "Overloaded" }),
      { interrupted: "error" },
    ],
    ["the network fails before any answer", false, (c) => c.fail(new TypeError("Failed to fetch")), null],
    ["the body stops before any answer", false, (c) => c.emit({ type: "message_stop", unfinished: true }), null],
  ])("%s: what arrived stays, marked, or the question is marked not sent", async (_name, answered, ending, mark) => {
    const t = setup();
    t.get().sendCloudMessage("tell me", "tok");
    if (answered) t.streams[0].emit({ type: "text_delta", text: "Half a wo" });
    ending(t.streams[0]);
    await settle();
    const messages = t.get().messages;
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, errorKind: "connection" });
    if (mark) {
      expect(messages.map((m) => m.role)).toEqual(["user", "assistant"]);
      expect(messages[1]).toMatchObject({ ...mark, blocks: [{ type: "text", text: "Half a wo" }] });
      expect(messages[1].completedAt).toBeUndefined();
      expect(messages[0].delivery).toBeUndefined();
    } else {
      expect(messages).toMatchObject([{ role: "user", text: "tell me", delivery: "failed" }]);
    }
    // A later turn sends the kept part as the model's words, so Retry continues from it.
    t.get().sendCloudMessage("go on", "tok");
    expect(t.streams[1].history.map((h) => h.content)).toEqual(mark ? ["tell me", "Half a wo", "go on"] : ["tell me", "go on"]);
  });

  it("tries waiting saves at once when the relay on the service's host connects again", async () => {
    const t = setup();
    t.service.saveMessage.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    t.store.setState({ currentDbSessionId: "db-1" });
    t.get().sendCloudMessage("q", "tok");
    await settle();
    expect(t.service.saveMessage).toHaveBeenCalledTimes(1);
    t.connect();
    await settle();
    expect(t.service.saveMessage).toHaveBeenCalledTimes(2);
    expect(t.get().unsavedCount).toBe(0);
  });

  it("sends a question opened from the service as not sent over its stored copy", async () => {
    const t = setup();
    const stored = {
      id: "srv-1",
      role: "user",
      content: { text: "lost", delivery: "failed" },
      created_at: "2026-01-01T00:00:00Z",
    };
    t.service.getSessionMessages.mockResolvedValueOnce({
      messages: [{ ...stored, client_id: "conv-x/local-1" } as typeof stored],
    });
    expect(await t.get().openStoredSession({ id: "db-5", mode: "cloud" }, "tok")).toBe(true);
    const [question] = t.get().messages;
    expect(question).toMatchObject({ delivery: "failed", clientId: "conv-x/local-1" });
    expect(t.get().resendMessage(question.id, "tok")).toBe(true);
    await settle();
    expect(t.service.createSession).not.toHaveBeenCalled();
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[3], c[4]])).toEqual([
      ["db-5", { text: "lost" }, "conv-x/local-1"],
    ]);
  });

  it("sends a question marked not sent again as it was, with its files, in its place", async () => {
    const t = setup();
    t.get().addAttachments([textFile("notes.txt", "N")]);
    t.get().sendCloudMessage("with a file", "tok");
    t.streams[0].fail(new TypeError("Failed to fetch"));
    await settle();
    const failed = t.get().messages[0];
    expect(failed).toMatchObject({ delivery: "failed", attachments: [textFile("notes.txt", "N")] });
    expect(t.get().pendingAttachments).toEqual([]);
    expect(t.get().resendMessage("nope", "tok")).toBe(false);
    expect(t.get().resendMessage(failed.id, "tok")).toBe(true);
    const { delivery: _mark, ...sentAgain } = failed;
    expect(t.get().messages).toEqual([sentAgain]);
    expect(t.streams[1].history).toEqual([{ role: "user", content: "with a file\n\n[File: notes.txt]\nN" }]);
    expect(t.get().resendMessage(failed.id, "tok")).toBe(false);
  });

  it("never sends a Code-mode message that did not go out to the cloud model", () => {
    const t = setup();
    t.startSession();
    const failed: ChatMessage = { id: "local-1", role: "user", text: "ls", createdAt: new Date(T0), delivery: "failed" };
    t.store.setState({ mode: "code", messages: [failed] });
    expect(t.get().resendMessage("local-1", "tok")).toBe(false);
    expect(t.streams).toHaveLength(0);
  });

  it("keeps the question and the partial answer of a stopped turn in the stored conversation", async () => {
    const t = setup();
    t.get().sendCloudMessage("first", "tok");
    t.streams[0].emit({ type: "text_delta", text: "A1" });
    t.streams[0].emit({ type: "message_stop" });
    t.streams[0].finish();
    t.creations[0].resolve("db-1");
    await settle();
    t.get().sendCloudMessage("second", "tok");
    t.streams[1].emit({ type: "text_delta", text: "half" });
    t.get().stopCloudTurn();
    t.streams[1].fail(new DOMException("aborted", "AbortError"));
    await settle();
    expect(t.service.saveMessage.mock.calls.slice(2).map((c) => [c[1], c[2], c[3]])).toEqual([
      ["db-1", "user", { text: "second" }],
      ["db-1", "assistant", { blocks: [{ type: "text", text: "half" }], interrupted: "stopped" }],
    ]);
  });

  it("creates the stored conversation from the first turn even when that turn failed on the network", async () => {
    const t = setup();
    t.get().sendCloudMessage("lost question", "tok");
    t.streams[0].fail(new TypeError("Failed to fetch"));
    await settle();
    expect(t.get()).toMatchObject({ isSending: false, error: "Failed to fetch", errorKind: "connection" });
    expect(t.creations.map((c) => c.record)).toEqual([{ mode: "cloud", title: "lost question", client_id: expect.any(String) }]);
    t.creations[0].resolve("db-2");
    await settle();
    // One save of the question, with the mark it carries now: the earlier save waiting for the
    // creation was replaced in its place.
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[2], c[3]])).toEqual([
      ["db-2", "user", { text: "lost question", delivery: "failed" }],
    ]);
  });
});
