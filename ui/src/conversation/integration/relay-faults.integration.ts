// The conversation store and its relay client against the real reference service and daemon,
// with a misbehaving network between the client and the relay: links that are reset, cut without
// a close frame or silently swallow bytes, a relay that refuses connections for a while, and bytes
// that arrive late or in many small pieces; a daemon that is killed in the middle of a turn. The
// daemon talks to the service directly.

import { writeFile } from "node:fs/promises";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { COMPUTER_UNAVAILABLE, CONNECTION_LOST, NOT_CONNECTED } from "../conversation-store";
import { computerUnavailable } from "../relay-recovery";
import type { ToolUseBlock } from "../types";
import { FaultProxy } from "./fault-proxy";
import { faultyLinkStore, HEARTBEAT, textOf } from "./faulty-link-store";
import {
  pairMachine,
  signIn,
  startDaemon,
  startService,
  storedMessages,
  storedSessions,
  useServiceOrigin,
  waitFor,
  type Daemon,
  type Service,
} from "./reference-parts";

let service: Service;
let daemon: Daemon;
let proxy: FaultProxy;
let token: string;

const { state, states, waits, runTurn, connected, midAnswer } = faultyLinkStore(
  () => proxy.relayUrl,
  () => token,
);

beforeAll(async () => {
  service = await startService();
  useServiceOrigin(service.origin);
  proxy = await FaultProxy.start(service.origin);
  token = await signIn(service.origin, "faults@example.test");
  daemon = await startDaemon(service.origin, await pairMachine(service.origin, token, "flaky-link"));

  state().initClient(token);
  await connected();
  await waitFor(() => state().machines.some((m) => m.online), `the daemon to come online\n${daemon.output()}`, 20000);
  state().setMode("code");
  state().createSession(daemon.projectFolder);
  await waitFor(() => state().currentSessionId, "the session to be created");
});

afterAll(async () => {
  state().disposeClient();
  await proxy?.stop();
  await daemon?.stop();
  await service?.stop();
});

beforeEach(() => {
  proxy.shape({});
  proxy.refuse(false);
  state().clearError();
});

describe("reconnecting through a failing link", () => {
  it.each<[string, (p: FaultProxy) => void]>([
    ["a reset", (p) => p.reset()],
    ["a close without a close frame", (p) => p.cut()],
  ])("after %s the client retries on its back-off schedule and the session goes on", async (_name, fault) => {
    const sessionId = state().currentSessionId;
    const attemptsBefore = proxy.attempts.length;
    const statesBefore = states.length;
    waits.length = 0;
    // The first attempt after the fault meets a relay that refuses it, so the wait doubles once.
    proxy.refuseNext(1);
    fault(proxy);

    await waitFor(() => proxy.attempts.length >= attemptsBefore + 2, "two reconnection attempts", 10000);
    await connected();
    const lost = states.slice(statesBefore).find((s) => s.state === "disconnected")!.at;
    const [refused, accepted] = proxy.attempts.slice(attemptsBefore);
    expect(waits).toEqual([1000, 2000]);
    // The timer may fire late on a busy machine, never early; a margin covers clock granularity.
    expect(refused - lost).toBeGreaterThanOrEqual(1000 - 20);
    expect(accepted - refused).toBeGreaterThanOrEqual(2000 - 20);
    expect(accepted - lost).toBeLessThan(3000 + 2500);
    expect(proxy.attempts).toHaveLength(attemptsBefore + 2);

    // A successful open starts the schedule again: the next loss waits one second, not four.
    waits.length = 0;
    proxy.cut();
    await waitFor(() => waits.length > 0, "the next reconnection to be scheduled");
    expect(waits).toEqual([1000]);
    await connected();

    // The relay still knows the session, so the conversation continues where it was.
    expect(state().currentSessionId).toBe(sessionId);
    expect(textOf(await runTurn("think still here"))).toContain("You said: still here");
  });
});

