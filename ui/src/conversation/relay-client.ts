// The one connection to the service's relay. It greets the relay with the user token on every
// open, reconnects by itself with exponential back-off, and hands every parsed frame to its
// subscribers without interpreting it. The socket constructor and the timer are injectable so
// that the whole state machine runs in tests without a network or real time.

import { relayUrl } from "../shell/config";
import { clientHello } from "./protocol";
import type { ConnectionState } from "./types";

/** The part of a WebSocket the client uses; the browser's WebSocket and Node's `ws` both fit. */
export interface RelaySocket {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type SocketFactory = (url: string) => RelaySocket;

export type RelayLogger = Pick<Console, "info" | "warn" | "error">;

export type RelayClientOptions = {
  url?: string;
  createSocket?: SocketFactory;
  setTimer?: (callback: () => void, ms: number) => unknown;
  logger?: RelayLogger;
};

type MessageHandler = (message: Record<string, unknown>) => void;
type StateHandler = (state: ConnectionState) => void;

const SOCKET_OPEN = 1;
const INITIAL_DELAY_MS = 1000;
const MAX_DELAY_MS = 30000;

const browserSocket: SocketFactory = (url) => new WebSocket(url) as unknown as RelaySocket;

export class RelayClient {
  ws: RelaySocket | null = null;
  readonly handlers = new Set<MessageHandler>();
  readonly userToken: string;
  shouldReconnect = true;
  reconnectDelayMs = INITIAL_DELAY_MS;
  connectionState: ConnectionState = "disconnected";
  readonly stateHandlers = new Set<StateHandler>();

  private readonly url: string | undefined;
  private readonly createSocket: SocketFactory;
  private readonly setTimer: (callback: () => void, ms: number) => unknown;
  private readonly log: RelayLogger;

  constructor(userToken: string, options: RelayClientOptions = {}) {
    this.userToken = userToken;
    this.url = options.url;
    this.createSocket = options.createSocket ?? browserSocket;
    this.setTimer = options.setTimer ?? ((callback, ms) => setTimeout(callback, ms));
    this.log = options.logger ?? console;
  }

  connect(): void {
    if (this.connectionState !== "disconnected") return;
    this.shouldReconnect = true;
    this.setState("connecting");
    this.openSocket();
  }

  disconnect(): void {
    this.shouldReconnect = false;
    if (this.ws) {
      const socket = this.ws;
      this.ws = null;
      socket.close(1000, "client disconnect");
    }
    this.setState("disconnected");
  }

  send(message: object): void {
    if (!this.isOpen()) {
      this.log.warn("[RelayClient] cannot send, not connected:", (message as { type?: unknown }).type);
      return;
    }
    this.ws!.send(JSON.stringify(message));
  }

  sendRaw(text: string): void {
    if (!this.isOpen()) return;
    this.ws!.send(text);
  }

  onMessage(handler: MessageHandler): () => void {
    this.handlers.add(handler);
    return () => {
      this.handlers.delete(handler);
    };
  }

  onStateChange(handler: StateHandler): () => void {
    this.stateHandlers.add(handler);
    return () => {
      this.stateHandlers.delete(handler);
    };
  }

  getState(): ConnectionState {
    return this.connectionState;
  }

  /** Notifies on every call, also when the state does not change: the store relies on it. */
  setState(state: ConnectionState): void {
    this.connectionState = state;
    for (const handler of [...this.stateHandlers]) handler(state);
  }

  scheduleReconnect(): void {
    const wait = this.reconnectDelayMs;
    this.setTimer(() => this.reconnectTimerFired(), wait);
    this.reconnectDelayMs = Math.min(this.reconnectDelayMs * 2, MAX_DELAY_MS);
  }

  private reconnectTimerFired(): void {
    if (!this.shouldReconnect) return;
    if (this.connectionState === "disconnected") {
      this.connect();
    } else if (this.connectionState === "connecting" && this.ws === null) {
      // The previous attempt failed while creating its socket, so the state never left
      // "connecting"; this attempt only needs a new socket.
      this.openSocket();
    }
  }

  private isOpen(): boolean {
    return this.ws !== null && this.ws.readyState === SOCKET_OPEN;
  }

  private openSocket(): void {
    let socket: RelaySocket;
    try {
      socket = this.createSocket(this.url ?? relayUrl());
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.ws = socket;
    // Events of a socket that has since been replaced must not disturb the current one.
    const stale = () => this.ws !== null && this.ws !== socket;
    socket.onopen = () => {
      if (stale()) return;
      this.reconnectDelayMs = INITIAL_DELAY_MS;
      this.setState("connected");
      this.send(clientHello(this.userToken));
    };
    socket.onmessage = (event) => {
      if (stale()) return;
      this.receive(event.data);
    };
    socket.onclose = () => {
      if (stale()) return;
      this.setState("disconnected");
      this.ws = null;
      if (this.shouldReconnect) this.scheduleReconnect();
    };
    // A socket error is always followed by a close event, which drives the reconnection.
    socket.onerror = () => {};
  }

  private receive(data: unknown): void {
    let message: Record<string, unknown>;
    try {
      if (typeof data !== "string") throw new TypeError("not a text frame");
      const parsed: unknown = JSON.parse(data);
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
        throw new TypeError("not a JSON object");
      }
      message = parsed as Record<string, unknown>;
    } catch (error) {
      this.log.error("[RelayClient] parse error:", error);
      return;
    }
    this.log.info("[RelayClient] received:", message.type);
    for (const handler of [...this.handlers]) {
      try {
        handler(message);
      } catch (error) {
        this.log.error("[RelayClient] handler error:", error);
      }
    }
  }
}
