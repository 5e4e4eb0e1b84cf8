// A user message as typed: attached images and files above a plain-text bubble (no Markdown),
// with its time, Copy, Retry and Edit on hover or after a click on the bubble. Edit turns the
// bubble into a small editor in place; sending from it asks the question again.
import { FileText, Image as ImageIcon, Pencil, RotateCcw } from "lucide-react";
import { memo, useEffect, useId, useRef, useState } from "react";
import { translate } from "../../shared/i18n/i18n";
import type { ChatMessage } from "../../conversation/types";
import { CopyButton } from "../markdown/copy-button";
import { text } from "../markdown/strings";
import { NotSentMark } from "./delivery-marks";
import { ImageViewer } from "../markdown/image-viewer";
import { MessageBoundary } from "./message-boundary";
import "./edit-strings";
import "./messages.css";

export type UserMessageProps = {
  message: ChatMessage;
  /** Puts the message's text back into the composer; it does not send. */
  onRetry?: (text: string) => void;
  /** Sends a message that was not delivered again, with its attachments. */
  onResend?: () => void;
  /** Asks the question again with edited text, replacing the answers after it; false when the
   *  store refused (an answer still streams), in which case the editor stays open. */
  onEditSend?: (text: string) => boolean;
};

type ShownAttachment = { name: string; image: boolean; dataUrl?: string };

// Stored attachments are untrusted: only well-formed image types and Base64 text make an image
// address, so nothing else can be smuggled into it.
const IMAGE_TYPE = /^image\/[a-z0-9.+-]+$/i;
const BASE64 = /^[A-Za-z0-9+/=\s]*$/;

function shownAttachments(raw: unknown): ShownAttachment[] {
  if (!Array.isArray(raw)) return [];
  const out: ShownAttachment[] = [];
  for (const a of raw) {
    if (typeof a !== "object" || a === null) continue;
    const { name, type, mimeType, base64 } = a as Record<string, unknown>;
    const shownName = typeof name === "string" ? name : "";
    if (type === "image") {
      const usable =
        typeof mimeType === "string" &&
        IMAGE_TYPE.test(mimeType) &&
        typeof base64 === "string" &&
        base64 !== "" &&
        BASE64.test(base64);
      out.push({
        name: shownName,
        image: true,
        dataUrl: usable ? `data:${mimeType};base64,${base64.replace(/\s/g, "")}` : undefined,
      });
    } else {
      out.push({ name: shownName, image: false });
    }
  }
  return out;
}

// One formatter for every message: each call of toLocaleTimeString with options builds a new
// one, which cost milliseconds per message when a long conversation is drawn.
let clockFormat: Intl.DateTimeFormat | null = null;

function clock(date: unknown): string | null {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return null;
  clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  return clockFormat.format(date);
}

/** The bubble as an editor: Enter sends, Shift+Enter breaks the line, Escape gives up. */
function EditBox({ initial, onSend, onCancel }: { initial: string; onSend: (text: string) => boolean; onCancel: () => void }) {
  const [text, setText] = useState(initial);
  const area = useRef<HTMLTextAreaElement>(null);
  const hint = useId();
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  const send = () => {
    if (text.trim() !== "") onSend(text);
  };
  return (
    <div className="user-edit">
      <textarea
        ref={area}
        className="user-edit-input"
        aria-label={translate("message.editLabel")}
        aria-describedby={hint}
        value={text}
        rows={Math.min(8, Math.max(2, text.split("\n").length))}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            send();
          } else if (event.key === "Escape") {
            event.preventDefault();
            onCancel();
          }
        }}
      />
      <div className="user-edit-hint" id={hint}>
        {translate("message.editHint")}
      </div>
      <div className="user-edit-buttons">
        <button type="button" className="user-edit-cancel" onClick={onCancel}>
          {translate("message.editCancel")}
        </button>
        <button type="button" className="user-edit-send" disabled={text.trim() === ""} onClick={send}>
          {translate("message.editSend")}
        </button>
      </div>
    </div>
  );
}

function UserBody({ message, onRetry, onResend, onEditSend }: UserMessageProps) {
  const [pinned, setPinned] = useState(false);
  const [editing, setEditing] = useState(false);
  const editButton = useRef<HTMLButtonElement>(null);
  // An edit that can no longer be sent (the mode changed, an answer started) closes.
  const canEdit = onEditSend !== undefined;
  useEffect(() => {
    if (!canEdit) setEditing(false);
  }, [canEdit]);
  const body = typeof message.text === "string" ? message.text : "";
  const attachments = shownAttachments(message.attachments);
  const images = attachments.filter((a) => a.image);
  const files = attachments.filter((a) => !a.image);
  const time = clock(message.createdAt);

  return (
    <div
      className="message message-user"
      data-role="user"
      data-pinned={pinned ? "true" : undefined}
      data-delivery={message.delivery === "failed" ? "failed" : undefined}
    >
      {(images.length > 0 || files.length > 0) && (
        <div className="user-attachments">
          {images.map((a, i) =>
            a.dataUrl ? (
              <ImageViewer key={`i${i}`} src={a.dataUrl} alt={a.name} className="user-image" />
            ) : (
              <div key={`i${i}`} className="user-image-tile">
                <ImageIcon size={18} aria-hidden="true" />
                <span>{a.name}</span>
              </div>
            ),
          )}
          {files.map((a, i) => (
            <span key={`f${i}`} className="user-file-chip">
              <FileText size={12} aria-hidden="true" />
              {text("messages.file", { name: a.name })}
            </span>
          ))}
        </div>
      )}
      {editing && onEditSend && (
        <EditBox
          initial={body}
          onSend={(text) => {
            const taken = onEditSend(text);
            if (taken) setEditing(false);
            return taken;
          }}
          onCancel={() => {
            setEditing(false);
            requestAnimationFrame(() => editButton.current?.focus());
          }}
        />
      )}
      {body !== "" && !editing && (
        <div
          className="user-bubble"
          role="button"
          tabIndex={0}
          aria-pressed={pinned}
          onClick={() => setPinned(!pinned)}
          onKeyDown={(event) => {
            if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
              event.preventDefault();
              setPinned(!pinned);
            }
          }}
        >
          {body}
        </div>
      )}
      {message.delivery === "failed" && <NotSentMark onResend={onResend} />}
      <div className="msg-actions user-actions">
        {time && <span className="msg-time">{time}</span>}
        <CopyButton getText={() => body} />
        {onRetry && (
          <button
            type="button"
            className="msg-action"
            title={text("messages.retry")}
            aria-label={text("messages.retry")}
            onClick={() => onRetry(body)}
          >
            <RotateCcw size={14} aria-hidden="true" />
          </button>
        )}
        {onEditSend && !editing && (
          <button
            ref={editButton}
            type="button"
            className="msg-action"
            title={translate("message.edit")}
            aria-label={translate("message.edit")}
            onClick={() => setEditing(true)}
          >
            <Pencil size={14} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}

export const UserMessage = memo(function UserMessage(props: UserMessageProps) {
  return (
    <MessageBoundary raw={() => (typeof props.message.text === "string" ? props.message.text : "")} resetKey={props.message}>
      <UserBody {...props} />
    </MessageBoundary>
  );
});
