// One stored conversation in the list, with its pin and delete buttons, and the question asked
// before a deletion.
import { MessageSquare, SquareTerminal, Star, X } from "lucide-react";
import { type KeyboardEvent, type MouseEvent } from "react";
import type { Session } from "../../shared/api/api";
import { translate } from "../../shared/i18n/i18n";
import { sessionLabel } from "./session-list-logic";
import { ConfirmDialog } from "../../shared/controls/confirm-dialog";
import "./strings";
import "./sidebar.css";

export type SessionRowProps = {
  session: Session;
  icon: "code" | "chat";
  active: boolean;
  onOpen: (session: Session) => void;
  onPin: (session: Session) => void;
  onDelete: (session: Session) => void;
};

export function SessionRow({ session, icon, active, onOpen, onPin, onDelete }: SessionRowProps) {
  const Icon = icon === "code" ? SquareTerminal : MessageSquare;
  const label = sessionLabel(session);
  // The row's open button and its two actions are siblings, so that each has a name of its own
  // and none hides inside another. A press anywhere on the row but the actions opens it, as it
  // always has; the list moves focus between the buttons with the arrow keys (see SessionList).
  const openFromRow = (event: MouseEvent) => {
    if ((event.target as Element).closest(".session-actions")) return;
    onOpen(session);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Delete" && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
      event.preventDefault();
      onDelete(session);
    }
  };
  return (
    <li
      className="sidebar-entry session-row"
      data-active={active}
      data-pinned={Boolean(session.pinned)}
      data-session-id={session.id}
      title={label}
      onClick={openFromRow}
      onKeyDown={onKeyDown}
    >
      <button type="button" className="session-open" tabIndex={-1} aria-current={active ? "page" : undefined}>
        <Icon size={14} className="sidebar-entry-icon" aria-hidden="true" />
        <span className="sidebar-entry-label">{label}</span>
        {session.pinned && <Star size={11} className="session-pinned-mark" fill="currentColor" aria-hidden="true" />}
      </button>
      {/* The actions float over the end of the title and show only under the pointer or the
          keyboard, so that the title has the row's whole width the rest of the time. */}
      <span className="session-actions">
        <button
          type="button"
          className="session-pin"
          tabIndex={-1}
          aria-label={translate(session.pinned ? "sessions.unpin" : "sessions.pin")}
          aria-pressed={Boolean(session.pinned)}
          onClick={() => onPin(session)}
        >
          <Star size={12} fill={session.pinned ? "currentColor" : "none"} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="session-delete"
          tabIndex={-1}
          aria-label={translate("delete.confirm")}
          aria-keyshortcuts="Delete"
          onClick={() => onDelete(session)}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </span>
    </li>
  );
}

/** Asks before a stored conversation is deleted, naming it, since the row may be one of many alike. */
export function DeleteChatDialog({
  session,
  onCancel,
  onConfirm,
}: {
  session: Session;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <ConfirmDialog
      title={translate("delete.title")}
      subject={`«${sessionLabel(session)}»`}
      description={translate("delete.desc")}
      confirmLabel={translate("delete.confirm")}
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}
