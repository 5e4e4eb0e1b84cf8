// The assistant message's block walk as pure data: which views a message draws, in which order,
// what Copy copies and whether a bare thinking row stands in for missing content. The view only
// turns the result into elements. Blocks come from the store or from stored conversations, which
// are untrusted, so every field is checked here before a view reads it.
import type {
  AgentBlock,
  AgentStatus,
  AskUserBlock,
  ImageBlock,
  MessageBlock,
  ThinkingBlock,
  ToolUseBlock,
} from "../../conversation/types";
import { cleanAssistantText } from "../markdown/clean-text";

/** Tools the agent uses for its own bookkeeping; they are never drawn in a message. */
export const HIDDEN_TOOLS: ReadonlySet<string> = new Set([
  "agent",
  "list_peers",
  "send_message",
  "enter_plan_mode",
  "exit_plan_mode",
  "verify_plan",
  "discover_skills",
  "ctx_inspect",
  "config",
  "tool_search",
  "ask_user",
  "ask",
  "AskUserQuestion",
  "question",
]);

export type WalkItem =
  | { kind: "thinking"; key: string; block: ThinkingBlock }
  | { kind: "text"; key: string; text: string }
  | { kind: "image"; key: string; block: ImageBlock }
  | { kind: "question"; key: string; block: AskUserBlock }
  | { kind: "tool"; key: string; block: ToolUseBlock }
  | { kind: "group"; key: string; blocks: ToolUseBlock[] }
  | { kind: "agent"; key: string; block: AgentBlock };

export type Walk = {
  /** The views of the message, in order; empty when the message draws nothing but a bare row. */
  items: WalkItem[];
  /** The cleaned texts that Copy copies. */
  copyTexts: string[];
  /** "alone": only a bare thinking row; "after": a bare row under the items; "none": no bare row. */
  bareThinking: "none" | "alone" | "after";
  /** Whether the message draws anything at all. */
  visible: boolean;
  /** Whether the action row belongs under the message. */
  actions: boolean;
};

/**
 * The longest tool result drawn. The result views draw one element per line, so a result of a
 * few megabytes of line feeds (a cloud answer's or a stored one; results from the relay are cut
 * far shorter already) would ask for a million elements when its card opens.
 */
export const DRAWN_RESULT_LIMIT = 20_000;

function drawnResult(result: string): string {
  return result.length > DRAWN_RESULT_LIMIT ? `${result.slice(0, DRAWN_RESULT_LIMIT)}\n... (truncated)` : result;
}

const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const AGENT_STATUSES: ReadonlySet<string> = new Set(["running", "completed", "failed", "cancelled"]);

function toolBlock(raw: Record<string, unknown>): ToolUseBlock {
  const status = str(raw.status);
  return {
    type: "tool_use",
    toolUseId: str(raw.toolUseId) ?? "",
    name: str(raw.name) ?? "",
    input: raw.input ?? {},
    // An unknown status is shown as it stands by the tool card (as in progress); only the three
    // known words count as finished or running here.
    status: (status ?? "error") as ToolUseBlock["status"],
    startedAt: num(raw.startedAt) ?? 0,
    result: typeof raw.result === "string" ? drawnResult(raw.result) : undefined,
    durationMs: num(raw.durationMs),
  };
}

/**
 * A block with every field the views read checked, or null for something that is not a block.
 * Valid blocks are returned as they are, so that views memoised on them keep their identity.
 */
export function checkBlock(raw: unknown): MessageBlock | null {
  if (typeof raw !== "object" || raw === null) return null;
  const b = raw as Record<string, unknown>;
  switch (b.type) {
    case "text":
      return typeof b.text === "string" ? (raw as MessageBlock) : { type: "text", text: "" };
    case "thinking":
      return typeof b.thinking === "string" && (b.startedAt === undefined || num(b.startedAt) !== undefined)
        ? (raw as MessageBlock)
        : { type: "thinking", thinking: str(b.thinking) ?? "", startedAt: num(b.startedAt) ?? 0 };
    case "tool_use": {
      const valid =
        typeof b.name === "string" &&
        typeof b.status === "string" &&
        typeof b.toolUseId === "string" &&
        (b.result === undefined || typeof b.result === "string") &&
        (b.durationMs === undefined || num(b.durationMs) !== undefined);
      if (!valid) return toolBlock(b);
      return typeof b.result === "string" && b.result.length > DRAWN_RESULT_LIMIT
        ? { ...(raw as ToolUseBlock), result: drawnResult(b.result) }
        : (raw as MessageBlock);
    }
    case "image":
      return typeof b.imageUrl === "string" ? (raw as MessageBlock) : { type: "image", imageUrl: "" };
    case "ask_user": {
      const options = Array.isArray(b.options) ? b.options.filter((o): o is string => typeof o === "string") : undefined;
      if (typeof b.question === "string" && (b.options === undefined || options?.length === (b.options as unknown[]).length)) {
        return raw as MessageBlock;
      }
      return { type: "ask_user", question: str(b.question) ?? "", options };
    }
    case "agent": {
      const children: unknown[] = Array.isArray(b.childBlocks) ? b.childBlocks : [];
      const childBlocks = children.map(checkBlock).filter((c): c is ToolUseBlock => c !== null && c.type === "tool_use");
      const status = str(b.agentStatus);
      const valid =
        typeof b.agentId === "string" &&
        typeof b.agentType === "string" &&
        typeof b.description === "string" &&
        status !== undefined &&
        AGENT_STATUSES.has(status) &&
        num(b.agentDurationMs) !== undefined &&
        num(b.agentToolUseCount) !== undefined &&
        num(b.startedAt) !== undefined &&
        (b.background === undefined || typeof b.background === "boolean") &&
        (b.agentText === undefined || typeof b.agentText === "string") &&
        childBlocks.length === children.length &&
        childBlocks.every((c, i) => c === children[i]);
      if (valid) return raw as MessageBlock;
      return {
        type: "agent",
        agentId: str(b.agentId) ?? "",
        agentType: str(b.agentType) ?? "",
        description: str(b.description) ?? "",
        // A stored agent of unknown state is shown as finished rather than hidden as running.
        agentStatus: (status !== undefined && AGENT_STATUSES.has(status) ? status : "completed") as AgentStatus,
        agentDurationMs: num(b.agentDurationMs) ?? 0,
        agentToolUseCount: num(b.agentToolUseCount) ?? 0,
        childBlocks,
        startedAt: num(b.startedAt) ?? 0,
        background: typeof b.background === "boolean" ? b.background : undefined,
        agentText: str(b.agentText),
      };
    }
    default:
      return null;
  }
}

