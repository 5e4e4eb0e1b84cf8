import type { ChatMessage } from "../../conversation/types";

export type UserMessageProps = {
  message: ChatMessage;
  /** Puts the message's text back into the composer; it does not send. */
  onRetry?: (text: string) => void;
};

// A plain rendering until the full message views land: the text as typed, never as HTML.
export function UserMessage({ message }: UserMessageProps) {
  return (
    <div className="message message-user" data-role="user">
      <p style={{ whiteSpace: "pre-wrap" }}>{message.text ?? ""}</p>
    </div>
  );
}
