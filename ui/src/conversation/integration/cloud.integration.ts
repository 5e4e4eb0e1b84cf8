import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createConversationStore } from "../conversation-store";
import { signIn, startService, storedMessages, storedSessions, useServiceOrigin, waitFor, type Service } from "./reference-parts";

let service: Service;
let token: string;

beforeAll(async () => {
  service = await startService();
  useServiceOrigin(service.origin);
  token = await signIn(service.origin, "cloud@example.test");
});

afterAll(async () => {
  await service?.stop();
});

function newStore() {
  return createConversationStore({ storage: null, publishedToken: () => token });
}

async function turn(store: ReturnType<typeof newStore>, text: string) {
  store.getState().sendCloudMessage(text, token);
  await waitFor(() => !store.getState().isSending, `the answer to "${text}"`);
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

  it("shows the service's refusal with its status and saves nothing", async () => {
    const store = newStore();
    await turn(store, "unavailable");
    expect(store.getState().error).toBe("HTTP 503: Scripted model unavailable");
    expect(store.getState().messages.map((m) => m.role)).toEqual(["user"]);
    expect(store.getState().currentDbSessionId).toBeNull();
  });
});

async function waitForStored(dbId: string, count: number) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const messages = await storedMessages(service.origin, token, dbId);
    if (messages.length >= count || Date.now() > deadline) return messages;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
