// Code-mode turns: sending, permission requests with automatic approval, turns cut off before
// any answer, and event fields of the wrong type.
import { describe, expect, it } from "vitest";
import { blocks, image, settle, setup, T0, textFile } from "../store-harness";
import type { Attachment } from "../types";
import { isReadOnlyCommand } from "../conversation-store";

const request = (id: string, tool_name: string, tool_input: Record<string, unknown>) => ({
  type: "permission_request",
  session_id: "s1",
  request_id: id,
  tool_name,
  tool_input,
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

describe("automatic approval", () => {
  it.each([
    "rm\t-rf build",
    "RM  /tmp/x",
    "find . -name '*.o' -delete",
    "git clean -fdx",
    "Remove-Item C:\\data -Force -Recurse",
    "python -c 'import shutil; shutil.rmtree(\"x\")'",
    "rmdir /s /q build",
    "del /s /q *.tmp",
    "cmd /c rd /s build",
  ])("keeps %s waiting for the user", (command) => {
    expect(isReadOnlyCommand(command, "/work/project")).toBe(false);
  });

  // A script of the project can do anything, so "npm run format" is no longer among these.
  it.each(["ls -la", "git status", "find . -name '*.ts'", "echo deleted"])("answers %s on its own", (command) => {
    expect(isReadOnlyCommand(command, "/work/project")).toBe(true);
  });

  it("never answers a question for the user", () => {
    const t = setup();
    t.startSession();
    t.get().setYoloMode(true);
    t.relay(request("q1", "ask_user", { question: "Which one?", options: ["a", "b"] }));
    t.relay(request("r1", "bash", { command: "ls" }));
    expect(t.get().pendingPermissions.map((p) => p.requestId)).toEqual(["q1"]);
    expect(
      t
        .sent()
        .filter((m) => m.type === "permission_response")
        .map((m) => m.request_id),
    ).toEqual(["r1"]);
  });

  it.each([
    ["a new session", (t: ReturnType<typeof setup>) => t.get().createSession("/other")],
    ["reset", (t: ReturnType<typeof setup>) => t.get().reset()],
    ["setMode", (t: ReturnType<typeof setup>) => t.get().setMode("code")],
    ["setChatMode", (t: ReturnType<typeof setup>) => t.get().setChatMode("cloud")],
    ["sign-out", (t: ReturnType<typeof setup>) => t.get().signOut()],
  ])("ends with %s", (_name, act) => {
    const t = setup();
    t.startSession();
    t.get().setYoloMode(true);
    act(t);
    expect(t.get().yoloMode).toBe(false);
  });
});

describe("a relay turn cut off before any answer", () => {
  it.each<[string, (t: ReturnType<typeof setup>) => void, boolean]>([
    ["nothing came back", () => {}, true],
    ["only thinking came back", (t) => t.event({ kind: "thinking_delta", text: "hm" }), false],
    ["text came back", (t) => t.event({ kind: "text_delta", text: "Yes" }), false],
  ])("%s: text and files return to the composer only when nothing showed they arrived", (_name, answer, returned) => {
    const t = setup();
    t.startSession();
    t.get().addAttachments([textFile("notes.txt", "N")]);
    t.get().sendMessage("are you there?");
    answer(t);
    t.sockets.last.drop();
    expect(t.get()).toMatchObject({
      isSending: false,
      errorKind: "connection",
      returnedDraft: returned ? "are you there?" : null,
      pendingAttachments: returned ? [textFile("notes.txt", "N")] : [],
    });
    expect(t.get().messages[0].text).toBe("are you there?");
  });

  it("puts the files back before those added since, unless together they break the limits", () => {
    const cutOff = (added: Attachment[]) => {
      const t = setup();
      t.startSession();
      t.get().addAttachments([textFile("first.txt", "1")]);
      t.get().sendMessage("files only?");
      t.get().addAttachments(added);
      t.sockets.last.drop();
      return t.get().pendingAttachments.map((a) => a.name);
    };
    expect(cutOff([textFile("later.txt", "2")])).toEqual(["first.txt", "later.txt"]);
    const ten = Array.from({ length: 10 }, (_, i) => textFile(`n${i}.txt`, "x"));
    expect(cutOff(ten)).toEqual(ten.map((a) => a.name));
  });
});

describe("untrusted fields", () => {
  it("cuts a long title without splitting a character made of two units", async () => {
    const t = setup();
    const text = `${"a".repeat(49)}😀 and more`;
    t.get().sendCloudMessage(text, "tok");
    t.streams[0].emit({ type: "message_stop" });
    await settle();
    const title = t.creations[0].record.title as string;
    expect(title).toBe("a".repeat(49));
  });

  it.each<[string, Record<string, unknown>]>([
    ["a number as a text piece", { kind: "text_delta", text: 42 }],
    ["a text piece without text", { kind: "text_delta" }],
    ["thinking without text", { kind: "thinking_delta" }],
    ["thinking with an object", { kind: "thinking_delta", text: { a: 1 } }],
    ["a tool start without an id", { kind: "tool_use_start", name: "bash", input: {} }],
  ])("%s changes nothing", (_name, event) => {
    const t = setup();
    t.startSession();
    t.get().sendMessage("go");
    const before = t.get().streamingAssistant;
    t.event(event);
    t.frames.runFrame();
    expect(t.get().streamingAssistant).toBe(before);
    expect(blocks(t.get().streamingAssistant)).toEqual([]);
  });
});
