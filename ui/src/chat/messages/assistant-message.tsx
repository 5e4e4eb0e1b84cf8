import type { ChatMessage } from "../../conversation/types";

export type AssistantMessageProps = {
  message: ChatMessage;
  /** On while this is the streaming message of the running turn. */
  streaming?: boolean;
  startedAt?: Date;
  completedAt?: Date;
  /** The effort level of the turn, when one is set. */
  effort?: string | null;
  /** Sends the nearest earlier user message's text again; absent when there is none. */
  onRetry?: () => void;
  /** Sends an option the user picked from a question of this message. */
  onOption?: (answer: string) => void;
};

// A plain rendering until the full message views land: every text block as plain text.
export function AssistantMessage({ message, streaming }: AssistantMessageProps) {
  const text = (message.blocks ?? [])
    .map((b) => (b.type === "text" ? b.text : ""))
    .join("");
  return (
    <div className="message message-assistant" data-role="assistant" data-streaming={streaming ? "true" : undefined}>
      <p style={{ whiteSpace: "pre-wrap" }}>{text}</p>
    </div>
  );
}
