import { afterEach, describe, expect, it, vi } from "vitest";
import * as serviceApi from "../shared/api/api";
import type { ConversationState } from "./conversation-store";
import { blocks, image, settle, setup, T0, textFile } from "./store-harness";
import type { Attachment, ChatMessage } from "./types";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("initial values from storage", () => {
  it.each([
    [{}, { selectedModel: "claude-sonnet-4-6", thinkingEnabled: true, currentEffort: null }],
    [
      { velkari_model: "", velkari_thinking: "no", velkari_effort: "" },
      { selectedModel: "claude-sonnet-4-6", thinkingEnabled: true, currentEffort: null },
    ],
    [
      { velkari_model: "m-2", velkari_thinking: "false", velkari_effort: "high" },
      { selectedModel: "m-2", thinkingEnabled: false, currentEffort: "high" },
    ],
  ])("%o gives %o", (storage, expected) => {
    expect(setup({ storage }).get()).toMatchObject(expected);
  });

  it("keeps model and thinking in storage and saves them as preferences only when a token is published", () => {
    const withToken = setup();
    withToken.get().setModel("m-3");
    withToken.get().setThinking(false);
    expect(withToken.stored.get("velkari_model")).toBe("m-3");
    expect(withToken.stored.get("velkari_thinking")).toBe("false");
    expect(withToken.service.savePreferences.mock.calls).toEqual([
      ["tok", { model: "m-3" }],
      ["tok", { thinking: false }],
    ]);

    const withoutToken = setup({ token: null });
    withoutToken.get().setModel("m-4");
    expect(withoutToken.get().selectedModel).toBe("m-4");
    expect(withoutToken.service.savePreferences).not.toHaveBeenCalled();
  });
});

describe("relay messages", () => {
  it.each<[string, string | null, { id: string; online: boolean }[], string | null]>([
    [
      "picks the first online machine",
      null,
      [
        { id: "a", online: false },
        { id: "b", online: true },
      ],
      "b",
    ],
    [
      "picks the first machine when none is online",
      null,
      [
        { id: "a", online: false },
        { id: "b", online: false },
      ],
      "a",
    ],
    ["selects nothing from an empty list", null, [], null],
    ["keeps a selection that is missing from the new list", "x", [{ id: "a", online: true }], "x"],
    ["keeps a selection when the list empties", "x", [], "x"],
  ])("machines: %s", (_name, selected, machines, expected) => {
    const t = setup();
    t.connect();
    if (selected) t.get().selectMachine(selected);
    t.relay({ type: "machines", machines: machines.map((m) => ({ ...m, name: m.id })) });
    expect(t.get().selectedMachineId).toBe(expected);
    expect(t.get().machines.map((m) => m.id)).toEqual(machines.map((m) => m.id));
  });

  const loaded: ChatMessage = { id: "m-1", role: "user", text: "old", createdAt: new Date(0) };
  it.each<[string, Partial<ConversationState>, Record<string, unknown>, boolean, string | null]>([
    ["keeps loaded messages when the stored ids match", { currentDbSessionId: "db1" }, { db_session_id: "db1" }, true, "db1"],
    ["drops them when the ids differ", { currentDbSessionId: "db1" }, { db_session_id: "db2" }, false, "db2"],
    ["drops them when the answer has no stored id", {}, {}, false, null],
    ["keeps them when a JSON null meets an unset id", {}, { db_session_id: null }, true, null],
  ])("session_created %s", (_name, given, fields, kept, dbId) => {
    const t = setup();
    t.connect();
    t.store.setState({ messages: [loaded], streamingAssistant: loaded, ...given });
    t.relay({ type: "session_created", session_id: "live", ...fields });
    expect(t.get()).toMatchObject({ currentSessionId: "live", currentDbSessionId: dbId, streamingAssistant: null });
    expect(t.get().messages).toEqual(kept ? [loaded] : []);
  });

  it("a session created in answer to createSession starts empty, and events of other sessions are ignored", () => {
    const t = setup();
    t.connect();
    t.store.setState({ messages: [loaded], currentDbSessionId: "db1" });
    t.relay({ type: "machines", machines: [{ id: "m1", name: "box", online: true }] });
    t.get().createSession("C:\\code\\app");
    expect(t.sent()).toEqual([
      {
        type: "create_session",
        machine_id: "m1",
        project_path: "C:\\code\\app",
        mode: "chat",
        model: "claude-sonnet-4-6",
        thinking: true,
      },
    ]);
    t.relay({ type: "session_created", session_id: "s1", db_session_id: "db1" });
    expect(t.get().messages).toEqual([]);
    expect(t.get().currentProjectPath).toBe("C:\\code\\app");

    t.event({ kind: "tool_use_start", toolUseId: "x", name: "n", input: {} }, "other");
    t.relay({ type: "session_ended", session_id: "other" });
    t.relay({ type: "permission_request", session_id: "other", request_id: "r", tool_name: "bash", tool_input: {} });
    expect(t.get().streamingAssistant).toBeNull();
    expect(t.get().pendingPermissions).toEqual([]);
  });

  it("a relay error only sets the error text; malformed messages are ignored", () => {
    const t = setup();
    t.startSession();
    t.relay({ type: "machines", machines: "nope" });
    t.relay({ type: "session_event", session_id: "s1", event: "text" });
    t.relay({ type: "error", message: "Machine offline" });
    expect(t.get()).toMatchObject({ error: "Machine offline", currentSessionId: "s1", machines: [{ id: "m1" }] });
  });
});

