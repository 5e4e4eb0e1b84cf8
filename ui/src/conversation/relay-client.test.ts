import { describe, expect, it, vi } from "vitest";
import { RelayClient } from "./relay-client";
import { ManualClock, SocketFactory } from "./test-support";
import type { ConnectionState } from "./types";

function setup() {
  const sockets = new SocketFactory();
  const clock = new ManualClock();
  const logger = { info: vi.fn(), warn: vi.fn(), error: vi.fn() };
  const client = new RelayClient("tok-1", {
    url: "ws://relay.test/ws/client",
    createSocket: sockets.create,
    setTimer: clock.setTimeout,
    logger,
  });
  const states: ConnectionState[] = [];
  client.onStateChange((s) => states.push(s));
  return { client, sockets, clock, logger, states };
}

describe("RelayClient connection and back-off", () => {
  it("waits 1, 2, 4, 8, 16 then 30 s between failed attempts, and only an open resets the wait", () => {
    const { client, sockets, clock, states } = setup();
    client.connect();
    const waits: number[] = [];
    for (let attempt = 0; attempt < 7; attempt++) {
      sockets.last.drop();
      waits.push(...clock.pending());
      clock.advance(clock.pending()[0]);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(sockets.sockets).toHaveLength(8);
    expect(states.slice(0, 4)).toEqual(["connecting", "disconnected", "connecting", "disconnected"]);

    sockets.last.open();
    sockets.last.drop();
    expect(clock.pending()).toEqual([1000]);
  });

  it("greets the relay with the same token on every open", () => {
    const { client, sockets, clock, states } = setup();
    client.connect();
    sockets.last.open();
    expect(states).toEqual(["connecting", "connected"]);
    sockets.last.drop();
    clock.advance(1000);
    sockets.last.open();
    const hellos = sockets.sockets.map((s) => s.sentMessages());
    expect(hellos).toEqual([[{ type: "client_hello", user_token: "tok-1" }], [{ type: "client_hello", user_token: "tok-1" }]]);
    expect(sockets.last.url).toBe("ws://relay.test/ws/client");
  });

  it("ignores connect while connecting or connected, without notifying", () => {
    const { client, sockets, states } = setup();
    client.connect();
    client.connect();
    sockets.last.open();
    client.connect();
    expect(sockets.sockets).toHaveLength(1);
    expect(states).toEqual(["connecting", "connected"]);
  });

  it("retries with a new socket when creating one fails at once, staying connecting meanwhile", () => {
    const { client, sockets, clock, states } = setup();
    sockets.failNext = 2;
    client.connect();
    expect(client.getState()).toBe("connecting");
    expect(clock.pending()).toEqual([1000]);
    clock.advance(1000);
    expect(clock.pending()).toEqual([2000]);
    clock.advance(2000);
    expect(sockets.sockets).toHaveLength(1);
    sockets.last.open();
    expect(states).toEqual(["connecting", "connected"]);
  });

  it("disconnect stops for good: two disconnected notices, a clean close, and no later attempt", () => {
    const { client, sockets, clock, states } = setup();
    client.connect();
    sockets.last.open();
    const socket = sockets.last;
    client.disconnect();
    expect(states).toEqual(["connecting", "connected", "disconnected"]);
    expect(socket.closedWith).toEqual({ code: 1000, reason: "client disconnect" });
    socket.drop();
    expect(states).toEqual(["connecting", "connected", "disconnected", "disconnected"]);
    clock.advance(120_000);
    expect(sockets.sockets).toHaveLength(1);
  });

  it("a reconnection timer armed before disconnect fires and does nothing", () => {
    const { client, sockets, clock } = setup();
    client.connect();
    sockets.last.drop();
    expect(clock.pending()).toEqual([1000]);
    client.disconnect();
    clock.advance(1000);
    expect(sockets.sockets).toHaveLength(1);
    expect(client.getState()).toBe("disconnected");
  });
});

describe("RelayClient messages", () => {
  it("hands every JSON object to every subscriber, also one without a type", () => {
    const { client, sockets, logger } = setup();
    const first = vi.fn();
    const second = vi.fn();
    client.onMessage(first);
    client.onMessage(second);
    client.onMessage(first);
    client.connect();
    sockets.last.open();
    sockets.last.receive({ no_type: true });
    sockets.last.receive({ type: "machines", machines: [] });
    expect(first.mock.calls).toEqual([[{ no_type: true }], [{ type: "machines", machines: [] }]]);
    expect(second).toHaveBeenCalledTimes(2);
    expect(logger.info).toHaveBeenCalledWith("[RelayClient] received:", "machines");
  });

  it.each([
    ["text that is not JSON", "{oops"],
    ["a binary frame", new Uint8Array([123, 125])],
    ["JSON that is not an object", "42"],
  ])("drops %s with a parse error and stays connected", (_name, data) => {
    const { client, sockets, logger } = setup();
    const handler = vi.fn();
    client.onMessage(handler);
    client.connect();
    sockets.last.open();
    sockets.last.receiveRaw(data);
    expect(handler).not.toHaveBeenCalled();
    expect(logger.error).toHaveBeenCalledWith("[RelayClient] parse error:", expect.anything());
    expect(client.getState()).toBe("connected");
  });

  it("logs a throwing subscriber and still runs the others", () => {
    const { client, sockets, logger } = setup();
    const after = vi.fn();
    client.onMessage(() => {
      throw new Error("boom");
    });
    client.onMessage(after);
    client.connect();
    sockets.last.open();
    sockets.last.receive({ type: "x" });
    expect(after).toHaveBeenCalledOnce();
    expect(logger.error).toHaveBeenCalledWith("[RelayClient] handler error:", new Error("boom"));
  });

  it("stops calling a subscriber once it unsubscribes", () => {
    const { client, sockets } = setup();
    const handler = vi.fn();
    const off = client.onMessage(handler);
    client.connect();
    sockets.last.open();
    off();
    sockets.last.receive({ type: "x" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("drops a message sent while connecting, with a warning naming its type, and never sends it later", () => {
    const { client, sockets, logger } = setup();
    client.connect();
    client.send({ type: "user_message", session_id: "s" });
    client.sendRaw('{"type":"raw"}');
    expect(logger.warn).toHaveBeenCalledWith("[RelayClient] cannot send, not connected:", "user_message");
    sockets.last.open();
    expect(sockets.last.sentMessages().map((m) => m.type)).toEqual(["client_hello"]);
  });

  it("sends objects as JSON and raw text unchanged once open", () => {
    const { client, sockets } = setup();
    client.connect();
    sockets.last.open();
    client.send({ type: "cancel_session", session_id: "s1" });
    client.sendRaw("exact text");
    expect(sockets.last.sent.slice(1)).toEqual(['{"type":"cancel_session","session_id":"s1"}', "exact text"]);
  });
});

describe("RelayClient heartbeat", () => {
  function heartbeatSetup() {
    const sockets = new SocketFactory();
    const clock = new ManualClock();
    const client = new RelayClient("tok-1", {
      url: "ws://relay.test/ws/client",
      createSocket: sockets.create,
      setTimer: clock.setTimeout,
      clearTimer: clock.clearTimeout,
      heartbeat: { pingIntervalMs: 25000, silenceLimitMs: 45000 },
      logger: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    });
    const states: ConnectionState[] = [];
    client.onStateChange((s) => states.push(s));
    client.connect();
    sockets.last.open();
    const pings = (socket = sockets.last) => socket.sentMessages().filter((m) => m.type === "ping").length;
    return { client, sockets, clock, states, pings };
  }

  it.each<[string, unknown]>([
    ["no welcome", null],
    ["a welcome without the feature", { type: "client_welcome", features: ["other"] }],
    ["a welcome with features of the wrong type", { type: "client_welcome", features: "heartbeat" }],
  ])("with %s it neither pings nor gives up a quiet link", (_name, welcome) => {
    const { sockets, clock, states, pings } = heartbeatSetup();
    if (welcome) sockets.last.receive(welcome);
    clock.advance(10 * 60_000);
    expect(pings()).toBe(0);
    expect(sockets.last.closedWith).toBeNull();
    expect(states).toEqual(["connecting", "connected"]);
  });

  it("pings at every interval while frames keep coming, and any frame counts as a sign of life", () => {
    const { client, sockets, clock, pings } = heartbeatSetup();
    sockets.last.receive({ type: "client_welcome", features: ["heartbeat"] });
    for (let i = 0; i < 8; i++) {
      clock.advance(25000);
      // Every other answer is a frame the client cannot even parse; it still shows the link works.
      sockets.last.receive(i % 2 === 0 ? { type: "pong" } : "not json");
    }
    expect(pings()).toBe(8);
    expect(client.getState()).toBe("connected");
  });

  it("gives up a link that stays silent past the limit at once, ignores its late close and reconnects on the back-off", () => {
    const { client, sockets, clock, states, pings } = heartbeatSetup();
    sockets.last.receive({ type: "client_welcome", features: ["heartbeat"] });
    clock.advance(44999);
    expect(client.getState()).toBe("connected");
    clock.advance(1);
    const dead = sockets.last;
    expect(pings(dead)).toBe(1);
    expect(dead.closedWith).toEqual({ code: 4000, reason: "heartbeat timeout" });
    expect(states).toEqual(["connecting", "connected", "disconnected"]);
    expect(client.reconnecting).toBe(true);

    // The dead socket's close event comes much later, when the network gives up; it changes nothing.
    clock.advance(1000);
    expect(sockets.sockets).toHaveLength(2);
    dead.drop();
    expect(states).toEqual(["connecting", "connected", "disconnected", "connecting"]);

    // The new link has no heartbeat until its own welcome.
    sockets.last.open();
    clock.advance(120_000);
    expect(pings()).toBe(0);
    expect(client.getState()).toBe("connected");
  });

  it("stops the heartbeat on disconnect", () => {
    const { client, sockets, clock, pings } = heartbeatSetup();
    sockets.last.receive({ type: "client_welcome", features: ["heartbeat"] });
    client.disconnect();
    clock.advance(120_000);
    expect(pings()).toBe(0);
    expect(sockets.sockets).toHaveLength(1);
  });
});
