// Measures the conversation engine in Node. Usage: node bench.mjs [ui folder]; pointing it at a
// copy of the ui folder from an earlier commit gives the figures before a change. The TypeScript modules are loaded through Vite's
// module runner, the same transform the tests use, so the code measured is the code shipped.
// Figures are printed, never compared with a threshold.
import path from "node:path";
import { pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

const ui = path.resolve(process.argv[2] ?? path.join(import.meta.dirname ?? ".", "../../ui"));
const vite = await import(pathToFileURL(path.join(ui, "node_modules/vite/dist/node/index.js")).href);
const server = await vite.createServer({
  root: ui,
  configFile: false,
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, watch: null },
  optimizeDeps: { noDiscovery: true, include: [] },
});

try {
  const load = (file) => server.ssrLoadModule(path.join(ui, "src/conversation", file));
  const { CloudEventReader } = await load("line-reader.ts");
  const { stepSessionEvent, WaitingText } = await load("session-engine.ts");
  const { AGENT_EVICT_CHECK_MS, applyTextFlush, evictAgent } = await load("session-reducer.ts");
  const { initialConversationState } = await load("state.ts");
  const { createConversationStore } = await load("conversation-store.ts");

  const best = (runs, fn) => {
    let fastest = Infinity;
    let result;
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      result = fn();
      fastest = Math.min(fastest, performance.now() - start);
    }
    return { ms: fastest, result };
  };

  // ---- 1. The event-stream reader on 10 MB, fed as 16 KiB network chunks ----
  const lines = [];
  let size = 0;
  for (let i = 0; size < 10 * 1024 * 1024; i++) {
    const line =
      i % 50 === 0
        ? ": keep-alive\n"
        : `data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"piece ${i} of the answer, с кириллицей"}}\n`;
    lines.push(line);
    size += Buffer.byteLength(line);
  }
  const bytes = new TextEncoder().encode(lines.join("") + 'data: {"type":"message_stop"}\n');
  const chunks = [];
  for (let at = 0; at < bytes.length; at += 16384) chunks.push(bytes.subarray(at, at + 16384));
  const read = best(7, () => {
    let events = 0;
    const decoder = new TextDecoder();
    const reader = new CloudEventReader(() => (events += 1));
    for (const chunk of chunks) reader.push(decoder.decode(chunk, { stream: true }));
    reader.end();
    return events;
  });
  const mb = bytes.length / 1e6;
  console.log(
    `stream reader: ${mb.toFixed(1)} MB, ${read.result} events, best of 7: ${read.ms.toFixed(1)} ms = ${(mb / (read.ms / 1000)).toFixed(0)} MB/s (decoding included)`,
  );

  // ---- 2. The session event reducer on 100 000 mixed events ----
  const N = 100_000;
  // One turn of a busy agent session, about 200 events: mostly answer and thinking pieces,
  // ten tools, one sub-agent with three tools of its own, and the running cost and budget.
  const events = [];
  for (let turn = 0; events.length < N; turn++) {
    const agent = `a${turn}`;
    events.push({ kind: "agent_spawned", agentId: agent, agentType: "general-purpose", description: "explore", background: false });
    for (let step = 0; step < 10; step++) {
      const tool = `t${turn}-${step}`;
      for (let k = 0; k < 3; k++) events.push({ kind: "thinking_delta", text: "considering the next step " });
      events.push({ kind: "tool_use_start", toolUseId: tool, name: "bash", input: { command: "ls -la" } });
      events.push({ kind: "tool_use_result", toolUseId: tool, result: "file.txt\n".repeat(40), isError: false });
      for (let k = 0; k < 12; k++) events.push({ kind: "text_delta", text: "some words of the answer " });
      if (step < 3) {
        events.push({ kind: "agent_child_tool_start", agentId: agent, toolUseId: `c${tool}`, name: "read", input: { file_path: "/a" } });
        events.push({ kind: "agent_child_tool_result", agentId: agent, toolUseId: `c${tool}`, result: "contents", isError: false });
      }
      events.push({ kind: "cost_update", totalCostUsd: turn / 100, totalInputTokens: turn, totalOutputTokens: turn, calls: turn });
      events.push({ kind: "token_budget_update", budgetPercent: 5, outputTokens: turn });
    }
    events.push({ kind: "agent_completed", agentId: agent, isError: false, durationMs: 900, toolUseCount: 3 });
    events.push({ kind: "turn_complete" });
  }
  events.length = N;
  const reduce = best(5, () => {
    let state = { ...initialConversationState(null), isSending: true };
    let pending = [];
    // Time moves 10 ms per event, so finished sub-agents are evicted after 3100 events as they
    // would be in a live session; the eviction timers run in order of their due time.
    let now = 1_700_000_000_000;
    const timers = [];
    // The events go as the store's runtime sends them: each step's change is stored, and the
    // display frame and the eviction timers come back as changes of their own.
    const store = (change) => { if (change !== state) state = { ...state, ...change }; };
    const waiting = new WaitingText(
      { request: (cb) => pending.push(cb), cancel: () => { pending = []; } },
      (text) => store(applyTextFlush(state, text, now)),
    );
    const engine = {
      handle(event) {
        const step = stepSessionEvent(state, waiting.value, event, now);
        store(step.change);
        waiting.update(step);
        const agentId = step.evictAgent;
        if (agentId !== undefined) timers.push({ at: now + AGENT_EVICT_CHECK_MS, cb: () => store(evictAgent(state, agentId, now)) });
      },
    };
    for (let i = 0; i < events.length; i++) {
      now += 10;
      while (timers.length > 0 && timers[0].at <= now) timers.shift().cb();
      engine.handle(events[i]);
      // A display frame every 16 events: roughly a fast stream at 60 frames a second.
      if (i % 16 === 15) { const due = pending; pending = []; for (const cb of due) cb(); }
    }
    return state.messages.length;
  });
  console.log(
    `event reducer: ${N} mixed events, best of 5: ${reduce.ms.toFixed(1)} ms = ${Math.round(N / (reduce.ms / 1000)).toLocaleString("en")} events/s`,
  );

  // ---- 3. Store updates while 1000 text pieces arrive within one display frame ----
  const { RelayClient } = await load("relay-client.ts");
  let frame = [];
  let socket = null;
  const quiet = { info: () => {}, warn: () => {}, error: () => {} };
  const store = createConversationStore({
    storage: null,
    makeRelayClient: (token) =>
      new RelayClient(token, {
        url: "ws://bench.invalid/ws/client",
        logger: quiet,
        setTimer: () => 0,
        createSocket: () => (socket = { readyState: 0, send() {}, close() {}, onopen: null, onmessage: null, onclose: null, onerror: null }),
      }),
    frames: { request: (cb) => frame.push(cb), cancel: () => { frame = []; } },
    clock: { now: () => Date.now(), setTimeout: () => 0 },
    userToken: () => null,
  });
  store.getState().initClient("bench-token");
  socket.readyState = 1;
  socket.onopen({});
  socket.onmessage({ data: JSON.stringify({ type: "session_created", session_id: "s1" }) });
  let updates = 0;
  store.subscribe(() => (updates += 1));
  for (let i = 0; i < 1000; i++) {
    socket.onmessage({ data: JSON.stringify({ type: "session_event", session_id: "s1", event: { kind: "text_delta", text: `w${i} ` } }) });
  }
  const before = updates;
  const due = frame;
  frame = [];
  for (const cb of due) cb();
  const text = store.getState().streamingAssistant?.blocks?.[0]?.text ?? "";
  console.log(
    `store updates per display frame with 1000 text pieces: ${updates} (before the frame: ${before}; one text block of ${text.length} characters)`,
  );

  // The same frame with a tool starting after every 100 pieces: the waiting text is applied
  // before each tool so that the answer keeps its order, which costs one update per tool.
  const relayEvent = (event) => socket.onmessage({ data: JSON.stringify({ type: "session_event", session_id: "s1", event }) });
  updates = 0;
  for (let i = 0; i < 1000; i++) {
    relayEvent({ kind: "text_delta", text: `w${i} ` });
    if (i % 100 === 99) relayEvent({ kind: "tool_use_start", toolUseId: `t${i}`, name: "bash", input: { command: "ls" } });
  }
  const mixedDue = frame;
  frame = [];
  for (const cb of mixedDue) cb();
  console.log(`store updates in one display frame with 1000 text pieces and 10 tool starts: ${updates}`);
} finally {
  await server.close();
}
