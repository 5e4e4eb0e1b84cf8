// A fenced block of code as written, with its language above it. The text is drawn as text, so
// nothing in it is interpreted.
import { memo } from "react";

export type CodeBlockProps = { lang: string; code: string };

/** Language names as fences write them; anything else is shown as its label but not marked. */
const PLAIN_LANG = /^[\w+#.-]{1,40}$/;

export const CodeBlock = memo(function CodeBlock({ lang, code }: CodeBlockProps) {
  return (
    <pre className="md-code" data-lang={PLAIN_LANG.test(lang) ? lang : undefined}>
      {lang !== "text" && <div className="md-code-lang">{lang}</div>}
      <code>{code}</code>
    </pre>
  );
});
