// The conversation's own state: what belongs to each mode, starting another conversation,
// compaction, undo, local notices and the errors the views show.
import { describe, expect, it } from "vitest";
import { blocks, image, settle, setup, T0, textFile } from "../store-harness";
import type { ChatMessage } from "../types";
import { buildCloudHistory } from "../cloud-stream";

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

describe("compactConversation", () => {
  it.each<[string, number, "ru" | "en", number, string]>([
    ["too few", 3, "en", 4, "Too few messages to compact."],
    ["too few, in Russian", 3, "ru", 4, "Слишком мало сообщений для сжатия."],
    ["keeps the first and the last eight", 12, "en", 10, "Context compacted: 3 messages removed, 9 remaining."],
    ["in Russian, a few removed", 12, "ru", 10, "Контекст сжат: 3 сообщения удалены, 9 осталось."],
    ["in Russian, one removed", 10, "ru", 10, "Контекст сжат: 1 сообщение удалено, 9 осталось."],
    ["in Russian, many removed", 14, "ru", 10, "Контекст сжат: 5 сообщений удалено, 9 осталось."],
    ["in English, one removed", 10, "en", 10, "Context compacted: 1 message removed, 9 remaining."],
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
