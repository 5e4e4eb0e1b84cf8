// The relay connection: the messages it brings, losing it during a turn, and closing the client.
import { describe, expect, it } from "vitest";
import type { ConversationState } from "../conversation-store";
import { blocks, setup, T0 } from "../store-harness";
import type { ChatMessage } from "../types";

describe("relay messages", () => {
  // Views must never draw a half-applied message: a turn already ended while the session still
  // looks alive, or text that waited for its frame missing from the answer that ends.
  it.each<[string, Record<string, unknown>]>([
    ["the end of the session", { type: "session_ended", session_id: "s1" }],
    ["a refusal of the session", { type: "error", session_id: "s1", message: "Session not found" }],
    [
      "a tool start after waiting text",
      { type: "session_event", session_id: "s1", event: { kind: "tool_use_start", toolUseId: "t1", name: "bash", input: {} } },
    ],
  ])("%s reaches the views as one change", (_name, message) => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.event({ kind: "text_delta", text: "partial" });
    const seen: ConversationState[] = [];
    const unsubscribe = t.store.subscribe((state) => void seen.push(state));
    t.relay(message);
    unsubscribe();
    expect(seen).toHaveLength(1);
    const texts = [...seen[0].messages, seen[0].streamingAssistant].flatMap((m) => blocks(m)).filter((b) => b.type === "text");
    expect(texts).toEqual([{ type: "text", text: "partial" }]);
  });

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

describe("closing the relay client", () => {
  it("ends a turn in flight, so that nothing of it reaches whoever signs in next", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    const socket = t.sockets.last;
    t.get().disposeClient();
    socket.drop();
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, activeAgents: {} });
  });
});
