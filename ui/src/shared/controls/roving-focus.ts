// Keyboard movement inside composite widgets, so that a long list or a menu costs one Tab stop
// and the arrow keys move within it, as in any desktop application.
//
// Two shapes are served. A grid of rows and cells (the session list: each row holds its open
// button and its actions as siblings) keeps exactly one cell reachable by Tab, the "roving" tab
// stop, and moves it with the arrows. A menu (the model and effort pickers) takes focus when it
// opens, moves it with the arrows, and gives it back to the button that opened it when it closes.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from "react";

export type GridPosition = { row: number; cell: number };

/**
 * Where a key moves focus in a grid whose rows have the given numbers of cells, or null when the
 * key is not a movement or would leave the grid. Up and down keep the column where the next row
 * has it, so that a run of Delete buttons can be walked straight down.
 */
export function gridMove(widths: readonly number[], at: GridPosition, key: string): GridPosition | null {
  const last = widths.length - 1;
  if (last < 0) return null;
  const inRow = (row: number, cell: number) => ({ row, cell: Math.max(0, Math.min(cell, widths[row] - 1)) });
  switch (key) {
    case "ArrowDown":
      return at.row < last ? inRow(at.row + 1, at.cell) : null;
    case "ArrowUp":
      return at.row > 0 ? inRow(at.row - 1, at.cell) : null;
    case "ArrowRight":
      return at.cell < widths[at.row] - 1 ? { row: at.row, cell: at.cell + 1 } : null;
    case "ArrowLeft":
      return at.cell > 0 ? { row: at.row, cell: at.cell - 1 } : null;
    case "Home":
      return { row: 0, cell: 0 };
    case "End":
      return { row: last, cell: 0 };
    default:
      return null;
  }
}

