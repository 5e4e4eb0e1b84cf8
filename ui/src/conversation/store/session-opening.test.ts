// Opening and leaving conversations: the first Code-mode message, stored conversations, sign-out.
import { describe, expect, it } from "vitest";
import * as serviceApi from "../../shared/api/api";
import { settle, setup } from "../store-harness";
import type { ChatMessage } from "../types";

const message = (i: number): ChatMessage => ({
  id: `m${i}`,
  role: i % 2 ? "assistant" : "user",
  text: `${i}`,
  createdAt: new Date(0),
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

  it.each<[string, unknown, Record<string, unknown>]>([
    ["a refusal", new serviceApi.ApiError("boom", 500), { error: "Не удалось открыть чат.", errorKind: null }],
    ["an unreachable service", new serviceApi.NetworkError("Failed to fetch", "transport"), { errorKind: "connection" }],
  ])(
    "says why a stored conversation did not open after %s, unless another was asked for meanwhile",
    async (_name, failure, shown) => {
      const t = setup();
      t.service.getSessionMessages.mockRejectedValueOnce(failure);
      expect(await t.get().openStoredSession({ id: "y", mode: "chat" }, "tok")).toBe(false);
      expect(t.get()).toMatchObject(shown);

      t.get().clearError();
      let fail!: (error: unknown) => void;
      t.service.getSessionMessages.mockImplementationOnce(() => new Promise((_resolve, reject) => (fail = reject)));
      const first = t.get().openStoredSession({ id: "y", mode: "chat" }, "tok");
      t.get().reset();
      fail(failure);
      expect(await first).toBe(false);
      expect(t.get().error).toBeNull();
    },
  );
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