describe("bytes that arrive late or in pieces", () => {
  // Odd sizes split multi-byte characters and frame headers at every possible place.
  const pieces = { pieceSizes: [1, 2, 3, 5, 7, 11, 97], pieceGapMs: 1 };

  it.each<[string, Parameters<FaultProxy["shape"]>[0]]>([
    ["sliced into many TCP pieces", pieces],
    ["held back on the way", { delayMs: 200 }],
  ])("frames %s arrive whole and in order both ways", async (_name, shaping) => {
    proxy.shape(shaping);
    // A question of a kilobyte goes out and comes back in the answer.
    const question = `Grüße, 世界 😀 ${"naïve façade — ".repeat(50)}end`;
    expect(textOf(await runTurn(`think ${question}`))).toBe(`I have thought it over. You said: ${question}`);
    // Many small frames keep their order.
    const pieces = Array.from({ length: 15 }, (_, i) => `Piece ${i + 1} of a long answer. `).join("");
    expect(textOf(await runTurn("long 15"))).toBe(pieces);
  });

  it("a large tool result sliced into pieces arrives whole", async () => {
    const content = Array.from({ length: 400 }, (_, i) => `Zeile ${i}: äöü € 😀 ${"x".repeat(i % 50)}`).join("\n");
    await writeFile(path.join(daemon.projectFolder, "large.txt"), content);
    proxy.shape(pieces);
    // The conversation shows only the head of a long result, so the whole one is read off the relay.
    const results: unknown[] = [];
    const unsubscribe = state().relayClient!.onMessage((message) => {
      const event = message.event as { result?: unknown } | undefined;
      if (message.type === "session_event" && event?.result !== undefined) results.push(event.result);
    });
    try {
      const answer = await runTurn("read large.txt");
      const tool = answer.blocks!.find((b): b is ToolUseBlock => b.type === "tool_use");
      expect(tool).toMatchObject({ name: "read_file", status: "success" });
    } finally {
      unsubscribe();
    }
    expect(results).toHaveLength(1);
    expect(results[0]).toContain(content);
  });
});

describe("no user text is lost", () => {
  /** How many times the relay stored a user message with exactly this text. */
  async function timesStored(text: string): Promise<number> {
    let count = 0;
    for (const session of await storedSessions(service.origin, token)) {
      for (const message of await storedMessages(service.origin, token, session.id)) {
        if (message.role === "user" && message.content.text === text) count += 1;
      }
    }
    return count;
  }

  it("a message sent while the relay is unreachable is refused and handed back, then goes out once", async () => {
    proxy.refuse(true);
    proxy.reset();
    await waitFor(() => state().connectionState !== "connected", "the client to notice the reset");
    const before = state().messages;

    state().sendMessage("think sent while down");
    expect(state().messages).toBe(before);
    expect(state()).toMatchObject({ returnedDraft: "think sent while down", error: NOT_CONNECTED, isSending: false });
    expect(state().takeReturnedDraft()).toBe("think sent while down");

    proxy.refuse(false);
    await connected();
    expect(textOf(await runTurn("think sent while down"))).toContain("You said: sent while down");
    expect(await timesStored("think sent while down")).toBe(1);
  });

  it("a message swallowed by a link that died silently comes back to the composer when the link ends", async () => {
    proxy.blackhole();
    state().sendMessage("think into the void");
    expect(state()).toMatchObject({ isSending: true, connectionState: "connected" });
    // Long enough for the relay to have answered had the message arrived.
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(state().streamingAssistant?.blocks ?? []).toEqual([]);

    proxy.cut();
    await waitFor(() => state().error === CONNECTION_LOST, "the lost connection to show");
    expect(state()).toMatchObject({ isSending: false, returnedDraft: "think into the void" });
    expect(state().messages.at(-1)).toMatchObject({ role: "user", text: "think into the void" });
    expect(await timesStored("think into the void")).toBe(0);

    await connected();
    const draft = state().takeReturnedDraft()!;
    expect(textOf(await runTurn(draft))).toContain("You said: into the void");
    expect(await timesStored("think into the void")).toBe(1);
  });
});

