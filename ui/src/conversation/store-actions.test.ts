// The actions the chat screen, the session list and the settings screen call instead of writing
// store fields: effort, compaction, undo, Stop in Chat mode, the first Code-mode message, opening
// and resuming stored conversations, and sign-out.

import { describe, expect, it } from "vitest";
import type * as serviceApi from "../shared/api/api";
import { blocks, settle, setup, T0 } from "./store-harness";
import type { ChatMessage } from "./types";

const message = (i: number): ChatMessage => ({
  id: `m${i}`,
  role: i % 2 ? "assistant" : "user",
  text: `${i}`,
  createdAt: new Date(0),
});
const noticeText = (m: ChatMessage | undefined) => {
  const first = blocks(m)[0];
  return first?.type === "text" ? first.text : undefined;
};

describe("setEffort", () => {
  it.each<[string, string | null, string | null, string, string | null]>([
    ["maps med to medium", "med", "medium", "medium", "medium"],
    ["takes a level in any case and with blanks", " HIGH ", "high", "high", "high"],
    ["keeps auto as none", "auto", null, "", null],
    ["keeps null as none", null, null, "", null],
  ])("%s", (_name, level, effort, stored, saved) => {
    const t = setup();
    expect(t.get().setEffort(level, { announce: true })).toBe(true);
    expect(t.get().currentEffort).toBe(effort);
    expect(t.stored.get("velkari_effort")).toBe(stored);
    expect(t.service.savePreferences).toHaveBeenCalledWith("tok", { effort: saved });
    const notice = t.get().messages.at(-1);
    expect(notice?.id).toBe(`system-${T0}`);
    expect(noticeText(notice)).toBe(`Effort set to **${effort ?? "auto"}**`);
  });

  it("refuses an unknown level without changing anything, and announces or saves only when asked", () => {
    const t = setup({ storage: { velkari_effort: "low" } });
    expect(t.get().setEffort("turbo", { announce: true })).toBe(false);
    expect(t.get()).toMatchObject({ currentEffort: "low", messages: [] });
    expect(t.service.savePreferences).not.toHaveBeenCalled();

    t.get().setEffort("max", { save: false });
    expect(t.get()).toMatchObject({ currentEffort: "max", messages: [] });
    expect(t.stored.get("velkari_effort")).toBe("max");
    expect(t.service.savePreferences).not.toHaveBeenCalled();
  });
});

describe("compactConversation", () => {
  it.each<[string, number, "ru" | "en", number, string]>([
    ["too few", 3, "en", 4, "Too few messages to compact."],
    ["too few, in Russian", 3, "ru", 4, "Слишком мало сообщений для сжатия."],
    ["keeps the first and the last eight", 12, "en", 10, "Context compacted: 3 messages removed, 9 remaining."],
    ["in Russian", 12, "ru", 10, "Контекст сжат: 3 сообщений удалено, 9 осталось."],
    ["does not keep the first message twice", 5, "en", 6, "Context compacted: 0 messages removed, 5 remaining."],
  ])("%s", (_name, count, language, length, text) => {
    const t = setup({ language });
    const messages = Array.from({ length: count }, (_, i) => message(i));
    t.store.setState({ messages });
    t.get().compactConversation();
    const after = t.get().messages;
    expect(after).toHaveLength(length);
    expect(noticeText(after.at(-1))).toBe(text);
    if (count >= 4)
      expect(after.slice(0, -1).map((m) => m.id)).toEqual(["m0", ...messages.slice(-Math.min(8, count - 1)).map((m) => m.id)]);
    expect(t.sockets.sockets).toHaveLength(0);
  });
});

