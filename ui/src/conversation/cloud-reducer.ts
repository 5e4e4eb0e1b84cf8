// Pure rules for the events of a Chat-mode (cloud) answer: each takes the state and returns the
// change, sharing the block rules of agent sessions. The end of the answer and its failure are
// the turn engine's, because they also end the request and save the conversation.

import type { CloudStreamEvent } from "./cloud-stream";
import { appendText, resultTool, streamingWithBlocks, updateTools, type StateChange } from "./session-reducer";
import type { ConversationState } from "./state";
import type { ChatMessage } from "./types";

export function newCloudStreamingMessage(streamingId: string, now: number): ChatMessage {
  return { id: streamingId, role: "assistant", blocks: [], createdAt: new Date(now) };
}

/** Applies one event of the answer to the streaming message named `streamingId`. */
export function reduceCloudEvent(
  state: ConversationState,
  event: CloudStreamEvent,
  now: number,
  streamingId: string,
): StateChange {
  const change = (update: Parameters<typeof streamingWithBlocks>[2]) =>
    streamingWithBlocks(state, now, update, () => newCloudStreamingMessage(streamingId, now));
  switch (event.type) {
    case "text_delta":
      if (!event.text) return state;
      return change((blocks) => appendText(blocks, event.text));
    case "thinking_delta":
      if (!event.text) return state;
      return change((blocks) => {
        const last = blocks[blocks.length - 1];
        if (last?.type === "thinking") return [...blocks.slice(0, -1), { ...last, thinking: last.thinking + event.text }];
        return [...blocks, { type: "thinking", thinking: event.text, startedAt: now }];
      });
    case "tool_use_start":
      if (!event.toolUseId) return state;
      return change((blocks) => [
        ...blocks,
        {
          type: "tool_use",
          toolUseId: event.toolUseId,
          name: event.toolName ?? "tool",
          input: event.toolInput,
          status: "running",
          startedAt: now,
        },
      ]);
    case "tool_result":
      if (!event.toolUseId) return state;
      return change((blocks) =>
        updateTools(blocks, event.toolUseId, (b) => {
          const next = resultTool(b, event.toolIsError === true, "", now);
          // A result the service did not send stays absent rather than becoming empty text.
          if (event.toolResult === undefined) delete next.result;
          else next.result = event.toolResult;
          return next;
        }),
      );
    case "sandbox_image":
      if (!event.image) return state;
      return change((blocks) => [...blocks, { type: "image", imageUrl: event.image }]);
    case "ask_user":
      if (!event.question) return state;
      return change((blocks) => [...blocks, { type: "ask_user", question: event.question, options: event.options }]);
    default:
      return state;
  }
}
