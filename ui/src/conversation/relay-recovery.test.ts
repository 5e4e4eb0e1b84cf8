// What the store does when the agent's session, its computer or the relay link goes away in the
// middle of a Code-mode conversation, and what the next message does afterwards.

import { describe, expect, it } from "vitest";
import { COMPUTER_UNAVAILABLE } from "./conversation-store";
import { blocks, setup, textFile, type Harness } from "./store-harness";

const onlineBox = { type: "machines", machines: [{ id: "m1", name: "box", online: true }] };
const offlineBox = { type: "machines", machines: [{ id: "m1", name: "box", online: false }] };

/** A turn under way with some streamed text, of which part still waits for its display frame. */
function midTurn(t: Harness) {
  t.startSession();
  t.get().addAttachments([textFile("notes.txt", "N")]);
  t.get().sendMessage("do it");
  t.event({ kind: "text_delta", text: "Working " });
  t.frames.runFrame();
  t.event({ kind: "text_delta", text: "on it" });
}

describe("the session goes away with its computer", () => {
  it.each<[string, (t: Harness) => void]>([
    ["session_ended", (t) => t.relay({ type: "session_ended", session_id: "s1" })],
    ["an error naming the session", (t) => t.relay({ type: "error", message: "Machine is offline", session_id: "s1" })],
    ["the computer going offline in the machines list", (t) => t.relay(offlineBox)],
  ])("after %s the turn ends marked, keeps every piece, and the session is forgotten", (_name, fault) => {
    const t = setup();
    midTurn(t);
    fault(t);
    t.frames.runFrame();
    const state = t.get();
    expect(state).toMatchObject({ isSending: false, streamingAssistant: null, currentSessionId: null });
    expect(state.currentProjectPath).toBe("/work/project");
    expect(state.messages.map((m) => [m.role, m.interrupted])).toEqual([
      ["user", undefined],
      ["assistant", "daemon"],
    ]);
    expect(blocks(state.messages[1])).toEqual([{ type: "text", text: "Working on it" }]);
    // Nothing streamed is dropped, and the user's message is not handed back: it reached the agent.
    expect(state.returnedDraft).toBeNull();
  });

  it("the next message waits for the computer, then resumes the stored conversation and goes out once", () => {
    const t = setup();
    midTurn(t);
    t.relay({ type: "session_ended", session_id: "s1", db_session_id: "db1" });
    t.relay(offlineBox);
    const shown = t.get().messages;

    t.get().addAttachments([textFile("later.txt", "L")]);
    t.get().sendMessage("are you back?");
    expect(t.get().messages).toBe(shown);
    expect(t.get()).toMatchObject({ returnedDraft: "are you back?", error: COMPUTER_UNAVAILABLE, isSending: false });
    expect(t.get().pendingAttachments).toEqual([textFile("later.txt", "L")]);
    expect(t.sent().filter((m) => m.type === "user_message" && m.content === "are you back?")).toEqual([]);

    t.relay(onlineBox);
    t.get().takeReturnedDraft();
    t.get().sendMessage("are you back?");
    expect(t.get().isSending).toBe(true);
    expect(t.get().messages.at(-1)).toMatchObject({ role: "user", text: "are you back?" });
    expect(t.sent().at(-1)).toEqual({ type: "resume_session", db_session_id: "db1" });

    t.relay({ type: "session_created", session_id: "s2", db_session_id: "db1" });
    const userMessages = t.sent().filter((m) => m.type === "user_message");
    expect(userMessages.at(-1)).toMatchObject({ session_id: "s2", content: "are you back?\n\n[File: later.txt]\nL" });
    expect(userMessages).toHaveLength(2);
    // The conversation on screen stays whole, and the answer streams into it.
    expect(t.get().messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);
    t.event({ kind: "text_delta", text: "Yes" }, "s2");
    t.event({ kind: "turn_complete" }, "s2");
    expect(t.get()).toMatchObject({ isSending: false, currentSessionId: "s2", currentDbSessionId: "db1" });
    expect(blocks(t.get().messages.at(-1))).toEqual([{ type: "text", text: "Yes" }]);
  });

  it("without a stored id the next message starts a new session on the same project", () => {
    const t = setup();
    t.startSession("s1", null);
    t.relay({ type: "session_ended", session_id: "s1" });
    t.get().sendMessage("again");
    expect(t.sent().at(-1)).toMatchObject({ type: "create_session", machine_id: "m1", project_path: "/work/project" });
    t.relay({ type: "session_created", session_id: "s2" });
    expect(t.sent().at(-1)).toMatchObject({ type: "user_message", session_id: "s2", content: "again" });
    expect(t.get().messages.map((m) => m.text)).toEqual(["again"]);
  });

  it("a message the relay refuses for a dead session returns to the composer with its files, and the turn ends", () => {
    const t = setup();
    t.startSession();
    t.get().addAttachments([textFile("notes.txt", "N")]);
    t.get().sendMessage("hello?");
    t.relay({ type: "error", message: "Session not found" });
    expect(t.get()).toMatchObject({
      isSending: false,
      streamingAssistant: null,
      currentSessionId: null,
      returnedDraft: "hello?",
      error: "Session not found",
    });
    expect(t.get().pendingAttachments).toEqual([textFile("notes.txt", "N")]);
    // The relay stored nothing of it, so the conversation does not show it either.
    expect(t.get().messages).toEqual([]);
  });

  it("a session that cannot be made again hands the held message back", () => {
    const t = setup();
    t.startSession();
    t.relay({ type: "session_ended", session_id: "s1" });
    t.get().sendMessage("retry");
    t.relay({ type: "error", message: "Project folder not found" });
    expect(t.get()).toMatchObject({ isSending: false, returnedDraft: "retry", messages: [] });
  });

  it("an error for another session leaves the turn alone", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    t.relay({ type: "error", message: "Session not found", session_id: "old" });
    expect(t.get()).toMatchObject({ isSending: true, currentSessionId: "s1" });
  });
});

