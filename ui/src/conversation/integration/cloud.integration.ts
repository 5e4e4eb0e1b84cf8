import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { createConversationStore } from "../conversation-store";
import { SAVE_QUEUE_KEY } from "../cloud-save-queue";
import { RelayClient, type RelaySocket } from "../relay-client";
import { FaultProxy } from "./fault-proxy";
import { signIn, startService, storedMessages, storedSessions, useServiceOrigin, waitFor, type Service } from "./reference-parts";

const EMAIL = "cloud@example.test";
let service: Service;
let proxy: FaultProxy;
let token: string;

beforeAll(async () => {
  service = await startService();
  proxy = await FaultProxy.start(service.origin);
  // Everything the store sends goes through the proxy, so that the tests can take the service away.
  useServiceOrigin(proxy.origin);
  token = await signIn(service.origin, EMAIL);
});

afterEach(() => proxy.up());

afterAll(async () => {
  await proxy?.stop();
  await service?.stop();
});

/** The web view's storage, kept by the test so that a second window can find what the first left. */
function memoryStorage() {
  const values = new Map<string, string>();
  return { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v), values };
}

function newStore(storage: ReturnType<typeof memoryStorage> | null = null) {
  return createConversationStore({
    storage,
    userToken: () => token,
    account: () => EMAIL,
    makeRelayClient: (userToken) =>
      new RelayClient(userToken, {
        url: proxy.relayUrl,
        createSocket: (url) => new WebSocket(url) as unknown as RelaySocket,
        logger: { info: () => {}, warn: () => {}, error: () => {} },
      }),
  });
}

type Store = ReturnType<typeof newStore>;

async function turn(store: Store, text: string) {
  store.getState().sendCloudMessage(text, token);
  await waitFor(() => !store.getState().isSending, `the answer to "${text}"`, 30000);
}

const textOf = (blocks: unknown) =>
  ((blocks as { type: string; text?: string }[]) ?? []).map((b) => (b.type === "text" ? b.text : "")).join("");

