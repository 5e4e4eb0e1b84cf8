// The sidebar drawn for tests: a signed-in user on the chat screen, the stores reset, and every
// request to the service held until the test answers it, so that each test decides the order in
// which the answers arrive.
import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import type { Session } from "../../shared/api/api";
import { useAppStore } from "../../conversation/app-store";

const ORIGIN = "http://127.0.0.1:9";
export const session = (id: string, fields: Partial<Session> = {}): Session => ({
  id,
  title: `Chat ${id}`,
  mode: "chat",
  pinned: false,
  updated_at: "2026-01-01T00:00:00Z",
  ...fields,
});

type Pending = { path: string; method: string; resolve: (body: unknown, status?: number) => void };
export let pending: Pending[];
const initialConversation = useConversationStore.getState();

/** Resets the stores before each test and holds the service's requests in `pending`. */
export function installSidebar() {
  beforeEach(() => {
    pending = [];
    window.__VELKARI_CONFIG__ = { serviceOrigin: ORIGIN };
    vi.stubGlobal(
      "fetch",
      (url: string, init: RequestInit = {}) =>
        new Promise<Response>((resolve) => {
          pending.push({
            path: url.slice(ORIGIN.length),
            method: init.method ?? "GET",
            resolve: (body, status = 200) => resolve(new Response(JSON.stringify(body), { status })),
          });
        }),
    );
    useAppStore.setState({ userToken: "tok", user: { email: "a@b.c" }, screen: "chat" });
    useConversationStore.setState(initialConversation, true);
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete window.__VELKARI_CONFIG__;
  });
}

/** Answers the oldest waiting request to `path` (and `method`). */
export async function answer(path: string, body: unknown, method = "GET", status = 200) {
  const index = pending.findIndex((p) => p.path === path && p.method === method);
  if (index < 0)
    throw new Error(`no ${method} ${path} waiting; waiting: ${pending.map((p) => `${p.method} ${p.path}`).join(", ")}`);
  const [request] = pending.splice(index, 1);
  await act(async () => {
    request.resolve(body, status);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export const rowLabels = () =>
  Array.from(document.querySelectorAll(".session-row .sidebar-entry-label")).map((e) => e.textContent);
