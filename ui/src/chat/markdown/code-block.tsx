// A fenced block of code as written, with its language above it and a Copy button. The text is
// drawn as text, so nothing in it is interpreted; once the block has closed, a known language
// gets its colours from spans with class names that the highlighter's tokens name.
import { memo, useCallback } from "react";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { CopyButton } from "./copy-button";
import { renderTokens, useHighlight } from "./highlight";
import { text } from "./strings";

export type CodeBlockProps = {
  lang: string;
  code: string;
  /** Whether the block's text is final; a block still being written stays plain. */
  settled?: boolean;
};

/** Language names as fences write them; anything else is shown as its label but not marked. */
const PLAIN_LANG = /^[\w+#.-]{1,40}$/;

/** Lines per piece of a long plain block. */
export const CODE_PIECE_LINES = 100;

/** One piece of a long block: its lines, drawn as a block of their own. */
const CodePiece = memo(function CodePiece({ text, lines }: { text: string; lines: number }) {
  // Until it comes near the view the piece is not laid out, and holds the height of its lines.
  return (
    <span className="md-code-piece" style={{ containIntrinsicBlockSize: `auto ${lines}lh` }}>
      {text}
    </span>
  );
});

/**
 * The text of a block that stays plain. A long one is drawn in pieces of lines: a streamed piece
 * of text then changes only the last of them, and when the finished answer is drawn anew only
 * the pieces in view are laid out, instead of the whole block in one frame. The pieces are
 * blocks, so the line break between two of them is the boundary itself, also in copied text.
 */
function PlainCode({ code }: { code: string }) {
  if (code.length < CODE_PIECE_LINES * 40) return <>{code}</>;
  const lines = code.split("\n");
  const pieces: { text: string; lines: number }[] = [];
  for (let i = 0; i < lines.length; i += CODE_PIECE_LINES) {
    const part = lines.slice(i, i + CODE_PIECE_LINES);
    pieces.push({ text: part.join("\n"), lines: part.length });
  }
  return (
    <>
      {pieces.map((piece, i) => (
        <CodePiece key={i} text={piece.text} lines={piece.lines} />
      ))}
    </>
  );
}

export const CodeBlock = memo(function CodeBlock({ lang, code, settled = true }: CodeBlockProps) {
  // The button's name follows a change of language at once.
  useLanguageStore((s) => s.lang);
  const tokens = useHighlight(code, lang, settled);
  const getText = useCallback(() => code, [code]);
  return (
    <div className="md-code-box">
      <pre
        className="md-code"
        data-lang={PLAIN_LANG.test(lang) ? lang : undefined}
        data-highlighted={tokens !== null ? "true" : undefined}
      >
        {lang !== "text" && <div className="md-code-lang">{lang}</div>}
        <code>{tokens !== null ? renderTokens(tokens) : <PlainCode code={code} />}</code>
      </pre>
      <CopyButton getText={getText} label={text("messages.copyCode")} className="md-code-copy" />
    </div>
  );
});