describe("the relay link drops during a turn", () => {
  it("the turn ends marked as cut by the connection; on return the agent is told to stop and the next message works", () => {
    const t = setup();
    midTurn(t);
    t.sockets.last.drop();
    expect(t.get().messages.at(-1)).toMatchObject({ role: "assistant", interrupted: "connection" });
    expect(blocks(t.get().messages.at(-1))).toEqual([{ type: "text", text: "Working on it" }]);

    t.clock.advance(1000);
    t.sockets.last.open();
    expect(t.sent()).toEqual([{ type: "cancel_session", session_id: "s1" }]);
    t.get().sendMessage("next");
    expect(t.get().isSending).toBe(true);
    expect(t.sent().at(-1)).toMatchObject({ type: "user_message", session_id: "s1", content: "next" });
  });

  it("a message of which nothing came back stays, marked not sent, and a copy returns to the composer", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("lost?");
    t.sockets.last.drop();
    expect(t.get().messages).toMatchObject([{ role: "user", text: "lost?", delivery: "failed" }]);
    expect(t.get().returnedDraft).toBe("lost?");
  });
});

describe("answers given while the link is down", () => {
  const ask = (t: Harness, id: string) =>
    t.relay({ type: "permission_request", session_id: "s1", request_id: id, tool_name: "bash", tool_input: { command: "ls" } });

  it("stay pending and marked, are sent once when the link returns, and reopen the turn", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("list files");
    ask(t, "r1");
    ask(t, "r2");
    t.sockets.last.drop();
    t.get().resolvePermission("r1", true, "session");
    t.get().resolvePermission("r2", false);
    expect(t.get().pendingPermissions.map((p) => p.requestId)).toEqual(["r1", "r2"]);
    expect(t.get().waitingAnswers).toEqual(["r1", "r2"]);

    // A failed attempt sends nothing and loses nothing.
    t.clock.advance(1000);
    t.sockets.last.drop();
    expect(t.get().waitingAnswers).toEqual(["r1", "r2"]);
    t.clock.advance(2000);
    t.sockets.last.open();
    expect(t.sent()).toEqual([
      { type: "permission_response", session_id: "s1", request_id: "r1", allowed: true, scope: "session", tool_name: "bash" },
      { type: "permission_response", session_id: "s1", request_id: "r2", allowed: false, scope: "once", tool_name: "bash" },
    ]);
    expect(t.get()).toMatchObject({ pendingPermissions: [], waitingAnswers: [], isSending: true, returnedDraft: null });
    expect(t.get().messages.map((m) => m.role)).toEqual(["user"]);
    t.event({ kind: "text_delta", text: "done" });
    t.event({ kind: "turn_complete" });
    expect(blocks(t.get().messages.at(-1))).toEqual([{ type: "text", text: "done" }]);
  });

  it("a tool cut off by the loss stops spinning, and runs on in the same answer when the agent goes on", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("list files");
    t.event({ kind: "tool_use_start", toolUseId: "u1", name: "bash", input: { command: "ls" } });
    ask(t, "r1");
    t.sockets.last.drop();
    expect(t.get().messages.at(-1)).toMatchObject({ interrupted: "connection", blocks: [{ toolUseId: "u1", status: "error" }] });

    t.get().resolvePermission("r1", true);
    t.clock.advance(1000);
    t.sockets.last.open();
    expect(t.get().streamingAssistant).toMatchObject({ blocks: [{ toolUseId: "u1", status: "running" }] });
    t.event({ kind: "tool_use_result", toolUseId: "u1", result: "a.txt", isError: false });
    t.event({ kind: "turn_complete" });
    const answers = t.get().messages.filter((m) => m.role === "assistant");
    expect(answers).toHaveLength(1);
    expect(answers[0]).toMatchObject({ blocks: [{ toolUseId: "u1", status: "success", result: "a.txt" }] });
    expect(answers[0].interrupted).toBeUndefined();
  });

  it("a request left unanswered through the outage is still there afterwards, and the turn is not stopped", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("list files");
    ask(t, "r1");
    t.sockets.last.drop();
    t.clock.advance(1000);
    t.sockets.last.open();
    expect(t.sent()).toEqual([]);
    expect(t.get()).toMatchObject({ isSending: true, pendingPermissions: [{ requestId: "r1" }] });
    t.get().resolvePermission("r1", true);
    expect(t.sent()).toMatchObject([{ type: "permission_response", request_id: "r1", allowed: true }]);
  });

  it("are dropped with their requests when the session ends before the link returns", () => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("list files");
    ask(t, "r1");
    t.sockets.last.drop();
    t.get().resolvePermission("r1", true);
    t.clock.advance(1000);
    t.sockets.last.receive(JSON.stringify({ type: "session_ended", session_id: "s1" }));
    t.sockets.last.open();
    expect(t.get()).toMatchObject({ pendingPermissions: [], waitingAnswers: [] });
    expect(t.sent().filter((m) => m.type === "permission_response")).toEqual([]);
  });
});

describe("reconnecting", () => {
  it("counts the attempts of a reconnection and Retry now makes the next one at once", () => {
    const t = setup();
    t.connect();
    expect(t.get().reconnectAttempt).toBe(0);
    t.sockets.last.drop();
    expect(t.get()).toMatchObject({ connectionState: "disconnected", reconnectAttempt: 1 });
    t.clock.advance(1000);
    expect(t.get()).toMatchObject({ connectionState: "connecting", reconnectAttempt: 1 });
    t.sockets.last.drop();
    expect(t.get().reconnectAttempt).toBe(2);
    // The back-off waits two seconds now; the user does not.
    t.get().retryConnection();
    expect(t.sockets.sockets).toHaveLength(3);
    expect(t.get()).toMatchObject({ connectionState: "connecting", reconnectAttempt: 2 });
    t.sockets.last.open();
    expect(t.get()).toMatchObject({ connectionState: "connected", reconnectAttempt: 0 });
    // The cancelled timer makes no attempt of its own.
    t.clock.advance(5000);
    expect(t.sockets.sockets).toHaveLength(3);
  });
});
