// A block that may be wider than the reading column: a diagram or a table that needs more room
// than the text does takes it from the empty space beside the column, up to the edges of the
// message view, while the text around it keeps its reading width. A block that fits the column
// stays exactly as it would be without this wrapper.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** Space kept free between a widened block and the edges of the message view. */
export const WIDE_GUTTER = 24;

export type WideSpan = { width: number; shift: number };

/**
 * How wide a block is drawn and how far it moves left: at least the column's width, at most what
 * the content needs and what the room on both sides allows. The block grows evenly to both sides
 * so that it stays under the text, and takes more from one side when the other has run out.
 */
export function wideSpan(column: number, natural: number, leftRoom: number, rightRoom: number): WideSpan {
  const left = Math.max(0, leftRoom);
  const right = Math.max(0, rightRoom);
  const want = Number.isFinite(natural) ? Math.ceil(natural) : column;
  const width = Math.max(column, Math.min(want, column + left + right));
  const extra = width - column;
  let shift = Math.min(left, extra / 2);
  if (extra - shift > right) shift = extra - right;
  return { width: Math.round(width), shift: Math.round(Math.max(0, Math.min(left, shift))) };
}

export type WideBlockProps = {
  /** The width the content needs to be shown whole, or null while it is not known yet. */
  natural: number | null;
  children: ReactNode;
};

export function WideBlock({ natural, children }: WideBlockProps) {
  const outer = useRef<HTMLDivElement>(null);
  const [span, setSpan] = useState<WideSpan | null>(null);

  useLayoutEffect(() => {
    const element = outer.current;
    if (!element || natural === null) {
      setSpan(null);
      return;
    }
    const view = element.closest<HTMLElement>('[data-part="message-column"]');
    const measure = () => {
      const own = element.getBoundingClientRect();
      if (!view || own.width <= 0) {
        setSpan(null);
        return;
      }
      // The view's client box leaves out its scroll bar, which a block must not run under.
      const area = view.getBoundingClientRect();
      const left = area.left + view.clientLeft + WIDE_GUTTER;
      const right = area.left + view.clientLeft + view.clientWidth - WIDE_GUTTER;
      const next = wideSpan(own.width, natural, own.left - left, right - own.right);
      const widened = next.width > Math.round(own.width) ? next : null;
      setSpan((previous) => (previous?.width === widened?.width && previous?.shift === widened?.shift ? previous : widened));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    if (view) observer.observe(view);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [natural]);

  return (
    <div ref={outer} className="wide-block" data-wide={span ? "true" : undefined}>
      <div className="wide-block-inner" style={span ? { width: span.width, marginLeft: -span.shift } : undefined}>
        {children}
      </div>
    </div>
  );
}
