// A fenced block of code as written, with its language above it. The text is drawn as text, so
// nothing in it is interpreted.
import { memo } from "react";

export type CodeBlockProps = { lang: string; code: string };

export const CodeBlock = memo(function CodeBlock({ lang, code }: CodeBlockProps) {
  return (
    <pre className="md-code" data-lang={lang}>
      {lang !== "text" && <div className="md-code-lang">{lang}</div>}
      <code>{code}</code>
    </pre>
  );
});
