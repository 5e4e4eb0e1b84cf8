// The one connection to the service's relay. It greets the relay with the user token on every
// open, reconnects by itself with exponential back-off, and hands every parsed frame to its
// subscribers without interpreting it. The socket constructor and the timers are injectable so
// that the whole state machine runs in tests without a network or real time.
//
// A link can die without closing: a router drops it, a laptop sleeps, bytes are swallowed. A page
// cannot see the WebSocket pings that would reveal it, so when the relay says in its welcome that
// it answers pings of the protocol's own, the client sends one at every interval and gives the
// socket up when no frame at all arrived within the silence limit. A relay that announces nothing
// is left alone, as before: a ping it does not know would only earn an error message.

import { relayUrl } from "../shared/api/config";
import { clientHello } from "./protocol";
import type { ConnectionState } from "./types";
import {
  browserSocket,
  type RelayClientOptions,
  type RelayLogger,
  type RelaySocket,
  type SocketFactory,
  type TimerFunctions,
} from "./relay-socket";

export type { RelaySocket } from "./relay-socket";

type MessageHandler = (message: Record<string, unknown>) => void;
type StateHandler = (state: ConnectionState) => void;

const SOCKET_OPEN = 1;
const INITIAL_DELAY_MS = 1000;
const MAX_DELAY_MS = 30000;
export const PING_INTERVAL_MS = 25000;
export const SILENCE_LIMIT_MS = 45000;
/** The relay's feature word for pings of the protocol's own. */
const HEARTBEAT_FEATURE = "heartbeat";

const PING_FRAME = JSON.stringify({ type: "ping" });

export class RelayClient {
  ws: RelaySocket | null = null;
  readonly handlers = new Set<MessageHandler>();
  readonly userToken: string;
  shouldReconnect = true;
  reconnectDelayMs = INITIAL_DELAY_MS;
  connectionState: ConnectionState = "disconnected";
  readonly stateHandlers = new Set<StateHandler>();

  /** Sockets opened since the last successful open (or since connect), the current one included. */
  attempt = 0;
  /** True from the first loss of an open link until the next open: the client is reconnecting. */
  reconnecting = false;

