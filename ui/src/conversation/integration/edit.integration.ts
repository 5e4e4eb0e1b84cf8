import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createConversationStore } from "../conversation-store";
import { signIn, startService, storedMessages, storedSessions, useServiceOrigin, waitFor, type Service } from "./reference-parts";

const EMAIL = "edit@example.test";
let service: Service;
let token: string;

beforeAll(async () => {
  service = await startService();
  useServiceOrigin(service.origin);
  token = await signIn(service.origin, EMAIL);
});

afterAll(async () => {
  await service?.stop();
});

// Chat mode needs no relay: its turns are plain requests to the service.
const newStore = () => createConversationStore({ storage: null, userToken: () => token, account: () => EMAIL });
type Store = ReturnType<typeof newStore>;

async function finished(store: Store, what: string) {
  await waitFor(() => !store.getState().isSending, what, 30000);
  await waitFor(() => store.getState().unsavedCount === 0, `the saves after ${what}`, 20000);
  expect(store.getState().error).toBeNull();
}

const textOf = (blocks: unknown) =>
  ((blocks as { type: string; text?: string }[]) ?? []).map((b) => (b.type === "text" ? b.text : "")).join("");

/** The stored conversation as roles and texts, the way the service lists it. */
async function stored(id: string) {
  return (await storedMessages(service.origin, token, id)).map((m) =>
    m.role === "user"
      ? `user: ${m.content.text}`
      : `assistant: ${textOf(m.content.blocks).includes("edited") ? "edited" : "plain"}`,
  );
}

describe("asking again against the reference service", () => {
  it("keeps the stored conversation in step with regenerated answers and edited questions", async () => {
    const store = newStore();
    store.getState().setThinking(false);
    store.getState().sendCloudMessage("first question", token);
    await finished(store, "the first answer");
    store.getState().sendCloudMessage("second question", token);
    await finished(store, "the second answer");
    const dbId = store.getState().currentDbSessionId!;
    expect(await stored(dbId)).toEqual(["user: first question", "assistant: plain", "user: second question", "assistant: plain"]);

    // Regenerated with thinking on, the new answer starts with a thinking block; it is stored over
    // the old one, in its place.
    store.getState().setThinking(true);
    expect(store.getState().regenerateAnswer(token)).toBe(true);
    await finished(store, "the regenerated answer");
    const regenerated = store.getState().messages[3];
    expect(regenerated.blocks?.[0].type).toBe("thinking");
    const afterRegenerate = await storedMessages(service.origin, token, dbId);
    expect(afterRegenerate).toHaveLength(4);
    expect(afterRegenerate[3].content.blocks).toEqual(JSON.parse(JSON.stringify(regenerated.blocks)));

    // The last question edited: question and answer are saved over themselves.
    store.getState().setThinking(false);
    expect(store.getState().editMessage(store.getState().messages[2].id, "second question, edited", token)).toBe(true);
    await finished(store, "the answer to the edited question");
    expect(await stored(dbId)).toEqual([
      "user: first question",
      "assistant: plain",
      "user: second question, edited",
      "assistant: edited",
    ]);

    // The first question edited: the conversation is stored anew and the old one removed.
    expect(store.getState().editMessage(store.getState().messages[0].id, "first question, edited", token)).toBe(true);
    await finished(store, "the answer to the edited first question");
    const newId = await waitFor(
      () => (store.getState().currentDbSessionId !== dbId ? store.getState().currentDbSessionId : null),
      "the new stored conversation",
    );
    expect(await stored(newId)).toEqual(["user: first question, edited", "assistant: edited"]);
    // The old one goes only after the new one holds everything, a moment after the answer.
    let sessions = await storedSessions(service.origin, token);
    for (let i = 0; i < 100 && sessions.some((s) => s.id === dbId); i++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      sessions = await storedSessions(service.origin, token);
    }
    expect(sessions.map((s) => s.id)).toEqual([newId]);

    // Opened again in another window, the stored ids let a regeneration replace in place there too.
    const other = newStore();
    expect(await other.getState().openStoredSession({ id: newId, mode: "cloud" }, token)).toBe(true);
    expect(other.getState().regenerateAnswer(token)).toBe(true);
    await finished(other, "the answer regenerated in the other window");
    expect(await stored(newId)).toEqual(["user: first question, edited", "assistant: edited"]);
    expect((await storedSessions(service.origin, token)).map((s) => s.id)).toEqual([newId]);
  });
});
