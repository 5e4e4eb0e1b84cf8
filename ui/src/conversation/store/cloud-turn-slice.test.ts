// Chat-mode turns: streaming, saving in order, history sent to the model and what survives a
// relay outage.
import { afterEach, describe, expect, it, vi } from "vitest";
import * as serviceApi from "../../shared/api/api";
import { blocks, image, settle, setup, T0 } from "../store-harness";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("cloud turns", () => {
  const stop = { type: "message_stop" } as const;

  it("streams an answer, then creates the stored conversation and saves each turn in order", async () => {
    const t = setup();
    t.get().addAttachments([image("iVBO")]);
    t.get().sendCloudMessage("x".repeat(60), "tok");
    const call = t.streams[0];
    expect(call).toMatchObject({ token: "tok", model: "claude-sonnet-4-6", thinking: true });
    expect(call.history).toEqual([{ role: "user", content: "x".repeat(60) }]);
    call.emit({ type: "message_start" });
    call.emit({ type: "thinking_delta", text: "a" });
    call.emit({ type: "thinking_delta", text: "b".repeat(3000) });
    call.emit({ type: "tool_use_start", toolUseId: "t1", toolName: undefined, toolInput: { q: 1 } });
    t.clock.advance(40);
    call.emit({ type: "tool_result", toolUseId: "t1", toolResult: "r".repeat(3000), toolIsError: true });
    call.emit({ type: "text_delta", text: "Hi" });
    call.emit({ type: "text_delta", text: "!" });
    call.emit({ type: "sandbox_image", image: "data:image/png;base64,AA" });
    call.emit({ type: "ask_user", question: "Which?", options: ["a"] });
    call.emit(stop);
    call.finish();
    const [user, answer] = t.get().messages;
    expect(blocks(answer)).toEqual([
      { type: "thinking", thinking: "a" + "b".repeat(3000), startedAt: T0 },
      {
        type: "tool_use",
        toolUseId: "t1",
        name: "tool",
        input: { q: 1 },
        status: "error",
        startedAt: T0,
        result: "r".repeat(3000),
        durationMs: 40,
      },
      { type: "text", text: "Hi!" },
      { type: "image", imageUrl: "data:image/png;base64,AA" },
      { type: "ask_user", question: "Which?", options: ["a"] },
    ]);
    expect(answer.completedAt).toEqual(new Date(T0 + 40));
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, cloudAbortController: null });
    expect(t.creations[0].record).toEqual({ mode: "cloud", title: "x".repeat(50), client_id: expect.any(String) });

    t.creations[0].resolve("db-9");
    await settle();
    expect(t.get().currentDbSessionId).toBe("db-9");
    const conversation = t.creations[0].record.client_id as string;
    expect(t.service.saveMessage.mock.calls).toEqual([
      ["tok", "db-9", "user", { text: "x".repeat(60), attachments: [image("iVBO")] }, `${conversation}/${user.id}`],
      ["tok", "db-9", "assistant", { blocks: answer.blocks }, `${conversation}/${answer.id}`],
    ]);

    await settle();
    t.get().sendCloudMessage("second", "tok");
    expect(t.streams[1].history.map((h) => h.role)).toEqual(["user", "assistant", "user"]);
    t.streams[1].emit({ type: "text_delta", text: "ok" });
    t.streams[1].emit(stop);
    await settle();
    expect(t.service.createSession).toHaveBeenCalledOnce();
    expect(t.service.saveMessage.mock.calls.slice(2).map((c) => [c[1], c[2]])).toEqual([
      ["db-9", "user"],
      ["db-9", "assistant"],
    ]);
    expect(user.id).toBe(`local-${T0}`);
  });

  it("ignores a second message while a turn is in flight, and sends no thinking when it is off", () => {
    const t = setup();
    t.get().setThinking(false);
    t.get().sendCloudMessage("one", "tok");
    t.get().sendCloudMessage("two", "tok");
    expect(t.streams).toHaveLength(1);
    expect(t.streams[0].thinking).toBe(false);
    expect(t.get().messages.map((m) => m.text)).toEqual(["one"]);
  });

  it("accepts the next message as soon as an answer is complete, ignoring what its stream still sends", async () => {
    const t = setup();
    t.store.setState({ currentDbSessionId: "db-1" });
    t.get().sendCloudMessage("one", "tok");
    t.streams[0].emit({ type: "text_delta", text: "A" });
    t.streams[0].emit(stop);
    t.get().sendCloudMessage("two", "tok");
    expect(t.streams).toHaveLength(2);
    t.streams[0].emit({ type: "text_delta", text: "stray" });
    t.streams[0].fail(new Error("connection reset"));
    await settle();
    expect(t.get()).toMatchObject({ isSending: true, error: null });
    expect(blocks(t.get().streamingAssistant)).toEqual([]);
    expect(t.get().messages.map((m) => m.text ?? "answer")).toEqual(["one", "answer", "two"]);
  });

  it("after an error event the part that arrived is kept, marked, and saved with the question", async () => {
    const t = setup();
    t.store.setState({ currentDbSessionId: "db-1" });
    t.get().sendCloudMessage("q", "tok");
    t.streams[0].emit({ type: "text_delta", text: "partial" });
    t.streams[0].emit({ type: "error", error: "Overloaded" });
    expect(t.get()).toMatchObject({
      error: "Overloaded",
      isSending: false,
      streamingAssistant: null,
      cloudAbortController: null,
    });
    expect(t.get().messages.at(-1)).toMatchObject({ blocks: [{ type: "text", text: "partial" }], interrupted: "error" });
    expect(t.get().messages.at(-1)!.completedAt).toBeUndefined();
    t.streams[0].emit(stop);
    await settle();
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[2], c[3]])).toEqual([
      ["db-1", "user", { text: "q" }],
      ["db-1", "assistant", { blocks: [{ type: "text", text: "partial" }], interrupted: "error" }],
    ]);
  });

  it.each([
    ["a failure shows its message", new Error("Failed to fetch"), "Failed to fetch"],
    ["a failure without a message shows Cloud error", new Error(""), "Cloud error"],
  ])("%s and ends the turn", async (_name, failure, shown) => {
    const t = setup();
    t.get().sendCloudMessage("q", "tok");
    t.streams[0].fail(failure);
    await settle();
    expect(t.get()).toMatchObject({ error: shown, isSending: false, streamingAssistant: null, cloudAbortController: null });
    t.get().sendCloudMessage("again", "tok");
    expect(t.streams).toHaveLength(2);
  });

  it("a cancelled request is left as Stop left it", async () => {
    const t = setup();
    t.get().sendCloudMessage("q", "tok");
    const controller = t.get().cloudAbortController!;
    controller.abort();
    t.store.setState({ isSending: false, streamingAssistant: null, cloudAbortController: null, error: null });
    t.streams[0].fail(new DOMException("aborted", "AbortError"));
    await settle();
    expect(t.get().error).toBeNull();
    // Only the question, saved when it was asked; the cancellation adds nothing.
    expect(t.creations.map((c) => c.record.title)).toEqual(["q"]);
    expect(t.get().messages.map((m) => m.delivery)).toEqual([undefined]);
  });

  it("holds a turn that ends while the stored conversation is being created, and saves it once the id is known", async () => {
    const t = setup();
    t.get().sendCloudMessage("first", "tok");
    t.streams[0].emit({ type: "text_delta", text: "A1" });
    t.streams[0].emit(stop);
    t.streams[0].finish();
    await settle();
    t.clock.advance(5);
    t.get().sendCloudMessage("second", "tok");
    t.streams[1].emit({ type: "text_delta", text: "A2" });
    t.streams[1].emit(stop);
    expect(t.service.createSession).toHaveBeenCalledOnce();
    t.creations[0].resolve("db-7");
    await settle();
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[2], c[3]])).toEqual([
      ["db-7", "user", { text: "first" }],
      ["db-7", "assistant", { blocks: [{ type: "text", text: "A1" }] }],
      ["db-7", "user", { text: "second" }],
      ["db-7", "assistant", { blocks: [{ type: "text", text: "A2" }] }],
    ]);
  });

  it("does not attach an id that arrives after the user started another conversation", async () => {
    const t = setup();
    t.get().sendCloudMessage("old chat", "tok");
    t.streams[0].emit(stop);
    t.streams[0].finish();
    await settle();
    t.get().setMode("chat");
    t.get().sendCloudMessage("new chat", "tok");
    t.streams[1].emit({ type: "text_delta", text: "N" });
    t.streams[1].emit(stop);
    // Saves go out one at a time, so the new conversation's creation waits for the old one's.
    expect(t.creations.map((c) => c.record.title)).toEqual(["old chat"]);

    t.creations[0].resolve("db-old");
    await settle();
    expect(t.creations.map((c) => c.record.title)).toEqual(["old chat", "new chat"]);
    expect(t.get().currentDbSessionId).toBeNull();
    t.creations[1].resolve("db-new");
    await settle();
    expect(t.get().currentDbSessionId).toBe("db-new");
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], (c[3] as { text?: string }).text ?? "answer"])).toEqual([
      ["db-old", "old chat"],
      ["db-old", "answer"],
      ["db-new", "new chat"],
      ["db-new", "answer"],
    ]);
  });

  it("keeps an answer of a conversation the user has left out of the new one", async () => {
    const t = setup();
    t.get().sendCloudMessage("old", "tok");
    t.get().setMode("chat");
    t.streams[0].emit({ type: "text_delta", text: "stray" });
    expect(t.get().streamingAssistant).toBeNull();
    t.streams[0].emit(stop);
    t.streams[0].finish();
    await settle();
    expect(t.get()).toMatchObject({ messages: [], isSending: false, cloudAbortController: null });
    // The question was saved when it was asked, under the conversation it belongs to.
    t.creations[0].resolve("db-old");
    await settle();
    expect(t.creations.map((c) => c.record.title)).toEqual(["old"]);
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[3]])).toEqual([["db-old", { text: "old" }]]);
    expect(t.get().currentDbSessionId).toBeNull();
  });

  it("a failed creation is tried again, and every turn of the conversation is saved after it", async () => {
    const t = setup();
    t.get().sendCloudMessage("one", "tok");
    t.streams[0].emit(stop);
    t.streams[0].finish();
    t.creations[0].reject();
    await settle();
    // The creation, the question and the answer wait.
    expect(t.get().unsavedCount).toBe(3);
    t.get().sendCloudMessage("two", "tok");
    t.streams[1].emit(stop);
    await settle();
    t.clock.advance(1000);
    await settle();
    expect(t.creations).toHaveLength(2);
    expect(t.creations[1].record.client_id).toBe(t.creations[0].record.client_id);
    t.creations[1].resolve("db-2");
    await settle();
    expect(t.service.saveMessage.mock.calls.map((c) => [c[1], c[2], (c[3] as { text?: string }).text])).toEqual([
      ["db-2", "user", "one"],
      ["db-2", "assistant", undefined],
      ["db-2", "user", "two"],
      ["db-2", "assistant", undefined],
    ]);
    expect(t.get()).toMatchObject({ currentDbSessionId: "db-2", unsavedCount: 0 });
  });

  it("puts stored-conversation ids into service paths encoded", async () => {
    const fetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response("{}", { status: 201 }));
    vi.stubGlobal("fetch", fetch);
    vi.stubGlobal("window", { __VELKARI_CONFIG__: { serviceOrigin: "http://svc.test" } });
    const t = setup({ service: serviceApi });
    t.store.setState({ currentDbSessionId: "a/b?c#d" });
    t.get().sendCloudMessage("q", "tok");
    t.streams[0].emit(stop);
    await settle();
    expect(new Set(fetch.mock.calls.map((c) => c[0]))).toEqual(new Set(["http://svc.test/sessions/a%2Fb%3Fc%23d/messages"]));
  });
});