/** Where a key moves focus in a menu of `count` items: the arrows wrap around, Home and End jump. */
export function menuMove(count: number, at: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return at < 0 ? 0 : (at + 1) % count;
    case "ArrowUp":
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

const usable = (element: HTMLElement) => !(element as HTMLButtonElement).disabled;

function gridCells(container: HTMLElement, rowSelector: string, cellSelector: string): HTMLElement[][] {
  return Array.from(container.querySelectorAll<HTMLElement>(rowSelector))
    .map((row) => Array.from(row.querySelectorAll<HTMLElement>(cellSelector)))
    .filter((cells) => cells.length > 0);
}

function makeTabStop(cells: HTMLElement[][], stop: HTMLElement) {
  for (const row of cells) for (const cell of row) cell.tabIndex = cell === stop ? 0 : -1;
}

const TABBABLE = "button, [href], input, select, textarea, [tabindex]";

/** The first control after `element` (and outside it) that Tab would reach, if any. */
function nextTabStop(element: HTMLElement): HTMLElement | null {
  for (const candidate of document.querySelectorAll<HTMLElement>(TABBABLE)) {
    if (element.contains(candidate) || candidate.tabIndex < 0 || !usable(candidate)) continue;
    if (candidate.closest("[hidden], [inert]")) continue;
    if (element.compareDocumentPosition(candidate) & Node.DOCUMENT_POSITION_FOLLOWING) return candidate;
  }
  return null;
}

export type RovingGridOptions = {
  rowSelector: string;
  cellSelector: string;
  /** The cell that holds the tab stop when none does yet (the open conversation's row). */
  preferred?: string;
};

/**
 * Gives the grid under `container` one tab stop and arrow-key movement. The tab stop follows
 * focus, however it arrived (a click, a shortcut), and when its cell disappears (a row deleted,
 * a search) it moves to the preferred cell or the first one, so the list is never skipped.
 */
export function useRovingGrid(container: RefObject<HTMLElement | null>, options: RovingGridOptions) {
  const { rowSelector, cellSelector, preferred } = options;

  // Every drawing may add or remove rows; the tab stop is checked after each one.
  useLayoutEffect(() => {
    const root = container.current;
    if (!root) return;
    const cells = gridCells(root, rowSelector, cellSelector);
    const stops = cells.flat().filter((cell) => cell.tabIndex === 0);
    if (stops.length === 1) return;
    const wanted = stops[0] ?? (preferred ? root.querySelector<HTMLElement>(preferred) : null) ?? cells[0]?.[0];
    if (wanted) makeTabStop(cells, wanted);
  });

  const onFocus = (event: { target: EventTarget }) => {
    const root = container.current;
    if (!root) return;
    const cells = gridCells(root, rowSelector, cellSelector);
    if (cells.some((row) => row.includes(event.target as HTMLElement))) makeTabStop(cells, event.target as HTMLElement);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const root = container.current;
    if (!root || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const cells = gridCells(root, rowSelector, cellSelector);
    const row = cells.findIndex((r) => r.includes(event.target as HTMLElement));
    if (row === -1) return;
    const cell = cells[row].indexOf(event.target as HTMLElement);
    const next = gridMove(
      cells.map((r) => r.length),
      { row, cell },
      event.key,
    );
    if (next === null) return;
    event.preventDefault();
    const target = cells[next.row][next.cell];
    makeTabStop(cells, target);
    target.focus();
    target.scrollIntoView?.({ block: "nearest" });
  };

  return { onKeyDown, onFocus };
}

/**
 * Keyboard for a menu that is open while `open` holds: focus goes to the chosen item (or the
 * first) when it opens, the arrows move it, and when the menu closes with focus inside it (a
 * choice, Escape), focus goes back to `trigger`. A menu closed by a press elsewhere leaves focus
 * where that press put it. With `close`, Tab closes the menu too and goes on to the control after
 * it, and Shift+Tab back to `trigger`, as they would from the trigger itself.
 */
export function useMenuFocus(
  open: boolean,
  menu: RefObject<HTMLElement | null>,
  trigger: RefObject<HTMLElement | null>,
  close?: () => void,
  itemSelector = "[role=option], [role=menuitem], [role=menuitemradio]",
) {
  const focusWasInside = useRef(false);

  useEffect(() => {
    if (!open) return;
    const root = menu.current;
    const opener = trigger.current;
    if (!root) return;
    const items = Array.from(root.querySelectorAll<HTMLElement>(itemSelector)).filter(usable);
    const chosen = items.find(
      (item) => item.getAttribute("aria-selected") === "true" || item.getAttribute("aria-checked") === "true",
    );
    for (const item of items) item.tabIndex = -1;
    (chosen ?? items[0])?.focus();
    focusWasInside.current = root.contains(document.activeElement);
    const onFocusIn = () => (focusWasInside.current = true);
    const onFocusOut = (event: FocusEvent) => {
      focusWasInside.current = root.contains(event.relatedTarget as Node | null);
    };
    root.addEventListener("focusin", onFocusIn);
    root.addEventListener("focusout", onFocusOut);
    return () => {
      root.removeEventListener("focusin", onFocusIn);
      root.removeEventListener("focusout", onFocusOut);
      // The menu is leaving the page; focus in it would fall to the document's body.
      if (focusWasInside.current) {
        focusWasInside.current = false;
        queueMicrotask(() => {
          const active = document.activeElement;
          if (active === null || active === document.body || !active.isConnected) opener?.focus();
        });
      }
    };
  }, [open, menu, trigger, itemSelector]);

  const onKeyDown = (event: KeyboardEvent) => {
    const root = menu.current;
    if (!root) return;
    if (event.key === "Tab" && close && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const target = event.shiftKey ? trigger.current : nextTabStop(root);
      (target ?? trigger.current)?.focus();
      close();
      return;
    }
    const items = Array.from(root.querySelectorAll<HTMLElement>(itemSelector)).filter(usable);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = menuMove(items.length, at, event.key);
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
  };

  return { onKeyDown };
}
