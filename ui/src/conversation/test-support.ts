// Stand-ins for the socket, the display frame and the clock, shared by the conversation tests.
// They record what the code under test did and let a test decide when time passes.

import type { RelaySocket } from "./relay-client";

export class FakeSocket implements RelaySocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 3;

  readyState = FakeSocket.CONNECTING;
  readonly sent: string[] = [];
  closedWith: { code?: number; reason?: string } | null = null;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(data);
  }

  close(code?: number, reason?: string): void {
    this.closedWith = { code, reason };
    this.readyState = 2;
  }

  sentMessages(): Record<string, unknown>[] {
    return this.sent.map((s) => JSON.parse(s));
  }

  // What the network does to the socket:
  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({});
  }

  receive(data: unknown): void {
    this.onmessage?.({ data: typeof data === "string" ? data : JSON.stringify(data) });
  }

  receiveRaw(data: unknown): void {
    this.onmessage?.({ data });
  }

  drop(): void {
    this.readyState = FakeSocket.CLOSED;
    this.onerror?.({});
    this.onclose?.({});
  }
}

/** Hands out FakeSockets and remembers them in order. */
export class SocketFactory {
  readonly sockets: FakeSocket[] = [];
  failNext = 0;

  readonly create = (url: string): FakeSocket => {
    if (this.failNext > 0) {
      this.failNext -= 1;
      throw new SyntaxError("cannot create socket");
    }
    const socket = new FakeSocket(url);
    this.sockets.push(socket);
    return socket;
  };

  get last(): FakeSocket {
    return this.sockets[this.sockets.length - 1];
  }
}

type Timer = { at: number; callback: () => void; id: number };

/** A clock whose time moves only when a test advances it; timers fire in due order. */
export class ManualClock {
  private timers: Timer[] = [];
  private nextId = 1;
  time: number;

  constructor(start = 1_700_000_000_000) {
    this.time = start;
  }

  readonly now = () => this.time;

  readonly setTimeout = (callback: () => void, ms: number): number => {
    const id = this.nextId++;
    this.timers.push({ at: this.time + ms, callback, id });
    return id;
  };

  readonly clearTimeout = (handle: unknown): void => {
    this.timers = this.timers.filter((t) => t.id !== handle);
  };

  /** The waits of the timers armed so far, relative to when each was armed. */
  pending(): number[] {
    return this.timers.map((t) => t.at - this.time);
  }

  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.time = due.at;
      due.callback();
    }
    this.time = end;
  }
}

/** Display frames that run only when a test says a frame has come. */
export class ManualFrames {
  private callbacks = new Map<number, () => void>();
  private nextId = 1;
  requested = 0;

  readonly request = (callback: () => void): number => {
    this.requested += 1;
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  };

  readonly cancel = (handle: unknown): void => {
    this.callbacks.delete(handle as number);
  };

  get waiting(): number {
    return this.callbacks.size;
  }

  runFrame(): void {
    const due = [...this.callbacks.values()];
    this.callbacks.clear();
    for (const callback of due) callback();
  }
}

export const silentLogger = () => ({ info: () => {}, warn: () => {}, error: () => {} });