  private readonly url: string | undefined;
  private readonly createSocket: SocketFactory;
  private readonly setTimer: (callback: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;
  private readonly heartbeatTimers: TimerFunctions;
  private readonly pingIntervalMs: number;
  private readonly silenceLimitMs: number;
  private readonly log: RelayLogger;
  private reconnectTimer: unknown = null;
  /** Sockets given up for their silence; whatever they report later is ignored. */
  private readonly abandoned = new WeakSet<RelaySocket>();
  private pingTimer: unknown = null;
  private silenceTimer: unknown = null;

  constructor(userToken: string, options: RelayClientOptions = {}) {
    this.userToken = userToken;
    this.url = options.url;
    this.createSocket = options.createSocket ?? browserSocket;
    this.setTimer = options.setTimer ?? ((callback, ms) => setTimeout(callback, ms));
    this.clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
    this.heartbeatTimers = options.heartbeat?.timers ?? { setTimer: this.setTimer, clearTimer: this.clearTimer };
    this.pingIntervalMs = options.heartbeat?.pingIntervalMs ?? PING_INTERVAL_MS;
    this.silenceLimitMs = options.heartbeat?.silenceLimitMs ?? SILENCE_LIMIT_MS;
    this.log = options.logger ?? console;
  }

  /** Whether the relay announced the heartbeat on the current socket. */
  get heartbeatActive(): boolean {
    return this.silenceTimer !== null;
  }

  connect(): void {
    if (this.connectionState !== "disconnected") return;
    this.shouldReconnect = true;
    this.attempt += 1;
    this.setState("connecting");
    this.openSocket();
  }

  disconnect(): void {
    this.shouldReconnect = false;
    this.stopHeartbeat();
    this.reconnecting = false;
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
    const timer = this.setTimer(() => {
      if (this.reconnectTimer === timer) this.reconnectTimer = null;
      this.reconnectTimerFired();
    }, wait);
    this.reconnectTimer = timer;
    this.reconnectDelayMs = Math.min(this.reconnectDelayMs * 2, MAX_DELAY_MS);
  }

  /**
   * The user's "Retry now": the attempt the back-off timer waits for is made at once. The wait
   * that timer would have used is kept for the next failure, so retrying by hand never makes the
   * client press a relay that is down harder than its schedule does.
   */
  retryNow(): void {
    if (!this.shouldReconnect || this.connectionState === "connected" || this.ws !== null) return;
    if (this.reconnectTimer !== null) {
      this.clearTimer(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    this.reconnectTimerFired();
  }

  private reconnectTimerFired(): void {
    if (!this.shouldReconnect) return;
    if (this.connectionState === "disconnected") {
      this.connect();
    } else if (this.connectionState === "connecting" && this.ws === null) {
      // The previous attempt failed while creating its socket, so the state never left
      // "connecting"; this attempt only needs a new socket.
      this.attempt += 1;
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
    const stale = () => this.abandoned.has(socket) || (this.ws !== null && this.ws !== socket);
    socket.onopen = () => {
      if (stale()) return;
      this.reconnectDelayMs = INITIAL_DELAY_MS;
      this.attempt = 0;
      this.reconnecting = false;
      // The hello goes first: subscribers may send as soon as they hear "connected", and the
      // relay closes a socket whose first message is anything else.
      this.send(clientHello(this.userToken));
      this.setState("connected");
    };
    socket.onmessage = (event) => {
      if (stale()) return;
      this.heard();
      this.receive(event.data);
    };
    socket.onclose = () => {
      if (stale()) return;
      this.socketEnded();
    };
    // A socket error is always followed by a close event, which drives the reconnection.
    socket.onerror = () => {};
  }

  /** The current socket is gone: by its close event, or given up for its silence. */
  private socketEnded(): void {
    this.stopHeartbeat();
    if (this.shouldReconnect) this.reconnecting = true;
    this.ws = null;
    this.setState("disconnected");
    if (this.shouldReconnect) this.scheduleReconnect();
  }

  /** A frame arrived: the link is alive for another silence limit. */
  private heard(): void {
    if (this.silenceTimer === null) return;
    this.heartbeatTimers.clearTimer(this.silenceTimer);
    this.armSilenceTimer();
  }

  private startHeartbeat(): void {
    if (this.silenceTimer !== null) return;
    this.armSilenceTimer();
    this.armPingTimer();
  }

  private stopHeartbeat(): void {
    if (this.pingTimer !== null) this.heartbeatTimers.clearTimer(this.pingTimer);
    if (this.silenceTimer !== null) this.heartbeatTimers.clearTimer(this.silenceTimer);
    this.pingTimer = null;
    this.silenceTimer = null;
  }

  private armPingTimer(): void {
    this.pingTimer = this.heartbeatTimers.setTimer(() => {
      this.pingTimer = null;
      if (this.silenceTimer === null) return;
      this.sendRaw(PING_FRAME);
      this.armPingTimer();
    }, this.pingIntervalMs);
  }

  private armSilenceTimer(): void {
    const socket = this.ws;
    this.silenceTimer = this.heartbeatTimers.setTimer(() => {
      this.silenceTimer = null;
      if (socket === null || this.ws !== socket) return;
      this.log.warn(`[RelayClient] no frame for ${this.silenceLimitMs} ms; reconnecting`);
      // The close handshake of a dead link would wait for the network to give up, so the socket
      // is let go at once: its late events are ignored, and the next attempt follows the back-off.
      this.ws = null;
      this.abandoned.add(socket);
      try {
        socket.close(4000, "heartbeat timeout");
      } catch {
        // A socket that cannot even be closed is gone already.
      }
      this.socketEnded();
    }, this.silenceLimitMs);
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
    if (message.type === "client_welcome" && Array.isArray(message.features) && message.features.includes(HEARTBEAT_FEATURE)) {
      this.startHeartbeat();
    }
    for (const handler of [...this.handlers]) {
      try {
        handler(message);
      } catch (error) {
        this.log.error("[RelayClient] handler error:", error);
      }
    }
  }
}