describe("undoLastChanges", () => {
  it("asks the current session to undo, and does nothing without one", () => {
    const t = setup();
    t.connect();
    t.get().undoLastChanges();
    expect(t.sent()).toEqual([]);
    t.relay({ type: "machines", machines: [{ id: "m1", name: "box", online: true }] });
    t.get().createSession("/p");
    t.relay({ type: "session_created", session_id: "s1", db_session_id: "db1" });
    t.get().undoLastChanges();
    expect(t.sent().at(-1)).toEqual({ type: "undo_session", session_id: "s1" });
  });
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

describe("startSessionWithMessage", () => {
  const ready = () => {
    const t = setup();
    t.connect();
    t.relay({ type: "machines", machines: [{ id: "m1", name: "box", online: true }] });
    return t;
  };

  it("creates the session and sends the text 300 ms after it exists, once", () => {
    const t = ready();
    expect(t.get().startSessionWithMessage("/p", "first")).toBe(true);
    expect(t.sent()).toMatchObject([{ type: "create_session", project_path: "/p" }]);
    expect(t.get().pendingFirstMessage).toBe("first");
    t.relay({ type: "session_created", session_id: "s1", db_session_id: "db1" });
    t.clock.advance(299);
    expect(t.sent()).toHaveLength(1);
    t.clock.advance(1);
    expect(t.sent().at(-1)).toMatchObject({ type: "user_message", session_id: "s1", content: "first" });
    expect(t.get().messages.map((m) => m.text)).toEqual(["first"]);
    t.relay({ type: "session_created", session_id: "s2", db_session_id: "db2" });
    t.clock.advance(1000);
    expect(t.sent().filter((m) => m.type === "user_message")).toHaveLength(1);
  });

  it.each([
    ["reset", (t: ReturnType<typeof ready>) => t.get().reset()],
    ["setMode", (t: ReturnType<typeof ready>) => t.get().setMode("chat")],
    ["signOut", (t: ReturnType<typeof ready>) => t.get().signOut()],
  ])("%s drops the waiting text, and the late session is not adopted", (_name, act) => {
    const t = ready();
    const socket = t.sockets.last;
    t.get().startSessionWithMessage("/p", "first");
    act(t);
    socket.receive({ type: "session_created", session_id: "s1", db_session_id: "db1" });
    t.clock.advance(1000);
    expect(socket.sentMessages().filter((m) => m.type === "user_message")).toEqual([]);
    expect(t.get()).toMatchObject({ pendingFirstMessage: null, returnedDraft: null, currentSessionId: null });
  });

  it.each([
    ["the relay refuses the session", (t: ReturnType<typeof ready>) => t.relay({ type: "error", message: "Machine offline" })],
    ["the connection drops", (t: ReturnType<typeof ready>) => t.sockets.last.drop()],
  ])("gives the text back when %s", (_name, fail) => {
    const t = ready();
    t.get().startSessionWithMessage("/p", "first");
    fail(t);
    expect(t.get()).toMatchObject({ pendingFirstMessage: null, returnedDraft: "first", errorKind: "connection" });
    expect(t.get().takeReturnedDraft()).toBe("first");
    expect(t.get().returnedDraft).toBeNull();
  });

  it("refuses at once, giving the text back, while the relay is not connected", () => {
    const t = setup();
    t.get().initClient("tok");
    t.get().selectMachine("m1");
    expect(t.get().startSessionWithMessage("/p", "first")).toBe(false);
    expect(t.get()).toMatchObject({ returnedDraft: "first", pendingFirstMessage: null, errorKind: "connection" });
    expect(t.sockets.last.sent).toEqual([]);
  });
});

describe("opening a stored conversation", () => {
  const stored = (id: string, role: string, content: unknown, created_at = "2026-01-02T03:04:05Z"): serviceApi.StoredMessage => ({
    id,
    role,
    content,
    created_at,
  });
  const history = [
    stored("u1", "user", {
      text: "hello",
      attachments: [{ name: "a.txt", type: "text", mimeType: "text/plain", textContent: "x" }],
    }),
    stored("a1", "assistant", { blocks: [{ type: "text", text: "Connection lost. Reconnecting..." }] }),
    stored("a2", "assistant", {
      blocks: [
        { type: "text", text: "Connection lost." },
        { type: "tool_use", toolUseId: "t", name: "bash", input: {} },
      ],
    }),
    stored("s1", "system", { text: "ignored" }),
    stored("a3", "assistant", {}, "not a time"),
  ];

  it("switches to Code mode, loads the history, resumes the session and keeps the history when it is answered", async () => {
    const t = setup();
    t.connect();
    t.service.getSessionMessages.mockResolvedValue({ messages: history });
    const opened = await t.get().openStoredSession({ id: "db7", mode: "code", project_path: "/proj" }, "tok");
    expect(opened).toBe(true);
    expect(t.service.getSessionMessages).toHaveBeenCalledWith("tok", "db7");
    expect(t.get()).toMatchObject({ mode: "code", currentDbSessionId: "db7", currentProjectPath: "/proj" });
    expect(t.get().messages).toEqual([
      {
        id: "u1",
        role: "user",
        text: "hello",
        attachments: [{ name: "a.txt", type: "text", mimeType: "text/plain", textContent: "x" }],
        createdAt: new Date("2026-01-02T03:04:05Z"),
      },
      {
        id: "a2",
        role: "assistant",
        blocks: [
          { type: "text", text: "Connection lost." },
          { type: "tool_use", toolUseId: "t", name: "bash", input: {}, status: "success" },
        ],
        createdAt: new Date("2026-01-02T03:04:05Z"),
      },
      { id: "a3", role: "assistant", blocks: [], createdAt: new Date(0) },
    ]);
    expect(t.sent()).toEqual([{ type: "resume_session", db_session_id: "db7" }]);
    t.relay({ type: "session_created", session_id: "live", db_session_id: "db7" });
    expect(t.get().currentSessionId).toBe("live");
    expect(t.get().messages).toHaveLength(3);
  });

  it("opens a chat conversation without the relay", async () => {
    const t = setup();
    t.connect();
    t.get().setMode("code");
    t.service.getSessionMessages.mockResolvedValue({ messages: [history[0]] });
    await t.get().openStoredSession({ id: "c1", mode: "cloud" }, "tok");
    expect(t.get()).toMatchObject({ mode: "chat", currentDbSessionId: "c1", currentProjectPath: null });
    expect(t.sent()).toEqual([]);
  });

  it("lets the latest open win over an answer still on its way, also at the relay", async () => {
    const t = setup();
    t.connect();
    t.get().setMode("code");
    const answers: ((value: { messages: serviceApi.StoredMessage[] }) => void)[] = [];
    t.service.getSessionMessages.mockImplementation(() => new Promise((resolve) => answers.push(resolve)));
    const first = t.get().openStoredSession({ id: "old", mode: "code", project_path: "/old" }, "tok");
    const second = t.get().openStoredSession({ id: "new", mode: "code", project_path: "/new" }, "tok");
    answers[1]({ messages: [stored("n", "user", { text: "new" })] });
    await second;
    answers[0]({ messages: [stored("o", "user", { text: "old" })] });
    expect(await first).toBe(false);
    expect(t.get()).toMatchObject({ currentDbSessionId: "new", currentProjectPath: "/new" });
    expect(t.get().messages.map((m) => m.id)).toEqual(["n"]);
    expect(t.sent()).toEqual([{ type: "resume_session", db_session_id: "new" }]);
  });

  it("drops the relay's answer for a session the user has since left", async () => {
    const t = setup();
    t.connect();
    t.service.getSessionMessages.mockResolvedValue({ messages: [] });
    await t.get().openStoredSession({ id: "a", mode: "code" }, "tok");
    await t.get().openStoredSession({ id: "b", mode: "code" }, "tok");
    t.relay({ type: "session_created", session_id: "live-a", db_session_id: "a" });
    expect(t.get()).toMatchObject({ currentSessionId: null, currentDbSessionId: "b" });
    t.relay({ type: "session_created", session_id: "live-b", db_session_id: "b" });
    expect(t.get()).toMatchObject({ currentSessionId: "live-b", currentDbSessionId: "b" });
  });

  it("leaves the conversation as it was when loading fails or there is no token", async () => {
    const t = setup();
    t.store.setState({ messages: [message(0)], currentDbSessionId: "x" });
    t.service.getSessionMessages.mockRejectedValue(new Error("HTTP 500"));
    expect(await t.get().openStoredSession({ id: "y", mode: "chat" }, "tok")).toBe(false);
    expect(await t.get().openStoredSession({ id: "y", mode: "chat" }, "")).toBe(false);
    expect(t.get()).toMatchObject({ currentDbSessionId: "x", messages: [message(0)] });
  });
});

describe("signOut", () => {
  it("forgets everything that belonged to the account, including a turn in flight", async () => {
    const t = setup();
    t.startSession();
    t.get().setYoloMode(true);
    t.get().sendMessage("go");
    t.event({ kind: "text_delta", text: "partial" });
    t.event({ kind: "cost_update", totalCostUsd: 1, totalInputTokens: 2, totalOutputTokens: 3, calls: 4 });
    t.relay({
      type: "permission_request",
      session_id: "s1",
      request_id: "r1",
      tool_name: "bash",
      tool_input: { command: "rm -rf x" },
    });
    t.get().addAttachments([{ name: "a.txt", type: "text", mimeType: "text/plain", textContent: "x" }]);
    t.store.setState({ error: "boom", errorKind: "connection", promptSuggestion: "next" });
    const socket = t.sockets.last;

    t.get().signOut();
    socket.drop();
    t.frames.runFrame();
    await settle();

    expect(t.get()).toMatchObject({
      relayClient: null,
      connectionState: "disconnected",
      isSending: false,
      streamingAssistant: null,
      messages: [],
      pendingPermissions: [],
      yoloMode: false,
      pendingAttachments: [],
      machines: [],
      selectedMachineId: null,
      currentSessionId: null,
      currentDbSessionId: null,
      currentProjectPath: null,
      error: null,
      errorKind: null,
      sessionCostUsd: 0,
      sessionCalls: 0,
      promptSuggestion: null,
      pendingFirstMessage: null,
    });
    expect(t.forgetPublishedToken).toHaveBeenCalledTimes(1);
  });

  it("aborts a cloud turn in flight and keeps its late events out of the next account", () => {
    const t = setup();
    t.get().sendCloudMessage("hi", "tok");
    t.get().signOut();
    expect(t.streams[0].signal.aborted).toBe(true);
    t.streams[0].emit({ type: "text_delta", text: "late" });
    t.streams[0].emit({ type: "message_stop" });
    expect(t.get()).toMatchObject({ isSending: false, streamingAssistant: null, messages: [], cloudAbortController: null });
    // Only the question, saved when it was asked; nothing that came after the sign-out.
    expect(t.creations.map((c) => c.record.title)).toEqual(["hi"]);
    expect(t.service.saveMessage).not.toHaveBeenCalled();
  });
});

describe("errors seen by the views", () => {
  it.each<[string, (t: ReturnType<typeof setup>) => void, string, string]>([
    [
      "a quota refusal from the cloud",
      (t) => {
        t.get().sendCloudMessage("hi", "tok");
        t.streams[0].emit({ type: "error", error: "HTTP 429: quota exceeded" });
      },
      "HTTP 429: quota exceeded",
      "quota",
    ],
    [
      "a failed cloud request",
      (t) => {
        t.get().sendCloudMessage("hi", "tok");
        t.streams[0].fail(new TypeError("Failed to fetch"));
      },
      "Failed to fetch",
      "connection",
    ],
    [
      "a relay error",
      (t) => {
        t.connect();
        t.relay({ type: "error", message: "Machine offline" });
      },
      "Machine offline",
      "connection",
    ],
    [
      "an agent error",
      (t) => {
        t.startSession();
        t.get().sendMessage("x");
        t.event({ kind: "error", message: "Rate limit reached" });
      },
      "Rate limit reached",
      "quota",
    ],
    [
      "too many files",
      (t) =>
        t.get().addAttachments(Array.from({ length: 11 }, (_, i) => ({ name: `${i}`, type: "other" as const, mimeType: "x" }))),
      "Файл «10» не прикреплён: можно прикрепить не больше 10 файлов.",
      "validation",
    ],
    [
      "a view's own check",
      (t) => t.get().showError("Microphone unavailable", "validation"),
      "Microphone unavailable",
      "validation",
    ],
  ])("%s sets the kind with the text, and clearing removes both", async (_name, act, error, errorKind) => {
    const t = setup();
    act(t);
    await settle();
    expect(t.get()).toMatchObject({ error, errorKind });
    t.get().clearError();
    expect(t.get()).toMatchObject({ error: null, errorKind: null });
  });

  it("clearSuggestion forgets the proposed message", () => {
    const t = setup();
    t.store.setState({ promptSuggestion: "run the tests" });
    t.get().clearSuggestion();
    expect(t.get().promptSuggestion).toBeNull();
  });
});
