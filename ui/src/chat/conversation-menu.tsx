// The conversation's menu at the top of the conversation view: save it to a file, or copy it as
// Markdown. The menu is a small popup of its own that the keyboard reaches like any button:
// opening it focuses the first item, the arrow keys move between items and Escape closes it and
// gives the focus back to the button.
import { Copy, Download, MoreHorizontal } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useConversationStore } from "../conversation/conversation-store";
import { translate } from "../shared/i18n/i18n";
import { copyConversation, saveConversation, type Notify } from "./composer/export-actions";
import { useDismiss } from "./composer/use-dismiss";

export function ConversationMenu({ notify }: { notify: Notify }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);

  useEffect(() => {
    if (open) root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);

  const choose = (action: "save" | "copy") => {
    setOpen(false);
    button.current?.focus();
    const messages = useConversationStore.getState().messages;
    // Both start inside the click: the clipboard is writable only there.
    if (action === "save") void saveConversation(messages, notify);
    else void copyConversation(messages, notify);
  };

  const onMenuKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...(root.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = (at + 1) % items.length;
    else if (event.key === "ArrowUp") next = (at - 1 + items.length) % items.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = items.length - 1;
    else if (event.key === "Escape" || event.key === "Tab") {
      setOpen(false);
      if (event.key === "Escape") button.current?.focus();
      return;
    }
    if (next === null) return;
    event.preventDefault();
    items[next]?.focus();
  };

  return (
    <div className="conversation-menu" ref={root}>
      <button
        ref={button}
        type="button"
        className="conversation-menu-button"
        aria-label={translate("chat.actions")}
        title={translate("chat.actions")}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        <MoreHorizontal size={16} aria-hidden="true" />
      </button>
      {open && (
        <div className="conversation-menu-list" role="menu" aria-label={translate("chat.actions")} onKeyDown={onMenuKey}>
          <button type="button" role="menuitem" tabIndex={-1} className="conversation-menu-item" onClick={() => choose("save")}>
            <Download size={14} aria-hidden="true" />
            {translate("chat.saveToFile")}
          </button>
          <button type="button" role="menuitem" tabIndex={-1} className="conversation-menu-item" onClick={() => choose("copy")}>
            <Copy size={14} aria-hidden="true" />
            {translate("chat.copyMarkdown")}
          </button>
        </div>
      )}
    </div>
  );
}
