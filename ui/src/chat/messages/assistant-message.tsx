// An assistant message: its blocks drawn in order by the block walk, with thinking rows, Markdown,
// images, questions and the tool and agent cards, and under a finished answer the action row.
import { RefreshCw, RotateCcw, ThumbsDown, ThumbsUp } from "lucide-react";
import { memo, useState, type ReactNode } from "react";
import type { ChatMessage } from "../../conversation/types";
import { AnswerImage } from "../markdown/answer-image";
import { MarkdownView } from "../markdown/markdown-view";
import { AgentCard, QuestionCard, ToolCard, ToolGroupCard, type ToolLabels } from "../tools";
import { walkBlocks, type WalkItem } from "./block-walk";
import { CopyButton } from "../markdown/copy-button";
import { text } from "../markdown/strings";
import { InterruptedMark, interruptReason } from "./delivery-marks";
import { formatDuration } from "./format-duration";
import { MessageBoundary } from "./message-boundary";
import { ThinkingRow } from "./thinking-row";
import { translate } from "../../shared/i18n/i18n";
import "./edit-strings";
import "./messages.css";

export type AssistantMessageProps = {
  message: ChatMessage;
  /** On while this is the streaming message of the running turn. */
  streaming?: boolean;
  /** Another name for `streaming`; either turns streaming on. */
  isStreaming?: boolean;
  /** When the answer began; the message's creation time when not given. */
  startedAt?: Date;
  /** When the answer finished; the message's completion time when not given. */
  completedAt?: Date;
  /** The effort level of the turn, when one is set. */
  effort?: string | null;
  /** Sends the nearest earlier user message's text again; absent when there is none. On an
   *  interrupted answer it is offered beside the mark, where it continues the conversation. */
  onRetry?: () => void;
  /** Sends an option the user picked from a question of this message. */
  onOption?: (answer: string) => void;
  /** Single words of the tool cards' label set to replace. */
  toolLabels?: Partial<ToolLabels>;
  /** Told the user's mark of the answer: true for good, false for bad. */
  onFeedback?: (good: boolean) => void;
  /** Asks the question before this answer again for a new answer in its place. */
  onRegenerate?: () => void;
};

const DURATION_SHOWN_ABOVE_MS = 500;

function time(value: unknown): number | undefined {
  return value instanceof Date && !Number.isNaN(value.getTime()) ? value.getTime() : undefined;
}

type ItemProps = {
  item: WalkItem;
  streaming: boolean;
  effort?: string | null;
  toolLabels?: Partial<ToolLabels>;
  onOption?: (answer: string) => void;
};

/** The same content: the walk makes new items on every update, around the same blocks. */
function sameItem(a: WalkItem, b: WalkItem): boolean {
  if (a.kind !== b.kind || a.key !== b.key) return false;
  if (a.kind === "text") return a.text === (b as typeof a).text;
  if (a.kind === "group") {
    const other = (b as typeof a).blocks;
    return a.blocks.length === other.length && a.blocks.every((block, i) => block === other[i]);
  }
  return a.block === (b as typeof a).block;
}

// A streamed piece changes one block; the views of the others are not drawn again.
const Item = memo(
  function Item({ item, streaming, effort, toolLabels, onOption }: ItemProps) {
    switch (item.kind) {
      case "thinking":
        return (
          <ThinkingRow
            hasData
            text={item.block.thinking}
            isComplete={!streaming}
            thinkingStartedAt={item.block.startedAt}
            effort={effort}
          />
        );
      case "text":
        return <MarkdownView content={item.text} isStreaming={streaming} />;
      case "image":
        return <AnswerImage src={item.block.imageUrl} alt={text("messages.generated")} variant="generated" />;
      case "question":
        return <QuestionCard block={item.block} onAnswer={onOption} />;
      case "tool":
        return <ToolCard block={item.block} labels={toolLabels} />;
      case "group":
        return <ToolGroupCard blocks={item.blocks} labels={toolLabels} />;
      case "agent":
        return <AgentCard block={item.block} toolLabels={toolLabels} />;
    }
  },
  (before: ItemProps, after: ItemProps) =>
    sameItem(before.item, after.item) &&
    before.streaming === after.streaming &&
    before.effort === after.effort &&
    before.toolLabels === after.toolLabels &&
    before.onOption === after.onOption,
);

