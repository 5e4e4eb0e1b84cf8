// Draws a long conversation from its end: the newest messages at once, and the earlier ones in
// small steps while the page is idle, until a screen of them is drawn above what the reader sees.
// Then it waits: when the reader scrolls up to within a screen of the top, the next steps draw
// more above. Opening a conversation of a thousand messages thus costs no more than drawing its
// last screens, and a long conversation left open does not keep every old message in the page
// (each costs the web view about 200 KB), while scrolling up still reaches every message.
// Messages drawn above the view would push what the reader looks at down; the column moves by
// the same height, so the reader's place stays put.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

/** Messages drawn at once when a conversation opens: about two screens of the usual answers. */
export const FIRST_DRAWN = 8;
/** Earlier messages drawn per idle step; small enough that a step stays within a frame. */
export const STEP_DRAWN = 8;
/** Screens of drawn messages kept above the view before the drawing waits for the reader. */
export const SCREENS_ABOVE = 1;

type IdleHandle = { cancel: () => void };

/** Runs `work` when the page is idle, or soon, where the engine has no idle callback. */
function whenIdle(work: () => void): IdleHandle {
  const scope = globalThis as {
    requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
    cancelIdleCallback?: (handle: number) => void;
  };
  if (typeof scope.requestIdleCallback === "function" && typeof scope.cancelIdleCallback === "function") {
    const handle = scope.requestIdleCallback(work, { timeout: 200 });
    return { cancel: () => scope.cancelIdleCallback!(handle) };
  }
  // Without idle callbacks the step waits for the next frame to be drawn and runs in a task
  // after it, so that it never delays the frame that shows what was drawn before.
  let timer: ReturnType<typeof setTimeout> | null = null;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(work, 0);
  });
  return {
    cancel: () => {
      cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
    },
  };
}

/**
 * What the reader looks at: a message and how far below the column's top edge it should stay,
 * with the scroll position the column had after it last kept that place. While the reader does
 * not scroll, the next step keeps the same place, so that the fractions of a pixel the engine
 * rounds away in each step do not add up to a visible drift.
 */
type Place = { element: HTMLElement; fromTop: number; scrollTop: number };

function fromTop(element: HTMLElement, scroller: HTMLElement): number {
  return element.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
}

/**
 * The index of the first message to draw of `count`. `conversation` names the conversation
 * shown (its first message's id): another one starts again from its end. `column` is the
 * scrolling element and `content` the element holding the drawn messages in order.
 */
export function useLazyDrawing(
  count: number,
  conversation: string | null,
  column: RefObject<HTMLElement | null>,
  content: RefObject<HTMLElement | null>,
): number {
  const [drawn, setDrawn] = useState(() => ({ conversation, first: Math.max(0, count - FIRST_DRAWN) }));
  const place = useRef<Place | null>(null);
  const keeping = useRef(false);

  // Another conversation is drawn from its end again; this is settled during the render, so
  // the first frame of the new conversation never draws all of it.
  let first = drawn.first;
  if (drawn.conversation !== conversation) {
    first = Math.max(0, count - FIRST_DRAWN);
    setDrawn({ conversation, first });
  }
  // Messages taken away (a compacted conversation) leave no gap before the first one drawn.
  first = Math.min(first, count);

  useEffect(() => {
    if (first === 0) return;
    const view = column.current;
    // More is drawn only while less than a screen of drawn messages lies above the view; a
    // column that is not laid out (no height yet) counts as needing more.
    const wanted = () => !view || view.scrollTop <= view.clientHeight * SCREENS_ABOVE;
    let idle: IdleHandle | null = null;
    const step = () => {
      idle = null;
      // The reader may have scrolled down since the step was asked for.
      if (!wanted()) return;
      const scroller = column.current;
      const kept = place.current;
      // The place is the one kept last time unless the reader has scrolled since; otherwise the
      // first drawn message, which the step draws more above.
      if (!scroller) place.current = null;
      else if (!kept || !kept.element.isConnected || kept.scrollTop !== scroller.scrollTop) {
        const element = content.current?.querySelector<HTMLElement>(":scope > [data-role]") ?? null;
        place.current = element ? { element, fromTop: fromTop(element, scroller), scrollTop: scroller.scrollTop } : null;
      }
      keeping.current = true;
      // Drawn at once, so that nothing (the reader's own scrolling) can come between the place
      // measured here and the column moved after the step.
      flushSync(() => setDrawn({ conversation, first: Math.max(0, first - STEP_DRAWN) }));
    };
    const schedule = () => {
      if (idle === null && wanted()) idle = whenIdle(step);
    };
    schedule();
    view?.addEventListener("scroll", schedule, { passive: true });
    return () => {
      idle?.cancel();
      view?.removeEventListener("scroll", schedule);
    };
  }, [first, conversation, column, content]);

  // After a step, before the frame is painted, the column moves by what was drawn above.
  useLayoutEffect(() => {
    if (!keeping.current) return;
    keeping.current = false;
    const kept = place.current;
    const scroller = column.current;
    if (!kept || !scroller || !kept.element.isConnected) return;
    scroller.scrollTop += fromTop(kept.element, scroller) - kept.fromTop;
    kept.scrollTop = scroller.scrollTop;
  }, [first, column]);

  return first;
}
