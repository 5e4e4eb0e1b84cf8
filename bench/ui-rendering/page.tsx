// The bench page: the real assistant message view, fed a long answer piece by piece at display
// frame rate, as the session reducer feeds the streaming message. Each frame's work (the update,
// React's render and commit, style and layout) is timed inside the frame callback.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "../../ui/src/styles.css";
import type { ChatMessage } from "../../ui/src/conversation/types";
import { AssistantMessage } from "../../ui/src/chat/messages";
import { IncrementalParser, parseMarkdown } from "../../ui/src/chat/markdown/parse";

type Run = {
  frames: number[];
  renders: number[];
  layouts: number[];
  longTasks: { start: number; duration: number }[];
  mermaidChunk: { start: number; end: number } | null;
  firstSvgAt: number | null;
  highlighterChunk: { start: number; end: number } | null;
  codeBlocks: number;
  highlighted: number;
};

let setMessage: (message: { value: ChatMessage; streaming: boolean }) => void = () => {};

function Harness() {
  const [state, set] = useState<{ value: ChatMessage; streaming: boolean } | null>(null);
  setMessage = set;
  return state ? <AssistantMessage message={state.value} streaming={state.streaming} /> : null;
}

createRoot(document.getElementById("root")!).render(<Harness />);

const longTasks: { start: number; duration: number }[] = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) longTasks.push({ start: entry.startTime, duration: entry.duration });
}).observe({ type: "longtask", buffered: true });

// When the first diagram appears, to tell the one-time Mermaid load from the rest of the run.
let firstSvgAt: number | null = null;
new MutationObserver((_, observer) => {
  if (document.querySelector("[data-mermaid-container] svg")) {
    firstSvgAt = performance.now();
    observer.disconnect();
  }
}).observe(document.body, { childList: true, subtree: true });

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

async function stream(text: string, pieceSize: number, piecesPerFrame: number): Promise<Run> {
  const createdAt = new Date();
  const startedAt = Date.now();
  const frames: number[] = [];
  const renders: number[] = [];
  const layouts: number[] = [];
  let at = 0;
  longTasks.length = 0;
  while (at < text.length) {
    await nextFrame();
    const t0 = performance.now();
    at = Math.min(text.length, at + pieceSize * piecesPerFrame);
    const value: ChatMessage = {
      id: "streaming-1",
      role: "assistant",
      blocks: [{ type: "thinking", thinking: "Planning the answer.", startedAt }, { type: "text", text: text.slice(0, at) }],
      createdAt,
    };
    flushSync(() => setMessage({ value, streaming: true }));
    const t1 = performance.now();
    void document.body.offsetHeight;
    const t2 = performance.now();
    frames.push(t2 - t0);
    renders.push(t1 - t0);
    layouts.push(t2 - t1);
  }
  // The answer ends, and the diagram gets its final render.
  await nextFrame();
  flushSync(() =>
    setMessage({
      value: { id: "m1", role: "assistant", blocks: [{ type: "text", text }], createdAt, completedAt: new Date() },
      streaming: false,
    }),
  );
  const deadline = performance.now() + 15_000;
  while (!document.querySelector("[data-mermaid-container] svg") && performance.now() < deadline) await nextFrame();
  await new Promise((resolve) => setTimeout(resolve, 500));
  const resources = performance.getEntriesByType("resource") as PerformanceResourceTiming[];
  const chunk = resources.find((e) => /\/mermaid[.-][^/]*\.js$/.test(e.name) || /mermaid\.core/.test(e.name));
  const highlighter = resources.find((e) => /\/highlighter-[^/]*\.js$/.test(e.name));
  const span = (e: PerformanceResourceTiming | undefined) => (e ? { start: e.startTime, end: e.responseEnd } : null);
  return {
    frames,
    renders,
    layouts,
    longTasks: [...longTasks],
    mermaidChunk: span(chunk),
    firstSvgAt,
    highlighterChunk: span(highlighter),
    codeBlocks: document.querySelectorAll("pre.md-code").length,
    highlighted: document.querySelectorAll('pre.md-code[data-highlighted="true"]').length,
  };
}

/** The highlighter's own cost: every code block of the answer, and one block at the length limit. */
async function highlightCost(text: string) {
  const { highlight } = await import("../../ui/src/chat/markdown/highlighter");
  const { HIGHLIGHT_LIMIT, highlightLanguage } = await import("../../ui/src/chat/markdown/highlight");
  const blocks = parseMarkdown(text).filter((b) => b.kind === "code" && highlightLanguage(b.lang) !== null);
  let total = 0;
  let worst = 0;
  for (const block of blocks) {
    if (block.kind !== "code") continue;
    const t = performance.now();
    highlight(block.code, highlightLanguage(block.lang)!);
    const took = performance.now() - t;
    total += took;
    worst = Math.max(worst, took);
  }
  const line = "export const value = compute(input, { depth: 3 }); // why\n";
  const long = line.repeat(Math.floor(HIGHLIGHT_LIMIT / line.length));
  const t = performance.now();
  highlight(long, "typescript");
  return { blocks: blocks.length, total, worst, limit: long.length, atLimit: performance.now() - t };
}

/** Parse time for every update of a streamed text: the incremental parser against full parses. */
function compareParsers(text: string, pieceSize: number) {
  const time = (parse: (prefix: string) => unknown) => {
    const t0 = performance.now();
    let worst = 0;
    for (let at = pieceSize; at < text.length + pieceSize; at += pieceSize) {
      const t = performance.now();
      parse(text.slice(0, Math.min(at, text.length)));
      worst = Math.max(worst, performance.now() - t);
    }
    return { total: performance.now() - t0, worst };
  };
  const parser = new IncrementalParser();
  const incremental = time((prefix) => parser.update(prefix));
  const full = time((prefix) => parseMarkdown(prefix));
  return { updates: Math.ceil(text.length / pieceSize), incremental, full };
}

Object.assign(window, { __bench: { stream, compareParsers, highlightCost } });
