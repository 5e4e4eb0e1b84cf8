// Faults found in review of the conversation engine, each shown with the smallest conversation
// that shows it: automatic approval, what survives sign-out, what a stopped or failed cloud turn
// keeps, local notices, sending without a relay, and event fields of the wrong type.

import { describe, expect, it } from "vitest";
import { buildCloudHistory } from "./cloud-stream";
import { isReadOnlyCommand } from "./conversation-store";
import { blocks, settle, setup, T0, textFile, type Harness } from "./store-harness";
import type { Attachment, ChatMessage } from "./types";

const request = (id: string, tool_name: string, tool_input: Record<string, unknown>) => ({
  type: "permission_request",
  session_id: "s1",
  request_id: id,
  tool_name,
  tool_input,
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

describe("local notices", () => {
  const notice: ChatMessage = {
    id: `system-${T0}`,
    role: "assistant",
    blocks: [{ type: "text", text: "Effort set to **max**" }],
    createdAt: new Date(T0),
  };

  it("are not sent to the cloud model", () => {
    const user: ChatMessage = { id: "u", role: "user", text: "hi", createdAt: new Date(T0) };
    expect(buildCloudHistory([user, notice])).toEqual([{ role: "user", content: "hi" }]);
  });

  it("are not saved to the service, in a new stored conversation or an existing one", async () => {
    const t = setup();
    t.get().setEffort("max", { announce: true });
    t.get().sendCloudMessage("q1", "tok");
    expect(t.streams[0].history).toEqual([{ role: "user", content: "q1" }]);
    t.streams[0].emit({ type: "message_stop" });
    t.creations[0].resolve("db-3");
    await settle();
    t.get().compactConversation();
    t.get().sendCloudMessage("q2", "tok");
    t.streams[1].emit({ type: "message_stop" });
    await settle();
    const saved = t.service.saveMessage.mock.calls.map((c) => JSON.stringify(c[3]));
    expect(saved).toEqual([{ text: "q1" }, { blocks: [] }, { text: "q2" }, { blocks: [] }].map((c) => JSON.stringify(c)));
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
