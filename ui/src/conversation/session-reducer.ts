// Pure rules that turn one session event into a change of the conversation state. Every function
// takes the current state and the current time and returns either the same state object (nothing
// changed, so no subscriber is woken) or a partial update that replaces only what changed.
// Batching of text pieces per display frame and the eviction timers live in session-engine.ts.

import { errorKindOf, type ConversationState } from "./state";
import type { ActiveAgent, AgentBlock, ChatMessage, MessageBlock, SessionEvent, ToolUseBlock } from "./types";

export const THINKING_GROW_LIMIT = 2048;
export const RESULT_LIMIT = 2048;
export const THINKING_FINAL_LIMIT = 500;
export const AGENT_EVICT_AFTER_MS = 30000;
export const AGENT_EVICT_CHECK_MS = 31000;

export type StateChange = ConversationState | Partial<ConversationState>;

export function newStreamingMessage(now: number): ChatMessage {
  return { id: `streaming-${now}`, role: "assistant", blocks: [], createdAt: new Date(now) };
}

export function cutResult(result: string): string {
  return result.length > RESULT_LIMIT ? `${result.slice(0, RESULT_LIMIT)}\n... (truncated)` : result;
}

function cutFinalThinking(thinking: string): string {
  return thinking.length > THINKING_FINAL_LIMIT ? `${thinking.slice(0, THINKING_FINAL_LIMIT)}\n…(truncated)` : thinking;
}

export function withDuration(block: ToolUseBlock, now: number): ToolUseBlock {
  const next = { ...block };
  if (block.startedAt) next.durationMs = now - block.startedAt;
  else delete next.durationMs;
  return next;
}

/** A running tool becomes a success with its duration; a finished one is left as it is. */
export function closeTool(block: ToolUseBlock, now: number): ToolUseBlock {
  return block.status === "running" ? withDuration({ ...block, status: "success" }, now) : block;
}

function closeTools(blocks: MessageBlock[], now: number): MessageBlock[] {
  let changed = false;
  const next = blocks.map((b) => {
    if (b.type !== "tool_use") return b;
    const closed = closeTool(b, now);
    if (closed !== b) changed = true;
    return closed;
  });
  return changed ? next : blocks;
}

/** Appends to a trailing text block, or starts one. */
export function appendText(blocks: MessageBlock[], text: string): MessageBlock[] {
  const last = blocks[blocks.length - 1];
  if (last?.type === "text") return [...blocks.slice(0, -1), { ...last, text: last.text + text }];
  return [...blocks, { type: "text", text }];
}

export function resultTool(block: ToolUseBlock, isError: boolean, result: string, now: number): ToolUseBlock {
  return withDuration({ ...block, status: isError ? "error" : "success", result }, now);
}

export function updateTools(
  blocks: MessageBlock[],
  toolUseId: string,
  update: (block: ToolUseBlock) => ToolUseBlock,
): MessageBlock[] {
  let changed = false;
  const next = blocks.map((b) => {
    if (b.type !== "tool_use" || b.toolUseId !== toolUseId) return b;
    changed = true;
    return update(b);
  });
  return changed ? next : blocks;
}

/** True when a cut-short message still holds something worth keeping in the list. */
export function hasLastingContent(message: ChatMessage | null): message is ChatMessage {
  return (message?.blocks ?? []).some((b) => (b.type === "text" && b.text !== "") || b.type === "tool_use" || b.type === "agent");
}

/**
 * Changes the blocks of the streaming message, starting one (made by `fresh`) when none streams.
 * Returns the state itself when the blocks stay the same object and no message had to be started.
 */
export function streamingWithBlocks(
  state: ConversationState,
  now: number,
  blocks: (current: MessageBlock[]) => MessageBlock[],
  fresh: () => ChatMessage = () => newStreamingMessage(now),
): StateChange {
  const streaming = state.streamingAssistant ?? fresh();
  const current = streaming.blocks ?? [];
  const next = blocks(current);
  if (next === current && streaming === state.streamingAssistant) return state;
  return { streamingAssistant: next === current ? streaming : { ...streaming, blocks: next } };
}

