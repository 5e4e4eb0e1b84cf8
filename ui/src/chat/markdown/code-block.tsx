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
        <code>{tokens !== null ? renderTokens(tokens) : code}</code>
      </pre>
      <CopyButton getText={getText} label={text("messages.copyCode")} className="md-code-copy" />
    </div>
  );
});
