// The conversation's column: its messages drawn lazily from the end, the answer streaming, the
// error box and the mark of saves still waiting, and the actions on a message (edit, resend,
// regenerate).
import { ArrowDown, CloudOff } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useMemo, useRef } from "react";
import { useConversationStore } from "../conversation/conversation-store";
import type { ChatMessage } from "../conversation/types";
import { regenerableAnswer } from "../conversation/edit-turn";
import { useAppStore } from "../conversation/app-store";
import { translate, useLanguageStore } from "../shared/i18n/i18n";
import { isComputerGoneError } from "../conversation/relay-recovery";
import "./composer/strings";
import { AssistantMessage, useFollowEnd, useLazyDrawing, UserMessage } from "./messages";
import "./chat-screen.css";

export const ErrorBox = memo(function ErrorBox() {
  // The box's texts come from the string table, so it draws again when the language changes.
  useLanguageStore((s) => s.lang);
  const error = useConversationStore((s) => s.error);
  const kind = useConversationStore((s) => s.errorKind);
  // The box says the message is saved only when it is: a question that did not go out, or saves
  // still waiting for the service, are told as they are.
  const notSent = useConversationStore((s) => s.messages.some((m) => m.role === "user" && m.delivery === "failed"));
  const unsaved = useConversationStore((s) => s.unsavedCount > 0);
  if (error === null || kind === "validation") return null;
  let title: string;
  let text: string;
  if (kind === "quota") {
    title = translate("chat.limitTitle");
    text = translate("chat.limitText");
  } else if (kind === "connection" && isComputerGoneError(error)) {
    // The message went back to the composer; nothing of it is saved, and the box says so.
    title = translate("chat.computerGoneTitle");
    text = translate("chat.computerGoneText");
  } else if (kind === "connection") {
    title = translate("chat.connectTitle");
    text = translate(notSent ? "chat.connectNotSent" : unsaved ? "chat.connectUnsaved" : "chat.connectText");
  } else {
    // An error without a known kind is told as it is, never dressed up as a lost connection.
    title = translate("chat.errorTitle");
    text = error;
  }
  return (
    // Polite: the user hears the failure after what is being read, and the message is not lost.
    <div className="error-box" role="status" data-kind={kind ?? "other"}>
      <div className="error-box-title">{title}</div>
      <div className="error-box-text selectable">{text}</div>
    </div>
  );
});

/** A quiet mark while saves of this conversation wait for the service. */
export function UnsavedMark() {
  const unsaved = useConversationStore((s) => s.unsavedCount > 0);
  if (!unsaved) return null;
  return (
    <div className="unsaved-mark" role="status" title={translate("chat.notSavedHint")}>
      <CloudOff size={12} aria-hidden="true" />
      {translate("chat.notSaved")}
    </div>
  );
}

/** Sends a question that was not sent again, with the signed-in user's token. */
function resend(messageId: string) {
  const token = useAppStore.getState().userToken;
  if (token) useConversationStore.getState().resendMessage(messageId, token);
}

/** Chat mode's asking again, with the signed-in user's token; false when refused. */
function editAndSend(messageId: string, text: string): boolean {
  const token = useAppStore.getState().userToken;
  return token !== null && useConversationStore.getState().editMessage(messageId, text, token);
}

function regenerate() {
  const token = useAppStore.getState().userToken;
  if (token) useConversationStore.getState().regenerateAnswer(token);
}

type RowProps = {
  message: ChatMessage;
  /** This is the answer that Regenerate replaces. */
  regenerable: boolean;
  /** The text of the nearest earlier user message, when it has one: what retry sends again. */
  retryText: string | null;
  onEdit: (text: string) => void;
  onSendText: (text: string) => void;
};

const MessageRow = memo(function MessageRow({ message, regenerable, retryText, onEdit, onSendText }: RowProps) {
  // In Code mode a message that did not go out is handed back to the composer instead.
  const chatMode = useConversationStore((s) => s.mode === "chat");
  // Asking again rewrites history, which only Chat mode may do: in Code mode the agent has
  // already acted on it. Not while an answer streams either.
  const mayAskAgain = useConversationStore((s) => s.mode === "chat" && !s.isSending);
  const onEditSend = useCallback((text: string) => editAndSend(message.id, text), [message.id]);
  const onRetry = useCallback(() => retryText !== null && onSendText(retryText), [retryText, onSendText]);
  const onResend = useCallback(() => resend(message.id), [message.id]);
  if (message.role === "user") {
    return (
      <UserMessage
        message={message}
        onRetry={onEdit}
        onResend={message.delivery === "failed" && chatMode ? onResend : undefined}
        onEditSend={mayAskAgain ? onEditSend : undefined}
      />
    );
  }
  if (!Array.isArray(message.blocks)) return null;
  return (
    <AssistantMessage
      message={message}
      startedAt={message.createdAt}
      completedAt={message.completedAt}
      onRetry={retryText !== null ? onRetry : undefined}
      onOption={onSendText}
      onRegenerate={mayAskAgain && regenerable ? regenerate : undefined}
    />
  );
});