/** The display-frame flush of buffered answer text: later text closes every running tool. */
export function applyTextFlush(state: ConversationState, text: string, now: number): StateChange {
  if (text === "") return state;
  return streamingWithBlocks(state, now, (blocks) => appendText(closeTools(blocks, now), text));
}

/** Ends the turn: running tools finish as successes and long thinking is cut for keeping. */
export function applyTurnComplete(state: ConversationState, now: number): StateChange {
  const streaming = state.streamingAssistant;
  if (!streaming) return { isSending: false };
  const blocks = (streaming.blocks ?? []).map((b): MessageBlock => {
    if (b.type === "tool_use") return closeTool(b, now);
    if (b.type === "thinking") {
      const thinking = cutFinalThinking(b.thinking);
      return thinking === b.thinking ? b : { ...b, thinking };
    }
    if (b.type === "agent" && b.childBlocks.length > 0) {
      return { ...b, childBlocks: b.childBlocks.map((c) => closeTool(c, now)) };
    }
    return b;
  });
  const finished: ChatMessage = { ...streaming, blocks, completedAt: new Date(now) };
  return { messages: [...state.messages, finished], streamingAssistant: null, isSending: false };
}

/** Ends the turn with a failure, keeping the streamed part only when it shows something. */
export function applyTurnError(state: ConversationState, message: string, now: number): StateChange {
  const streaming = state.streamingAssistant;
  const messages = hasLastingContent(streaming)
    ? [...state.messages, { ...streaming, completedAt: new Date(now) }]
    : state.messages;
  return { messages, streamingAssistant: null, isSending: false, error: message, errorKind: errorKindOf(message) };
}

function withAgent(state: ConversationState, agentId: string, update: (agent: ActiveAgent) => ActiveAgent): StateChange {
  const agent = state.activeAgents[agentId];
  if (!agent) return state;
  return { activeAgents: { ...state.activeAgents, [agentId]: update(agent) } };
}

function applyAgentCompleted(
  state: ConversationState,
  event: Extract<SessionEvent, { kind: "agent_completed" }>,
  now: number,
): StateChange {
  const agent = state.activeAgents[event.agentId];
  if (!agent || agent.notified) return state;
  const childBlocks = agent.childBlocks.map((c) => closeTool(c, now));
  const agentStatus = event.isError ? "failed" : "completed";
  const updated: ActiveAgent = {
    ...agent,
    status: agentStatus,
    durationMs: event.durationMs,
    toolUseCount: event.toolUseCount,
    childBlocks,
    notified: true,
    evictAfter: now + AGENT_EVICT_AFTER_MS,
  };
  const block: AgentBlock = {
    type: "agent",
    agentId: event.agentId,
    agentType: agent.agentType,
    description: agent.description,
    agentStatus,
    agentDurationMs: event.durationMs,
    agentToolUseCount: event.toolUseCount,
    childBlocks,
    startedAt: agent.startedAt,
  };
  const report: ChatMessage = {
    id: `agent-complete-${event.agentId}`,
    role: "assistant",
    blocks: [block],
    createdAt: new Date(now),
    completedAt: new Date(now),
  };
  const change: Partial<ConversationState> = { activeAgents: { ...state.activeAgents, [event.agentId]: updated } };
  const streaming = state.streamingAssistant;
  if (streaming && (streaming.blocks ?? []).length > 0) {
    // The answer streamed so far becomes a message of its own so that the report sits after it;
    // the rest of the turn streams into a new message.
    change.messages = [...state.messages, { ...streaming, completedAt: new Date(now) }, report];
    change.streamingAssistant = null;
  } else {
    change.messages = [...state.messages, report];
  }
  return change;
}

/** The check that runs after a completion: an entry past its time leaves the map. */
export function evictAgent(state: ConversationState, agentId: string, now: number): StateChange {
  const agent = state.activeAgents[agentId];
  if (!agent || agent.evictAfter === undefined || now < agent.evictAfter) return state;
  const rest = { ...state.activeAgents };
  delete rest[agentId];
  return { activeAgents: rest };
}

