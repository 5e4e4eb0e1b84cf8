// The conversation store that the relay fault tests drive: its relay client goes through the
// fault proxy, runs its heartbeat on a short clock, and records every connection state it
// reports and every wait it asks its timer for, so that the tests can check the back-off
// schedule and the heartbeat against what the network did. The helpers wait for what a user
// would wait for: the connection, a whole answer, or the first words of one.
import { expect } from "vitest";
import WebSocket from "ws";
import { createConversationStore } from "../conversation-store";
import { RelayClient, type RelaySocket } from "../relay-client";
import type { ChatMessage, ConnectionState } from "../types";
import { waitFor } from "./reference-parts";

/** The heartbeat runs on a short clock here, so that a silent link is noticed within seconds. */
export const HEARTBEAT = { pingIntervalMs: 500, silenceLimitMs: 3000 };

export const textOf = (message: ChatMessage | undefined) =>
  (message?.blocks ?? []).map((block) => (block.type === "text" ? block.text : "")).join("");

/** A store whose relay is at `relayUrl()` and whose user holds `token()`, both read when it connects. */
export function faultyLinkStore(relayUrl: () => string, token: () => string) {
  /** Every state the client reported, with its time, and every wait it asked its timer for. */
  const states: { state: ConnectionState; at: number }[] = [];
  const waits: number[] = [];

  const store = createConversationStore({
    storage: null,
    userToken: token,
    makeRelayClient: (userToken) => {
      const client = new RelayClient(userToken, {
        url: relayUrl(),
        createSocket: (url) => new WebSocket(url) as unknown as RelaySocket,
        setTimer: (callback, ms) => {
          waits.push(ms);
          return setTimeout(callback, ms);
        },
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        heartbeat: {
          ...HEARTBEAT,
          timers: {
            setTimer: (callback, ms) => setTimeout(callback, ms),
            clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
          },
        },
        logger: { info: () => {}, warn: () => {}, error: console.error },
      });
      client.onStateChange((state) => states.push({ state, at: Date.now() }));
      return client;
    },
  });
  const state = () => store.getState();

  /** Sends a message in the open session and waits for the whole answer. */
  async function runTurn(text: string): Promise<ChatMessage> {
    state().sendMessage(text);
    expect(state().isSending).toBe(true);
    await waitFor(() => !state().isSending, `the answer to ${JSON.stringify(text.slice(0, 40))}`, 20000);
    expect(state().error).toBeNull();
    return state().messages.at(-1)!;
  }

  const connected = () => waitFor(() => state().connectionState === "connected", "the relay connection", 15000);

  /** Streams a long answer and waits until some of it has arrived. */
  async function midAnswer(text: string) {
    state().sendMessage(text);
    await waitFor(
      () => state().streamingAssistant?.blocks?.some((b) => b.type === "text" && b.text.length > 0),
      "the answer to start streaming",
    );
  }

  return { store, state, states, waits, runTurn, connected, midAnswer };
}
