// The keyboard inside a modal dialog: Tab and Shift+Tab go round the dialog's own controls and
// never reach the page behind it, which the dialog declares inert to assistive technology; and
// when the dialog closes, the focus goes back to where it was when the dialog opened (the button
// that opened it, or the message box), unless that place has gone.
import { useEffect, type RefObject } from "react";

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * Call it first in the dialog, before anything that moves the focus into the dialog, so that it
 * remembers the place the focus came from.
 */
export function useModalFocus(dialog: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const onKey = (event: KeyboardEvent) => {
      const root = dialog.current;
      if (event.key !== "Tab" || !root) return;
      const items = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      const outside = !root.contains(active);
      if (event.shiftKey && (active === first || outside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || outside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      if (previous?.isConnected && previous !== document.body) previous.focus();
    };
  }, [dialog]);
}