/**
 * Applies one event. The engine batches "text_delta" per display frame and applies the waiting
 * text before any other event that touches the blocks; applied here, a text piece lands at once.
 */
export function reduceSessionEvent(state: ConversationState, event: SessionEvent, now: number): StateChange {
  switch (event.kind) {
    case "thinking_delta":
      return streamingWithBlocks(state, now, (blocks) => {
        const last = blocks[blocks.length - 1];
        if (last?.type !== "thinking") return [...blocks, { type: "thinking", thinking: event.text, startedAt: now }];
        if (last.thinking.length >= THINKING_GROW_LIMIT) return blocks;
        return [...blocks.slice(0, -1), { ...last, thinking: last.thinking + event.text }];
      });
    case "text_delta":
      return applyTextFlush(state, event.text, now);
    case "tool_use_start":
      return streamingWithBlocks(state, now, (blocks) => [
        ...blocks,
        { type: "tool_use", toolUseId: event.toolUseId, name: event.name, input: event.input, status: "running", startedAt: now },
      ]);
    case "tool_use_result":
      return streamingWithBlocks(state, now, (blocks) =>
        updateTools(blocks, event.toolUseId, (b) =>
          resultTool(b, event.isError === true, cutResult(String(event.result ?? "")), now),
        ),
      );
    case "permission_denied":
      return streamingWithBlocks(state, now, (blocks) =>
        updateTools(blocks, event.toolUseId, (b) => withDuration({ ...b, status: "error", result: event.reason }, now)),
      );
    case "turn_complete":
      return applyTurnComplete(state, now);
    case "error":
      return applyTurnError(state, event.message, now);
    case "agent_spawned": {
      const existing = state.activeAgents[event.agentId];
      if (existing) return withAgent(state, event.agentId, (a) => ({ ...a, isBackgrounded: event.background }));
      const agent: ActiveAgent = {
        agentId: event.agentId,
        agentType: event.agentType,
        description: event.description,
        status: "running",
        startedAt: now,
        toolUseCount: 0,
        childBlocks: [],
        notified: false,
        isBackgrounded: event.background,
      };
      return { activeAgents: { ...state.activeAgents, [event.agentId]: agent } };
    }
    case "agent_completed":
      return applyAgentCompleted(state, event, now);
    case "agent_cancelled":
      return withAgent(state, event.agentId, (a) => ({ ...a, status: "cancelled" }));
    case "agent_child_tool_start":
      return withAgent(state, event.agentId, (a) => ({
        ...a,
        childBlocks: [
          ...a.childBlocks,
          {
            type: "tool_use",
            toolUseId: event.toolUseId,
            name: event.name,
            input: event.input,
            status: "running",
            startedAt: now,
          },
        ],
        toolUseCount: a.toolUseCount + 1,
        currentToolName: event.name,
        currentToolInput: event.input,
      }));
    case "agent_child_tool_result":
      return withAgent(state, event.agentId, (a) => {
        const childBlocks = a.childBlocks.map((c) =>
          c.toolUseId === event.toolUseId ? resultTool(c, event.isError === true, cutResult(String(event.result ?? "")), now) : c,
        );
        const last = childBlocks[childBlocks.length - 1];
        return { ...a, childBlocks, currentToolName: last?.name, currentToolInput: last?.input };
      });
    case "token_budget_update": {
      const change: Partial<ConversationState> = {
        tokenBudgetPercent: event.budgetPercent,
        tokenBudgetUsed: event.outputTokens,
      };
      if ("effortSetting" in event) change.currentEffort = event.effortSetting ?? null;
      return change;
    }
    case "prompt_suggestion":
      return { promptSuggestion: event.suggestion };
    case "cost_update":
      return {
        sessionCostUsd: event.totalCostUsd,
        sessionInputTokens: event.totalInputTokens,
        sessionOutputTokens: event.totalOutputTokens,
        sessionCalls: event.calls,
      };
    default:
      return state;
  }
}