describe("sending in code mode", () => {
  it("sends exactly type, session id, content and thinking for a plain message", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("hello");
    expect(t.sockets.last.sent.at(-1)).toBe('{"type":"user_message","session_id":"s1","content":"hello","thinking":true}');
    expect(t.get()).toMatchObject({ isSending: true, streamingAssistant: { id: `streaming-${T0}`, blocks: [] } });
    expect(t.get().messages).toEqual([{ id: `local-${T0}`, role: "user", text: "hello", createdAt: new Date(T0) }]);
  });

  it("appends text files to the content, sends images separately and lists every attachment on the message", () => {
    const t = setup();
    t.startSession();
    const other: Attachment = { name: "x.bin", type: "other", mimeType: "application/octet-stream" };
    t.get().addAttachments([textFile("a.txt", "AAA"), image("iVBO"), other]);
    t.get().setYoloMode(true);
    t.store.setState({ currentEffort: "high" });
    t.get().sendMessage("Look");
    expect(t.sent().at(-1)).toEqual({
      type: "user_message",
      session_id: "s1",
      content: "Look\n\n[File: a.txt]\nAAA",
      images: [{ base64: "iVBO", mimeType: "image/png" }],
      thinking: true,
      effort: "high",
      yolo: true,
    });
    expect(Object.keys(t.sent().at(-1)!)).toEqual(["type", "session_id", "content", "images", "thinking", "effort", "yolo"]);
    expect(t.get().messages.at(-1)?.attachments).toHaveLength(3);
    expect(t.get().pendingAttachments).toEqual([]);
  });

  it("moves an answer still streaming with blocks into the list before the new message, unfinished", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("one");
    t.event({ kind: "tool_use_start", toolUseId: "t", name: "bash", input: {} });
    t.clock.advance(10);
    t.get().sendMessage("two");
    const [first, partial, second] = t.get().messages;
    expect([first.text, partial.role, second.text]).toEqual(["one", "assistant", "two"]);
    expect(partial.completedAt).toBeUndefined();
  });

  it("puts answer text still waiting for its frame into that answer before the next message", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("one");
    t.event({ kind: "text_delta", text: "tail of answer one" });
    t.get().sendMessage("two");
    t.frames.runFrame();
    expect(t.get().messages.map((m) => m.text ?? blocks(m))).toEqual([
      "one",
      [{ type: "text", text: "tail of answer one" }],
      "two",
    ]);
    expect(blocks(t.get().streamingAssistant)).toEqual([]);
  });

  it("refuses a message while not connected, handing its text back and keeping its attachments", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("before");
    t.sockets.last.drop();
    const before = t.get().messages;
    t.get().addAttachments([textFile("a.txt", "A")]);
    t.get().sendMessage("offline");
    expect(t.get().messages).toBe(before);
    expect(t.get()).toMatchObject({
      returnedDraft: "offline",
      isSending: false,
      error: "Not connected to the relay.",
      errorKind: "connection",
      pendingAttachments: [textFile("a.txt", "A")],
    });
    t.clock.advance(1000);
    t.sockets.last.open();
    // Only the stop for the turn that was cut off goes out; the refused message stays with the user.
    expect(t.sent()).toEqual([{ type: "cancel_session", session_id: "s1" }]);
  });

  it("logs a send that throws and keeps the message", () => {
    const t = setup();
    t.startSession();
    t.sockets.last.send = () => {
      throw new Error("socket gone");
    };
    t.get().sendMessage("hi");
    expect(t.logger.error).toHaveBeenCalledWith("[chat] ws send failed:", new Error("socket gone"));
    expect(t.get().messages.at(-1)?.text).toBe("hi");
  });

  it("cancel sends cancel_session and keeps the partial answer without a completion time", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "agent_spawned", agentId: "g", agentType: "x", description: "d", background: false });
    t.event({ kind: "thinking_delta", text: "hm" });
    t.event({ kind: "text_delta", text: "half" });
    t.get().cancelSession();
    expect(t.sent().at(-1)).toEqual({ type: "cancel_session", session_id: "s1" });
    const partial = t.get().messages.at(-1)!;
    expect(partial.completedAt).toBeUndefined();
    expect(partial.interrupted).toBe("stopped");
    expect(blocks(partial)).toEqual([
      { type: "thinking", thinking: "hm", startedAt: T0 },
      { type: "text", text: "half" },
    ]);
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, activeAgents: {} });
    t.frames.runFrame();
    expect(t.get().streamingAssistant).toBeNull();
  });
});

