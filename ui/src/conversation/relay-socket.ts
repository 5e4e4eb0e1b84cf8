// What the relay client is built with: the socket it speaks through, the timers and the logger,
// all injectable so that its state machine runs in tests without a network or real time.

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

export type TimerFunctions = {
  setTimer: (callback: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
};

export type HeartbeatOptions = {
  /** The wait between two pings while the link is up. */
  pingIntervalMs?: number;
  /** How long the link may stay silent, pongs included, before it counts as dead. */
  silenceLimitMs?: number;
  /** Timers for the heartbeat alone; the reconnection timer's by default. */
  timers?: TimerFunctions;
};

export type RelayClientOptions = {
  url?: string;
  createSocket?: SocketFactory;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  heartbeat?: HeartbeatOptions;
  logger?: RelayLogger;
};

/** The page's own WebSocket, which the client uses unless a test hands it another. */
export const browserSocket: SocketFactory = (url) => new WebSocket(url) as unknown as RelaySocket;
