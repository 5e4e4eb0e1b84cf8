// The chat screen drawn for tests: stores reset to a signed-in user with a connected relay that
// records what is sent, the service's preferences and cloud stream answered here, and the host's
// dialogs answered with what the test sets.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import type { RelayClient } from "../conversation/relay-client";
import type { ChatMessage } from "../conversation/types";
import { useAppStore } from "../conversation/app-store";
import { useLanguageStore } from "../shared/i18n/i18n";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";
import { ChatScreen } from "./chat-screen";

export const appInitial = useAppStore.getState();
export const conversationInitial = useConversationStore.getState();
export const at = new Date(0);

export type Sent = Record<string, unknown>;
export let relaySent: Sent[];
export let cloudRequests: Record<string, unknown>[];
export let preferences: Record<string, unknown>;
/** The stored preferences the service answers with. */
export const setPreferences = (value: Record<string, unknown>) => void (preferences = value);
export let host: FakeHost;
export let dialogAnswer: unknown;
/** What the host's open dialog answers. */
export const setDialogAnswer = (value: unknown) => void (dialogAnswer = value);

/** A relay client that records what the store sends and reports itself connected. */
export function fakeRelay(): RelayClient {
  return {
    send: (message: Sent) => relaySent.push(message),
    sendRaw: (text: string) => relaySent.push(JSON.parse(text)),
    getState: () => "connected",
    connect: () => {},
    disconnect: () => {},
    onStateChange: () => () => {},
    onMessage: () => () => {},
  } as unknown as RelayClient;
}

/** Registers the screen's set-up and clean-up for the tests of the file that calls it. */
export function installChatScreen() {
  beforeEach(() => {
    relaySent = [];
    cloudRequests = [];
    preferences = {};
    dialogAnswer = null;
    localStorage.clear();
    window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
    useAppStore.setState(
      { ...appInitial, userToken: "tok", user: { email: "ada@example.com" }, screen: "chat", refreshUsage: async () => {} },
      true,
    );
    useConversationStore.setState({ ...conversationInitial, relayClient: fakeRelay() }, true);
    vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
      const path = new URL(input).pathname;
      if (path === "/auth/preferences" && (init?.method ?? "GET") === "GET") return new Response(JSON.stringify({ preferences }));
      if (path === "/auth/preferences") return new Response("{}");
      if (path === "/v1/cloud/messages") {
        cloudRequests.push(JSON.parse(String(init?.body)));
        // A stream that stays open until the request is aborted: the answer is still on its way.
        const signal = init?.signal;
        const body = new ReadableStream({
          start(controller) {
            signal?.addEventListener("abort", () => controller.error(new DOMException("aborted", "AbortError")));
          },
        });
        return new Response(body, { headers: { "Content-Type": "text/event-stream" } });
      }
      return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
    });
    host = new FakeHost({ "facility:open_dialog": () => dialogAnswer }).install();
  });

  afterEach(async () => {
    vi.useRealTimers();
    cleanup();
    // The store remembers its turn in flight until the aborted stream has wound down.
    useConversationStore.getState().cloudAbortController?.abort();
    await new Promise((resolve) => setTimeout(resolve, 10));
    useLanguageStore.getState().setLang("ru");
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    uninstallHost();
    delete (globalThis as { __velkari_userToken?: string }).__velkari_userToken;
  });
}

export const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
export const textarea = () => screen.getByRole("textbox") as HTMLTextAreaElement;
export const type = (text: string) => fireEvent.change(textarea(), { target: { value: text } });
/** Presses a key in the composer; true when the key's default action was left alone. */
export const press = (key: string, init: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(textarea(), { key, ...init });
export const user = (i: number, text = `question ${i}`): ChatMessage => ({ id: `u${i}`, role: "user", text, createdAt: at });
export const answer = (i: number, text = `answer ${i}`): ChatMessage => ({
  id: `a${i}`,
  role: "assistant",
  blocks: [{ type: "text", text }],
  createdAt: at,
});
export const conversation = (n: number) => Array.from({ length: n }, (_, i) => (i % 2 === 0 ? user(i) : answer(i)));

export async function renderScreen() {
  const view = render(<ChatScreen />);
  await settle();
  return view;
}