describe("permission requests", () => {
  const request = (id: string, input: Record<string, unknown>) => ({
    type: "permission_request",
    session_id: "s1",
    request_id: id,
    tool_name: "bash",
    tool_input: input,
    required_permission: "execute",
  });

  it.each<[string, boolean, Record<string, unknown>, "answered" | "queued"]>([
    ["a directory listing in YOLO mode is answered at once", true, { command: "ls -la" }, "answered"],
    ["an upper-case RM in YOLO mode waits for the user", true, { command: "RM -rf /tmp/x" }, "queued"],
    ["a SQL drop in YOLO mode waits for the user", true, { command: "psql -c 'DROP TABLE users'" }, "queued"],
    ["a command request without a command in YOLO mode waits, as nothing says what it runs", true, { file_path: "/a" }, "queued"],
    ["any request without YOLO mode waits", false, { command: "ls" }, "queued"],
  ])("%s", (_name, yolo, input, outcome) => {
    const t = setup();
    t.startSession();
    t.get().setYoloMode(yolo);
    t.relay(request("r1", input));
    const responses = t.sockets.last.sent.filter((s) => s.includes("permission_response"));
    if (outcome === "answered") {
      expect(responses).toEqual(['{"type":"permission_response","session_id":"s1","request_id":"r1","allowed":true}']);
      expect(t.get().pendingPermissions).toEqual([]);
    } else {
      expect(responses).toEqual([]);
      expect(t.get().pendingPermissions).toEqual([
        { requestId: "r1", sessionId: "s1", toolName: "bash", toolInput: input, requiredPermission: "execute" },
      ]);
    }
  });

  it("answers a waiting request with its tool name and removes it; a stale id is answered without one", () => {
    const t = setup();
    t.startSession();
    t.relay(request("r1", { command: "ls" }));
    t.relay({ ...request("r2", {}), tool_name: "ask_user" });
    t.get().resolvePermission("r2", true, undefined, "Option B");
    t.get().resolvePermission("r1", false);
    t.get().resolvePermission("r1", true, "session");
    expect(t.sockets.last.sent.slice(-3)).toEqual([
      '{"type":"permission_response","session_id":"s1","request_id":"r2","allowed":true,"reason":"Option B","scope":"once","tool_name":"ask_user"}',
      '{"type":"permission_response","session_id":"s1","request_id":"r1","allowed":false,"scope":"once","tool_name":"bash"}',
      '{"type":"permission_response","session_id":"s1","request_id":"r1","allowed":true,"scope":"session"}',
    ]);
    expect(t.get().pendingPermissions).toEqual([]);
  });
});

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

describe("what belongs to each mode", () => {
  it("keeps a Chat draft's image out of the next Code message, and gives it back in Chat", () => {
    const t = setup();
    t.get().addAttachments([image("Q2hhdA")]);
    t.get().setMode("code");
    expect(t.get().pendingAttachments).toEqual([]);
    t.startSession();
    t.get().addAttachments([textFile("code.txt", "X")]);
    t.get().sendMessage("look");
    expect(t.sent().at(-1)).toMatchObject({ type: "user_message", content: "look\n\n[File: code.txt]\nX" });
    expect(t.sent().at(-1)).not.toHaveProperty("images");
    t.get().setMode("chat");
    expect(t.get().pendingAttachments).toEqual([image("Q2hhdA")]);
    // Choosing the mode already shown keeps its draft where it is.
    t.get().setMode("chat");
    expect(t.get().pendingAttachments).toEqual([image("Q2hhdA")]);
    // The cloud device forces Chat mode: a Code draft waits for Code.
    t.get().setMode("code");
    t.get().addAttachments([textFile("later.txt", "Y")]);
    t.get().setChatMode("cloud");
    expect(t.get().pendingAttachments).toEqual([image("Q2hhdA")]);
    t.get().setChatMode("machine");
    t.get().setMode("code");
    expect(t.get().pendingAttachments).toEqual([textFile("later.txt", "Y")]);
  });

  it.each([
    ["leaving Code mode", (t: ReturnType<typeof setup>) => t.get().setMode("chat")],
    ["a new conversation", (t: ReturnType<typeof setup>) => t.get().reset()],
    ["another session", (t: ReturnType<typeof setup>) => t.get().createSession("/other")],
  ])("drops the agent's prompt suggestion on %s", (_name, act) => {
    const t = setup();
    t.store.setState({ mode: "code" });
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "prompt_suggestion", suggestion: "Run the tests" });
    t.frames.runFrame();
    expect(t.get().promptSuggestion).toBe("Run the tests");
    act(t);
    expect(t.get().promptSuggestion).toBeNull();
  });
});

