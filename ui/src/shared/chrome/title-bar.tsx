// The window's own title bar: the window is frameless, so dragging, minimising, maximising and
// closing all go through the host's window facility from here.
import type { MouseEvent } from "react";
import { closeApp } from "../host/keep-daemon";
import { translate } from "../i18n/i18n";
import { minimizeWindow, startWindowDrag, toggleMaximizeWindow } from "../host/host";
import logoUrl from "./title-bar-logo.svg";
import "./title-bar.css";

// A window operation the host refuses (outside the desktop, or a permission missing) must not
// surface as an unhandled failure over the page.
const quietly = (operation: () => Promise<unknown>) => () => {
  operation().catch(() => {});
};

// How far a held button must move before the press becomes a window move. Starting the move at
// the press itself would hand the pointer to the window manager before a second press could
// reach the page, and a double click would never arrive.
export const DRAG_THRESHOLD_PX = 4;

const onButton = (target: EventTarget) => (target as Element).closest("button") !== null;

export function TitleBar() {
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    // Only the primary button moves the window, and never from a button: a press there must
    // stay a click.
    if (event.button !== 0 || onButton(event.target)) return;
    event.preventDefault();
    const { screenX: x, screenY: y } = event;
    const stop = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", stop);
    };
    const onMove = (move: globalThis.MouseEvent) => {
      if ((move.buttons & 1) === 0) return stop();
      if (Math.abs(move.screenX - x) < DRAG_THRESHOLD_PX && Math.abs(move.screenY - y) < DRAG_THRESHOLD_PX) return;
      stop();
      quietly(startWindowDrag)();
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", stop);
  };
  const onDoubleClick = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || onButton(event.target)) return;
    quietly(toggleMaximizeWindow)();
  };
  return (
    <header className="title-bar" data-part="title-bar" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick}>
      <div className="title-bar-brand">
        <img className="title-bar-logo" src={logoUrl} width={16} height={16} alt="VL" draggable={false} />
        <span className="title-bar-name">Velkari</span>
      </div>
      <div className="title-bar-controls">
        <button
          type="button"
          className="title-bar-button"
          aria-label={translate("window.minimize")}
          onClick={quietly(minimizeWindow)}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <line x1="0" y1="5.5" x2="10" y2="5.5" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
        <button
          type="button"
          className="title-bar-button"
          aria-label={translate("window.maximize")}
          onClick={quietly(toggleMaximizeWindow)}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
        <button
          type="button"
          className="title-bar-button title-bar-close"
          aria-label={translate("window.close")}
          onClick={quietly(() => closeApp())}
        >
          <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 0L10 10M10 0L0 10" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
      </div>
    </header>
  );
}