async function waitForStored(dbId: string, count: number, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const messages = await storedMessages(service.origin, token, dbId);
    if (messages.length >= count || Date.now() > deadline) return messages;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function sessionTitled(title: string) {
  return (await storedSessions(service.origin, token)).filter((s) => s.title === title);
}

async function waitForSession(title: string, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const [found] = await sessionTitled(title);
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for the stored conversation "${title}"`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe("chat-mode turns against the reference service", () => {
  it("streams answers, then creates the stored conversation and saves each turn", async () => {
    const store = newStore();
    store.getState().setThinking(true);
    await turn(store, "Use a tool please, fragmented crlf noisy twice");
    const [user, answer] = store.getState().messages;
    expect(user).toMatchObject({ role: "user", text: "Use a tool please, fragmented crlf noisy twice" });
    const kinds = answer.blocks!.map((b) => b.type);
    expect(kinds[0]).toBe("thinking");
    expect(kinds).toContain("tool_use");
    expect(answer.blocks!.find((b) => b.type === "tool_use")).toMatchObject({ status: "success" });
    expect(answer.blocks!.some((b) => b.type === "text" && b.text.length > 20)).toBe(true);
    expect(answer.completedAt).toBeInstanceOf(Date);
    expect(answer.interrupted).toBeUndefined();
    expect(store.getState().error).toBeNull();

    const dbId = await waitFor(() => store.getState().currentDbSessionId, "the stored conversation");
    const sessions = await storedSessions(service.origin, token);
    expect(sessions.find((s) => s.id === dbId)).toMatchObject({
      mode: "cloud",
      title: "Use a tool please, fragmented crlf noisy twice",
    });
    const first = await waitForStored(dbId, 2);
    expect(first.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(first[0].content).toEqual({ text: "Use a tool please, fragmented crlf noisy twice" });
    expect(first[1].content).toEqual({ blocks: JSON.parse(JSON.stringify(answer.blocks)) });

    await turn(store, "And now an error");
    expect(store.getState().error).toBeTruthy();
    expect(store.getState().streamingAssistant).toBeNull();
    const after = await waitForStored(dbId, 3);
    expect(after[2]).toMatchObject({ role: "user", content: { text: "And now an error" } });
  });

  it("shows the service's refusal with its status, and keeps the refused question as not sent", async () => {
    const store = newStore();
    await turn(store, "unavailable");
    expect(store.getState().error).toBe("HTTP 503: Scripted model unavailable");
    expect(store.getState().messages).toMatchObject([{ role: "user", text: "unavailable", delivery: "failed" }]);
    const dbId = await waitFor(() => store.getState().currentDbSessionId, "the stored conversation");
    expect((await waitForStored(dbId, 1)).map((m) => m.content)).toEqual([{ text: "unavailable", delivery: "failed" }]);
  });
});

describe("chat mode when the service goes away", () => {
  it("keeps a cut answer marked, keeps a question sent during the outage, and saves both once the service is back", async () => {
    const store = newStore(memoryStorage());
    store.getState().setThinking(false);
    store.getState().sendCloudMessage("long 3000 rate 300 please, outage one", token);
    await waitFor(() => textOf(store.getState().streamingAssistant?.blocks).length > 40, "part of the answer", 15000);
    proxy.down();
    await waitFor(() => !store.getState().isSending, "the turn to end");

    const cut = store.getState().messages.at(-1)!;
    const arrived = textOf(cut.blocks);
    expect(cut).toMatchObject({ role: "assistant", interrupted: "connection" });
    expect(cut.completedAt).toBeUndefined();
    expect(arrived.length).toBeGreaterThan(40);
    expect(store.getState().errorKind).toBe("connection");

    await turn(store, "are you still there, outage one?");
    expect(store.getState().messages.at(-1)).toMatchObject({ text: "are you still there, outage one?", delivery: "failed" });
    expect(store.getState().unsavedCount).toBeGreaterThan(0);

    proxy.up();
    const dbId = await waitFor(() => store.getState().currentDbSessionId, "the stored conversation", 20000);
    await waitFor(() => store.getState().unsavedCount === 0, "the saves to go out", 40000);
    const stored = await storedMessages(service.origin, token, dbId);
    expect(stored.map((m) => [m.role, m.content.text ?? textOf(m.content.blocks)])).toEqual([
      ["user", "long 3000 rate 300 please, outage one"],
      ["assistant", arrived],
      ["user", "are you still there, outage one?"],
    ]);
    expect(stored[1].content.interrupted).toBe("connection");
    expect(stored[2].content.delivery).toBe("failed");

    // Sent again with one click, the question is answered and its stored copy loses the mark in place.
    const failedId = store.getState().messages.at(-1)!.id;
    expect(store.getState().resendMessage(failedId, token)).toBe(true);
    await waitFor(() => !store.getState().isSending, "the answer to the question sent again", 30000);
    await waitFor(() => store.getState().unsavedCount === 0, "the saves to go out", 20000);
    const final = await storedMessages(service.origin, token, dbId);
    expect(final.map((m) => m.role)).toEqual(["user", "assistant", "user", "assistant"]);
    expect(final[2].content).toEqual({ text: "are you still there, outage one?" });
  });

  it("saves on the next start what a window closed during the outage held", async () => {
    const storage = memoryStorage();
    const first = newStore(storage);
    proxy.down();
    await turn(first, "written while down, then the window closed");
    expect(first.getState().messages.at(-1)).toMatchObject({ delivery: "failed" });
    expect(storage.values.get(SAVE_QUEUE_KEY)).toContain("written while down, then the window closed");
    proxy.up();

    // A new window on the same storage: it has a token again when the chat screen starts it.
    const second = newStore(storage);
    second.getState().initClient(token);
    try {
      const session = await waitForSession("written while down, then the window closed");
      expect((await waitForStored(session.id, 1)).map((m) => m.content)).toEqual([
        { text: "written while down, then the window closed", delivery: "failed" },
      ]);
      await waitFor(() => storage.values.get(SAVE_QUEUE_KEY) === "", "the queue to empty");
    } finally {
      second.getState().disposeClient();
    }
  });

  it("tries the creation of the stored conversation again after a 500, and loses no later turn", async () => {
    const store = newStore();
    proxy.failNext({ method: "POST", path: "/sessions" }, 500);
    await turn(store, "first turn after a failed creation");
    await turn(store, "second turn after a failed creation");
    const dbId = await waitFor(() => store.getState().currentDbSessionId, "the stored conversation", 20000);
    await waitFor(() => store.getState().unsavedCount === 0, "the saves to go out", 20000);
    expect(proxy.requests.filter((r) => r.method === "POST" && r.path === "/sessions").map((r) => r.failedWith)).toContain(500);
    expect(await sessionTitled("first turn after a failed creation")).toHaveLength(1);
    const stored = await storedMessages(service.origin, token, dbId);
    expect(stored.map((m) => [m.role, m.content.text ?? "answer"])).toEqual([
      ["user", "first turn after a failed creation"],
      ["assistant", "answer"],
      ["user", "second turn after a failed creation"],
      ["assistant", "answer"],
    ]);
  });
});