describe("starting another conversation", () => {
  it.each([
    ["setChatMode cloud switches code mode to chat", "code", "cloud", "chat"],
    ["setChatMode machine leaves code mode", "code", "machine", "code"],
    ["setChatMode machine leaves chat mode", "chat", "machine", "chat"],
  ] as const)("%s", (_name, mode, chatMode, expected) => {
    const t = setup();
    t.startSession();
    t.store.setState({ mode, isSending: true, error: "x" });
    t.get().setChatMode(chatMode);
    expect(t.get()).toMatchObject({
      chatMode,
      mode: expected,
      currentSessionId: null,
      currentDbSessionId: null,
      error: null,
      messages: [],
      isSending: true,
    });
  });

  it.each([
    ["reset", (t: ReturnType<typeof setup>) => t.get().reset()],
    ["setMode", (t: ReturnType<typeof setup>) => t.get().setMode("code")],
    ["createSession", (t: ReturnType<typeof setup>) => t.get().createSession("/other")],
  ])("%s drops answer text still waiting for its display frame", (_name, act) => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "text_delta", text: "from the old session" });
    act(t);
    t.frames.runFrame();
    expect(t.get().streamingAssistant).toBeNull();
    expect(t.get().messages).toEqual([]);
  });

  it("session_ended keeps the partial answer, text still waiting for its frame included, marked as cut short", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "text_delta", text: "late" });
    t.relay({ type: "session_ended", session_id: "s1" });
    t.frames.runFrame();
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, currentSessionId: null });
    expect(t.get().messages.map((m) => [m.role, m.interrupted])).toEqual([
      ["user", undefined],
      ["assistant", "daemon"],
    ]);
    expect(blocks(t.get().messages[1])).toEqual([{ type: "text", text: "late" }]);
  });
});

describe("losing the relay connection", () => {
  it("finishes a relay turn's visible part, including text still waiting for its frame", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "text_delta", text: "partial" });
    t.sockets.last.drop();
    expect(t.get()).toMatchObject({
      connectionState: "disconnected",
      isSending: false,
      streamingAssistant: null,
      error: "Connection lost. Reconnecting...",
    });
    expect(blocks(t.get().messages.at(-1))).toEqual([{ type: "text", text: "partial" }]);
    expect(t.get().messages.at(-1)?.completedAt).toEqual(new Date(T0));
    t.frames.runFrame();
    expect(t.get().streamingAssistant).toBeNull();
  });

  it("keeps a relay turn's part that holds only thinking as interrupted, and keeps the session for later messages", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "thinking_delta", text: "hm" });
    t.sockets.last.drop();
    expect(t.get().messages.map((m) => [m.role, m.interrupted])).toEqual([
      ["user", undefined],
      ["assistant", "connection"],
    ]);
    t.clock.advance(1000);
    t.sockets.last.open();
    t.get().sendMessage("again");
    expect(t.sent().at(-1)).toMatchObject({ type: "user_message", session_id: "s1", content: "again" });
    expect(t.sockets.sockets).toHaveLength(2);
  });

  it("does not cut a cloud turn in flight", () => {
    const t = setup();
    t.connect();
    t.get().sendCloudMessage("hi", "tok");
    t.streams[0].emit({ type: "text_delta", text: "Hel" });
    t.sockets.last.drop();
    t.streams[0].emit({ type: "text_delta", text: "lo" });
    expect(t.get()).toMatchObject({ isSending: true, error: null });
    expect(blocks(t.get().streamingAssistant)).toEqual([{ type: "text", text: "Hello" }]);
  });

  it("a disposed client's closing socket reports no lost connection", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    const socket = t.sockets.last;
    t.get().disposeClient();
    socket.drop();
    expect(socket.closedWith).toEqual({ code: 1000, reason: "client disconnect" });
    expect(t.get()).toMatchObject({ relayClient: null, connectionState: "disconnected", error: null, messages: [] });
  });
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
