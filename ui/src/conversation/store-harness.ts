// A conversation store wired to fakes: sockets, display frames, a clock, the cloud stream and the
// service. Tests drive the relay and the stream by hand and read what the store did.

import { vi } from "vitest";
import type * as serviceApi from "../shared/api/api";
import type { CloudStreamEvent, HistoryEntry } from "./cloud-stream";
import { createConversationStore, type ConversationService } from "./conversation-store";
import { RelayClient } from "./relay-client";
import { ManualClock, ManualFrames, SocketFactory, silentLogger } from "./test-support";
import type { Attachment, ChatMessage } from "./types";

export const T0 = 1_700_000_000_000;

export type StreamCall = {
  token: string;
  history: HistoryEntry[];
  model: string;
  emit: (event: CloudStreamEvent) => void;
  signal: AbortSignal;
  thinking?: boolean;
  finish: () => void;
  fail: (error: unknown) => void;
};

/** Settles every pending promise callback, so that chained saves have run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

export function setup(
  options: {
    storage?: Record<string, string>;
    token?: string | null;
    service?: ConversationService;
    language?: "ru" | "en";
    /** The daemon restart as the store sees it; by default none is running. */
    daemon?: { starting: () => boolean; ready: () => Promise<void> };
  } = {},
) {
  const sockets = new SocketFactory();
  const clock = new ManualClock(T0);
  const frames = new ManualFrames();
  const stored = new Map(Object.entries(options.storage ?? {}));
  const storage = { getItem: (k: string) => stored.get(k) ?? null, setItem: (k: string, v: string) => void stored.set(k, v) };
  const creations: { record: Record<string, unknown>; resolve: (id: string) => void; reject: () => void }[] = [];
  const service = {
    createSession: vi.fn(
      (_token: string, record: Record<string, unknown>) =>
        new Promise<{ session: { id: string } }>((resolve, reject) => {
          creations.push({ record, resolve: (id) => resolve({ session: { id } }), reject: () => reject(new Error("HTTP 500")) });
        }),
    ),
    saveMessage: vi.fn(async (_t: string, _id: string, _role: string, _content: unknown, _clientId?: string) => {}),
    savePreferences: vi.fn(async () => {}),
    getSessionMessages: vi.fn(async (_t: string, _id: string) => ({ messages: [] as serviceApi.StoredMessage[] })),
    deleteSession: vi.fn(async (_t: string, _id: string) => ({})),
  };
  const streams: StreamCall[] = [];
  const stream = vi.fn(
    (
      token: string,
      history: HistoryEntry[],
      model: string,
      emit: (e: CloudStreamEvent) => void,
      signal: AbortSignal,
      thinking?: boolean,
    ) => new Promise<void>((finish, fail) => streams.push({ token, history, model, emit, signal, thinking, finish, fail })),
  );
  const logger = { error: vi.fn() };
  const forgetPublishedToken = vi.fn();
  const store = createConversationStore({
    storage,
    makeRelayClient: (token) =>
      new RelayClient(token, {
        url: "ws://relay.test/ws/client",
        createSocket: sockets.create,
        setTimer: clock.setTimeout,
        clearTimer: clock.clearTimeout,
        logger: silentLogger(),
      }),
    service: options.service ?? service,
    stream,
    frames: { request: frames.request, cancel: frames.cancel },
    clock,
    userToken: () => (options.token === undefined ? "tok" : options.token),
    forgetPublishedToken,
    language: () => options.language ?? "en",
    logger,
    daemonStarting: options.daemon?.starting ?? (() => false),
    daemonReady: options.daemon?.ready ?? (() => Promise.resolve()),
  });
  const get = () => store.getState();
  const connect = () => {
    get().initClient("tok");
    sockets.last.open();
  };
  const relay = (message: unknown) => sockets.last.receive(message);
  /** Everything sent on the current socket after its hello. */
  const sent = () => sockets.last.sentMessages().slice(1);
  const startSession = (sessionId = "s1", dbSessionId: string | null = "db1") => {
    connect();
    relay({ type: "machines", machines: [{ id: "m1", name: "box", online: true }] });
    get().createSession("/work/project");
    relay({ type: "session_created", session_id: sessionId, db_session_id: dbSessionId });
  };
  const event = (e: unknown, sessionId = "s1") => relay({ type: "session_event", session_id: sessionId, event: e });
  return {
    store,
    get,
    forgetPublishedToken,
    sockets,
    clock,
    frames,
    stored,
    service,
    creations,
    streams,
    stream,
    logger,
    connect,
    relay,
    sent,
    startSession,
    event,
  };
}

export const textFile = (name: string, textContent: string): Attachment => ({
  name,
  type: "text",
  mimeType: "text/plain",
  textContent,
});
export const image = (base64: string): Attachment => ({ name: "p.png", type: "image", mimeType: "image/png", base64 });
export const blocks = (m: ChatMessage | null | undefined) => m?.blocks ?? [];

export type Harness = ReturnType<typeof setup>;