function StreamingRow({ onSendText }: { onSendText: (text: string) => void }) {
  const streaming = useConversationStore((s) => s.streamingAssistant);
  const effort = useConversationStore((s) => s.currentEffort);
  const agentRunning = useConversationStore((s) => Object.values(s.activeAgents).some((a) => a.status === "running"));
  if (!streaming || !Array.isArray(streaming.blocks)) return null;
  // While sub-agents work and the answer holds nothing of its own yet, the agents panel speaks.
  if (agentRunning && streaming.blocks.every((b) => b.type === "agent")) return null;
  return (
    <AssistantMessage
      message={streaming}
      streaming
      startedAt={streaming.createdAt}
      effort={effort ?? undefined}
      onOption={onSendText}
    />
  );
}

/** For each message, the text of the nearest user message before it that has text. */
function retryTexts(messages: readonly ChatMessage[]): (string | null)[] {
  const result: (string | null)[] = [];
  let last: string | null = null;
  for (const message of messages) {
    result.push(last);
    if (message.role === "user") last = message.text ? message.text : null;
  }
  return result;
}

export const MessageColumn = memo(function MessageColumn({
  onEdit,
  onSendText,
}: {
  onEdit: (text: string) => void;
  onSendText: (text: string) => void;
}) {
  // "Load earlier messages" and "Jump to latest" come from the string table.
  useLanguageStore((s) => s.lang);
  const messages = useConversationStore((s) => s.messages);
  const streaming = useConversationStore((s) => s.streamingAssistant);
  const column = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const { pinned, pinnedRef, onScroll, scrollToEnd } = useFollowEnd(column, content);
  const lastCount = useRef(messages.length);
  const lastMessages = useRef<readonly ChatMessage[] | null>(null);
  // The first message stands for the conversation: when it changes, another one was opened.
  const firstId = messages[0]?.id ?? null;
  const lastFirstId = useRef(firstId);
  const first = useLazyDrawing(messages.length, firstId, column, content);
  const retries = useMemo(() => retryTexts(messages), [messages]);
  const regenerableId = useMemo(() => regenerableAnswer(messages)?.id ?? null, [messages]);

  // New content is followed only while the reader is at the end; the user's own new message and
  // a conversation just opened always bring the end into view. A streamed piece is followed by
  // the column's size watcher after the frame's layout, so that drawing a piece never makes the
  // page lay out the column a second time inside the same frame.
  useLayoutEffect(() => {
    const el = column.current;
    if (!el) return;
    const grew = messages.length > lastCount.current;
    const countChanged = messages.length !== lastCount.current;
    lastCount.current = messages.length;
    const opened = firstId !== lastFirstId.current;
    lastFirstId.current = firstId;
    const ownMessage = grew && messages[messages.length - 1]?.role === "user";
    const onlyStreamed = messages === lastMessages.current && !countChanged && !opened && typeof ResizeObserver === "function";
    lastMessages.current = messages;
    if (onlyStreamed) return;
    if (pinnedRef.current || ownMessage || opened) scrollToEnd();
  }, [messages, streaming, firstId, pinnedRef, scrollToEnd]);

  return (
    <div className="message-column-wrap">
      <div
        className="message-column selectable"
        ref={column}
        onScroll={onScroll}
        data-part="message-column"
        role="log"
        aria-live="polite"
      >
        <div className="message-column-inner" ref={content}>
          {messages.slice(first).map((message, i) => (
            <MessageRow
              key={message.id}
              message={message}
              regenerable={message.id === regenerableId}
              retryText={retries[first + i]}
              onEdit={onEdit}
              onSendText={onSendText}
            />
          ))}
          <StreamingRow onSendText={onSendText} />
          <ErrorBox />
        </div>
      </div>
      {!pinned && (
        <button type="button" className="jump-to-latest" onClick={scrollToEnd}>
          <ArrowDown size={14} aria-hidden="true" />
          {translate("chat.jumpToLatest")}
        </button>
      )}
    </div>
  );
});