function AssistantBody({
  message,
  streaming,
  startedAt,
  completedAt,
  effort,
  onRetry,
  onOption,
  toolLabels,
  onFeedback,
  onRegenerate,
}: AssistantMessageProps & { streaming: boolean }) {
  const [mark, setMark] = useState<"good" | "bad" | null>(null);
  const walk = walkBlocks(message.blocks, streaming);
  // An answer cut short is shown with its mark even when nothing drawable arrived, so that the
  // turn never vanishes and never reads as a whole answer.
  const interrupted = streaming ? null : interruptReason(message.interrupted);
  if (!walk.visible && interrupted === null) return null;

  const root = (children: ReactNode) => (
    <div
      className="message message-assistant"
      data-role="assistant"
      data-streaming={streaming ? "true" : undefined}
      data-interrupted={interrupted ?? undefined}
      // Assistive technology waits for the whole answer instead of reading every piece.
      aria-busy={streaming}
    >
      {children}
    </div>
  );

  if (walk.bareThinking === "alone") return root(<ThinkingRow effort={effort} />);
  const interruptMark = interrupted !== null && <InterruptedMark reason={interrupted} onRetry={onRetry} />;
  if (!walk.visible) return root(interruptMark);

  const start = time(startedAt) ?? time(message.createdAt);
  const end = time(completedAt) ?? time(message.completedAt);
  const took =
    !streaming && interrupted === null && start !== undefined && end !== undefined && end - start > DURATION_SHOWN_ABOVE_MS
      ? end - start
      : null;
  const feedback = (good: boolean) => {
    setMark(good ? "good" : "bad");
    onFeedback?.(good);
  };

  return root(
    <>
      <div className="assistant-column">
        {walk.items.map((item) => (
          <Item key={item.key} item={item} streaming={streaming} effort={effort} toolLabels={toolLabels} onOption={onOption} />
        ))}
      </div>
      {walk.actions && (
        <div className="msg-actions assistant-actions">
          <CopyButton getText={() => walk.copyTexts.join("\n\n")} />
          <button
            type="button"
            className={`msg-action${mark === "good" ? " msg-action-good" : ""}`}
            title={text("messages.good")}
            aria-label={text("messages.good")}
            aria-pressed={mark === "good"}
            onClick={() => feedback(true)}
          >
            <ThumbsUp size={14} aria-hidden="true" />
          </button>
          <button
            type="button"
            className={`msg-action${mark === "bad" ? " msg-action-bad" : ""}`}
            title={text("messages.bad")}
            aria-label={text("messages.bad")}
            aria-pressed={mark === "bad"}
            onClick={() => feedback(false)}
          >
            <ThumbsDown size={14} aria-hidden="true" />
          </button>
          {onRetry && interrupted === null && (
            <button
              type="button"
              className="msg-action"
              title={text("messages.retry")}
              aria-label={text("messages.retry")}
              onClick={() => onRetry()}
            >
              <RotateCcw size={14} aria-hidden="true" />
            </button>
          )}
          {onRegenerate && (
            <button
              type="button"
              className="msg-action"
              title={translate("message.regenerate")}
              aria-label={translate("message.regenerate")}
              onClick={onRegenerate}
            >
              <RefreshCw size={14} aria-hidden="true" />
            </button>
          )}
          {took !== null && <span className="msg-duration">{formatDuration(took)}</span>}
        </div>
      )}
      {walk.bareThinking === "after" && <ThinkingRow effort={effort} />}
      {interruptMark}
    </>,
  );
}

/** The text blocks as they stand, for the fallback of a message that cannot be drawn. */
function rawText(message: ChatMessage): string {
  const blocks: unknown[] = Array.isArray(message.blocks) ? message.blocks : [];
  return blocks
    .map((b) =>
      typeof b === "object" && b !== null && typeof (b as { text?: unknown }).text === "string"
        ? (b as { text: string }).text
        : "",
    )
    .filter((t) => t !== "")
    .join("\n\n");
}

export const AssistantMessage = memo(function AssistantMessage(props: AssistantMessageProps) {
  const streaming = Boolean(props.streaming || props.isStreaming);
  return (
    <MessageBoundary raw={() => rawText(props.message)} resetKey={props.message.blocks}>
      <AssistantBody {...props} streaming={streaming} />
    </MessageBoundary>
  );
});