// Cleaning is the costliest step of a walk on a long text, and the walk runs on every streamed
// piece. Blocks are never changed in place (a new text makes a new block), so the cleaned text
// is kept per block object, and forgotten with it.
const cleaned = new WeakMap<object, string>();
function clean(block: { text: string }): string {
  let out = cleaned.get(block);
  if (out === undefined) {
    out = cleanAssistantText(block.text);
    cleaned.set(block, out);
  }
  return out;
}

export function walkBlocks(rawBlocks: readonly unknown[] | undefined, isStreaming: boolean): Walk {
  const blocks: MessageBlock[] = [];
  for (const raw of Array.isArray(rawBlocks) ? rawBlocks : []) {
    const block = checkBlock(raw);
    if (block) blocks.push(block);
  }
  const isShownTool = (b: MessageBlock): b is ToolUseBlock => b.type === "tool_use" && !HIDDEN_TOOLS.has(b.name);

  // Runs of visible tool calls with at least two finished calls fold into one group card.
  const groups = new Map<number, ToolUseBlock[]>();
  const absorbed = new Set<number>();
  for (let i = 0; i < blocks.length;) {
    if (!isShownTool(blocks[i])) {
      i++;
      continue;
    }
    let j = i;
    while (j < blocks.length && isShownTool(blocks[j])) j++;
    const run = blocks.slice(i, j) as ToolUseBlock[];
    if (run.filter((b) => b.status !== "running").length >= 2) {
      groups.set(i, run);
      for (let k = i + 1; k < j; k++) absorbed.add(k);
    }
    i = j;
  }

  const firstTool = blocks.findIndex((b) => b.type === "tool_use");
  const items: WalkItem[] = [];
  const copyTexts: string[] = [];
  blocks.forEach((block, i) => {
    if (absorbed.has(i)) return;
    const key = `b${i}`;
    switch (block.type) {
      case "thinking": {
        const beforeTools = firstTool === -1 || firstTool > i;
        const streamingLast = isStreaming && i === blocks.length - 1;
        if (block.thinking !== "" && (beforeTools || streamingLast)) items.push({ kind: "thinking", key, block });
        return;
      }
      case "text": {
        const text = clean(block);
        if (text !== "") {
          items.push({ kind: "text", key, text });
          copyTexts.push(text);
        }
        return;
      }
      case "image":
        if (block.imageUrl !== "") items.push({ kind: "image", key, block });
        return;
      case "ask_user":
        if (block.question !== "") items.push({ kind: "question", key, block });
        return;
      case "tool_use": {
        if (HIDDEN_TOOLS.has(block.name)) return;
        const group = groups.get(i);
        items.push(group ? { kind: "group", key, blocks: group } : { kind: "tool", key, block });
        return;
      }
      case "agent":
        if (block.agentStatus !== "running") items.push({ kind: "agent", key, block });
        return;
    }
  });

  const hasContent = copyTexts.length > 0 || items.some((item) => item.kind !== "thinking" && item.kind !== "text");
  const agentRunning = blocks.some((b) => b.type === "agent" && b.agentStatus === "running");
  if (items.length === 0 || (!isStreaming && !hasContent)) {
    const alone = isStreaming && !agentRunning;
    return { items: [], copyTexts: [], bareThinking: alone ? "alone" : "none", visible: alone, actions: false };
  }
  const tools = blocks.filter((b): b is ToolUseBlock => b.type === "tool_use");
  const trailing =
    isStreaming &&
    !agentRunning &&
    // No tool call running and none finished: no tool call at all.
    tools.length === 0 &&
    !blocks.some((b) => b.type === "thinking");
  return {
    items,
    copyTexts,
    bareThinking: trailing ? "after" : "none",
    visible: true,
    actions: !isStreaming && copyTexts.length > 0,
  };
}
