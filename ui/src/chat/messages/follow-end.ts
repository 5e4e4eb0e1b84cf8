// Keeps the message column at its end while the reader is there. Content keeps changing height
// after React has drawn it (a diagram finishes drawing after the stream ended, an image loads,
// code gets its colours), and none of that is a change of the store, so the column also watches
// its content's size and follows it while it is pinned to the end.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";

/** Within this distance of the end the column follows new content. */
export const FOLLOW_DISTANCE = 150;

export type FollowEnd = {
  /** Whether the reader is at the end; the column shows "Jump to latest" while they are not. */
  pinned: boolean;
  /** Whether the reader is at the end, read without waiting for a render. */
  pinnedRef: RefObject<boolean>;
  /** The column's scroll handler. */
  onScroll: () => void;
  /** Scrolls to the end and pins the column there. */
  scrollToEnd: () => void;
};

function distanceToEnd(el: HTMLElement): number {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

/**
 * Follows the end of `column` while the reader is at it. `content` is the element inside the
 * column that holds the messages; its size changes are what the column follows.
 */
export function useFollowEnd(column: RefObject<HTMLElement | null>, content: RefObject<HTMLElement | null>): FollowEnd {
  const [pinned, setPinned] = useState(true);
  const pinnedRef = useRef(true);
  const lastTop = useRef(0);

  const pin = useCallback((value: boolean) => {
    pinnedRef.current = value;
    setPinned(value);
  }, []);

  const scrollToEnd = useCallback(() => {
    const el = column.current;
    if (el) {
      el.scrollTop = el.scrollHeight;
      lastTop.current = el.scrollTop;
    }
    pin(true);
  }, [column, pin]);

  const onScroll = useCallback(() => {
    const el = column.current;
    if (!el) return;
    const movedUp = el.scrollTop < lastTop.current;
    lastTop.current = el.scrollTop;
    if (distanceToEnd(el) < FOLLOW_DISTANCE) pin(true);
    // Only the reader moves the column up. A scroll downwards that still ends far from the end is
    // the column's own scroll racing content that grew in the same frame; the reader stays pinned
    // and the column catches up with the end.
    else if (movedUp || !pinnedRef.current) pin(false);
    else scrollToEnd();
  }, [column, pin, scrollToEnd]);

  useEffect(() => {
    const el = column.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      if (pinnedRef.current && distanceToEnd(el) > 0) {
        el.scrollTop = el.scrollHeight;
        lastTop.current = el.scrollTop;
      }
    });
    // The column itself is watched too: a window made shorter keeps its last line in view.
    observer.observe(inner);
    observer.observe(el);
    return () => observer.disconnect();
  }, [column, content]);

  return { pinned, pinnedRef, onScroll, scrollToEnd };
}
