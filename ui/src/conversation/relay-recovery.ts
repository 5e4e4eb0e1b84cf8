// How a Code-mode turn ends when its session, its computer or the relay link goes away before
// the answer is complete. Whatever arrived stays in the conversation with a mark that says why it
// stopped; a message that never reached the agent goes back to the user with its attachments.
// Pure functions of the state, so that each case can be checked on its own.

import type { StateChange } from "./session-reducer";
import { newStreamingMessage } from "./session-reducer";
import type { ConversationState } from "./state";
import type { Attachment, ChatMessage, InterruptReason, MessageBlock } from "./types";

export type TurnEnding = {
  change: StateChange;
  /** Text of a message that did not reach the agent, for the composer. */
  draft: string | null;
  attachments: Attachment[];
};

/**
 * Ends the turn in flight. `streaming` is the streaming message with any text still waiting for
 * its frame already added. `refused` says that the relay turned the last message away, so it is
 * taken out of the conversation and handed back; on a lost link nobody knows whether it arrived,
 * so it stays, marked as not sent, and a copy goes back to the composer.
 */
export function interruptTurn(
  state: ConversationState,
  streaming: ChatMessage | null,
  reason: InterruptReason,
  now: number,
  refused: boolean,
): TurnEnding {
  const ended = { streamingAssistant: null, isSending: false };
  if (!state.isSending) return { change: ended, draft: null, attachments: [] };
  const last = state.messages.at(-1);
  // Any block, thinking included, shows that the message reached the agent.
  // A request from the agent shows it too.
  const asked = state.pendingPermissions.some((p) => p.sessionId === state.currentSessionId);
  const nothingCame = (streaming?.blocks ?? []).length === 0 && !asked;
  if (nothingCame && last?.role === "user" && (refused || reason === "connection")) {
    const messages = refused
      ? state.messages.slice(0, -1)
      : [...state.messages.slice(0, -1), { ...last, delivery: "failed" as const }];
    return { change: { ...ended, messages }, draft: last.text ?? null, attachments: last.attachments ?? [] };
  }
  // Even an answer of which nothing arrived gets its place, so that the mark and Retry show where
  // the agent stopped.
  const message = streaming ?? newStreamingMessage(now);
  const blocks = stopRunningWork(message.blocks ?? []);
  return {
    change: { ...ended, messages: [...state.messages, { ...message, blocks, completedAt: new Date(now), interrupted: reason }] },
    draft: null,
    attachments: [],
  };
}

/**
 * Tools and sub-agents that were still running when the answer was cut will not report back:
 * they are shown as failed (with no result, since none came) rather than spinning for ever.
 */
function stopRunningWork(blocks: MessageBlock[]): MessageBlock[] {
  if (
    !blocks.some((b) => (b.type === "tool_use" && b.status === "running") || (b.type === "agent" && b.agentStatus === "running"))
  ) {
    return blocks;
  }
  return blocks.map((b) => {
    if (b.type === "tool_use" && b.status === "running") return { ...b, status: "error" as const };
    if (b.type === "agent" && b.agentStatus === "running") return { ...b, agentStatus: "cancelled" as const };
    return b;
  });
}

/** Whether the computer the conversation runs on is known to be offline. */
export function computerUnavailable(state: Pick<ConversationState, "mode" | "machines" | "selectedMachineId">): boolean {
  if (state.mode !== "code" || state.machines.length === 0) return false;
  const selected = state.machines.find((m) => m.id === state.selectedMachineId);
  return selected?.online !== true;
}

/** Errors that say a message went back because the agent's computer or its session is gone. */
export function isComputerGoneError(error: string | null): boolean {
  return error === COMPUTER_GONE_TEXT || error === "Session not found" || error === "Machine is offline";
}

export const COMPUTER_GONE_TEXT = "The computer is not available.";
