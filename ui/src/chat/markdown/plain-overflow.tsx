// Text that the answer asked to be drawn as a structure too large to draw: a note that says so,
// then the text itself, preformatted. Plain text costs no more to lay out than its length, so
// this is what any structure falls back to once it would draw more than an answer may.
import { memo } from "react";

export type PlainOverflowProps = { note: string; text: string };

export const PlainOverflow = memo(function PlainOverflow({ note, text }: PlainOverflowProps) {
  return (
    <div className="md-overflow" data-overflow="">
      <p className="md-overflow-note">{note}</p>
      <pre className="md-overflow-text">{text}</pre>
    </div>
  );
});