describe("a link that drops or dies during a turn", () => {
  it("a dropped link ends the turn as interrupted, keeps what came, and the next message is answered alone", async () => {
    await midAnswer("long 2000");
    proxy.reset();
    await waitFor(() => state().error === CONNECTION_LOST, "the lost connection to show");
    const cut = state().messages.at(-1)!;
    expect(cut).toMatchObject({ role: "assistant", interrupted: "connection" });
    expect(textOf(cut)).toMatch(/^Piece 1 of a long answer\. /);

    await connected();
    // The old turn's remaining pieces must not run into this answer or end it early.
    expect(textOf(await runTurn("think after the drop"))).toBe("I have thought it over. You said: after the drop");
    expect(state().messages.at(-1)!.interrupted).toBeUndefined();
  });

  it("an answer to a request given while the link is down waits for it and reaches the agent", async () => {
    state().sendMessage("bash echo answered-offline");
    const [request] = await waitFor(
      () => state().pendingPermissions.length > 0 && state().pendingPermissions,
      "the permission request",
    );
    proxy.refuse(true);
    proxy.reset();
    await waitFor(() => state().connectionState !== "connected", "the client to notice the reset");
    state().resolvePermission(request.requestId, true);
    expect(state().pendingPermissions.map((p) => p.requestId)).toEqual([request.requestId]);
    expect(state().waitingAnswers).toEqual([request.requestId]);

    proxy.refuse(false);
    await connected();
    await waitFor(() => state().waitingAnswers.length === 0 && !state().isSending, "the rest of the turn", 20000);
    const answer = state().messages.at(-1)!;
    const tool = answer.blocks!.find((b): b is ToolUseBlock => b.type === "tool_use");
    expect(tool).toMatchObject({ name: "bash", status: "success" });
    expect(tool!.result).toContain("answered-offline");
    expect(state().pendingPermissions).toEqual([]);
  });

  it("a link that swallows everything is given up by the heartbeat, and the session works again after it", async () => {
    const statesBefore = states.length;
    const blackholedAt = Date.now();
    proxy.blackhole();
    await waitFor(() => state().reconnectAttempt > 0, "the client to give the silent link up", 15000);
    const noticedAt = Date.now();
    expect(states.slice(statesBefore).map((s) => s.state)[0]).toBe("disconnected");

    await connected();
    const backAt = Date.now();
    expect(textOf(await runTurn("think through a new link"))).toContain("You said: through a new link");
    const workingAt = Date.now();
    console.log(
      `[measure] silent link noticed after ${noticedAt - blackholedAt} ms (silence limit ${HEARTBEAT.silenceLimitMs} ms); ` +
        `first turn answered ${workingAt - backAt} ms after the new link opened`,
    );
  });
});

describe("the daemon is killed during a turn", () => {
  it("the streamed text stays marked, the computer shows as unavailable, and the conversation resumes when it is back", async () => {
    const sessionBefore = state().currentSessionId;
    await midAnswer("long 2000");
    await daemon.kill();

    await waitFor(() => state().messages.at(-1)?.interrupted === "daemon", "the interrupted mark", 15000);
    const cut = state().messages.at(-1)!;
    expect(textOf(cut)).toMatch(/^Piece 1 of a long answer\. /);
    expect(state()).toMatchObject({ isSending: false, streamingAssistant: null, currentSessionId: null });
    await waitFor(() => computerUnavailable(state()), "the computer to show as unavailable");
    const dbSessionId = state().currentDbSessionId;
    expect(dbSessionId).toBeTruthy();

    // While the daemon is away a message is refused at once and handed back, never left spinning.
    const shown = state().messages;
    state().sendMessage("think while away");
    expect(state()).toMatchObject({ isSending: false, returnedDraft: "think while away", error: COMPUTER_UNAVAILABLE });
    expect(state().messages).toBe(shown);
    state().takeReturnedDraft();

    daemon = await daemon.restart();
    await waitFor(() => !computerUnavailable(state()), `the daemon to come back\n${daemon.output()}`, 20000);
    expect(textOf(await runTurn("think once it is back"))).toContain("You said: once it is back");
    expect(state().currentSessionId).not.toBe(sessionBefore);
    // The same stored conversation carries on, and it holds the cut answer's part as well.
    expect(state().currentDbSessionId).toBe(dbSessionId);
    const stored = await storedMessages(service.origin, token, dbSessionId!);
    const storedText = stored.map((m) => JSON.stringify(m.content)).join("\n");
    expect(storedText).toContain("Piece 1 of a long answer.");
    expect(storedText).toContain("once it is back");
  });
});
