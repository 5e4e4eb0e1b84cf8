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
