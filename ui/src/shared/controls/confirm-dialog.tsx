// A question that must be answered before something that cannot be undone happens: deleting a
// stored conversation, signing out. The safe answer has the focus, Escape and a press outside
// give it, and the destructive one is red.
import { useEffect, useRef, type ReactNode } from "react";
import { useModalFocus } from "./modal-focus";
import { Button } from "./controls";
import { translate } from "../i18n/i18n";
import "./confirm-dialog.css";

export type ConfirmDialogProps = {
  title: string;
  /** What is at stake, drawn between the title and the explanation (a conversation's name). */
  subject?: ReactNode;
  description: string;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
};

export function ConfirmDialog({ title, subject, description, confirmLabel, onCancel, onConfirm }: ConfirmDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  useEffect(() => cancel.current?.focus(), []);
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => event.key === "Escape" && onCancel();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);
  return (
    <div className="confirm-dialog-backdrop" onClick={onCancel}>
      <div
        ref={dialog}
        className="confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-dialog-title"
        aria-describedby="confirm-dialog-desc"
        onClick={(event) => event.stopPropagation()}
      >
        <h2 id="confirm-dialog-title" className="confirm-dialog-title">
          {title}
        </h2>
        {subject !== undefined && <p className="confirm-dialog-subject">{subject}</p>}
        <p id="confirm-dialog-desc" className="confirm-dialog-desc">
          {description}
        </p>
        <div className="confirm-dialog-buttons">
          <button ref={cancel} type="button" className="btn btn-secondary btn-size-default" onClick={onCancel}>
            {translate("delete.cancel")}
          </button>
          <Button className="confirm-dialog-confirm" onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}
