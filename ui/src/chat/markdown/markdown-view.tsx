// The answer's Markdown, drawn block by block. The parser keeps settled blocks between updates,
// and each block view is memoised on its block, so a streamed piece redraws only the block it
// landed in.
import { lazy, memo, Suspense, useRef } from "react";
import { DiagramPlaceholder } from "../diagrams/placeholder";
import { AnswerImage } from "./answer-image";
import { CodeBlock } from "./code-block";
import { InlineText } from "./inline-text";
import { MarkdownTable } from "./markdown-table";
import type { BlockNode } from "./blocks";
import { IncrementalParser } from "./parse";
import { PlainOverflow } from "./plain-overflow";
import { text } from "./strings";
import "./markdown.css";

// The diagram views are modules of their own, fetched the first time an answer holds a diagram.
const MermaidDiagram = lazy(() => import("../diagrams/mermaid-diagram").then((m) => ({ default: m.MermaidDiagram })));
const ArchDiagram = lazy(() => import("../diagrams/arch-diagram").then((m) => ({ default: m.ArchDiagram })));

/**
 * The longest Mermaid source handed to the library. Its layout takes time that grows faster than
 * the number of statements, and it runs on the page's only thread, so a longer diagram would
 * freeze the window; no diagram a person can read comes near this size.
 */
export const MERMAID_SOURCE_LIMIT = 10_000;

export type MarkdownViewProps = {
  content: string;
  /** Whether the answer is still arriving; diagrams wait for their text to settle meanwhile. */
  isStreaming?: boolean;
};

const BlockView = memo(function BlockView({ block, isStreaming }: { block: BlockNode; isStreaming: boolean }) {
  switch (block.kind) {
    case "code":
      if (block.lang === "mermaid") {
        if (block.code.length > MERMAID_SOURCE_LIMIT) {
          return <PlainOverflow note={text("messages.diagramTooLarge", { size: String(block.code.length) })} text={block.code} />;
        }
        return (
          <Suspense fallback={<DiagramPlaceholder text={text("messages.diagramLoading")} tone="amber" />}>
            <MermaidDiagram code={block.code} isStreaming={isStreaming} />
          </Suspense>
        );
      }
      if (block.lang === "architecture" || block.lang === "arch") {
        return (
          <Suspense fallback={<DiagramPlaceholder text={text("messages.diagramBuilding")} tone="amber" />}>
            <ArchDiagram code={block.code} isStreaming={isStreaming} />
          </Suspense>
        );
      }
      return <CodeBlock lang={block.lang} code={block.code} settled={block.closed || !isStreaming} />;
    case "table":
      return <MarkdownTable header={block.header} rows={block.rows} overflow={block.overflow} />;
    case "heading": {
      // The screen holds the one first-level heading, so an answer's headings sit one level
      // below it in the outline; their look still follows the level the answer wrote.
      const Tag = `h${Math.min(block.level + 1, 6)}` as "h2" | "h3" | "h4" | "h5" | "h6";
      return (
        <Tag className={`md-heading md-h${block.level}`}>
          <InlineText text={block.text} />
        </Tag>
      );
    }
    case "list":
      return (
        <ul className="md-list">
          {block.items.map((item, i) => (
            <li key={i}>
              <InlineText text={item} />
            </li>
          ))}
        </ul>
      );
    case "image":
      return <AnswerImage src={block.src} alt={block.alt} variant="block" />;
    case "rule":
      return <hr className="md-rule" />;
    case "paragraph":
      return (
        <p className="md-paragraph">
          <InlineText text={block.text} />
        </p>
      );
    case "rest":
      return <PlainOverflow note={text("messages.answerRestAsText")} text={block.text} />;
  }
});

function isDiagram(block: BlockNode): boolean {
  return block.kind === "code" && (block.lang === "mermaid" || block.lang === "architecture" || block.lang === "arch");
}

/** A code block whose closing fence has not come yet: it stays plain while the answer streams. */
function isOpenCode(block: BlockNode): boolean {
  return block.kind === "code" && !block.closed;
}

export function MarkdownView({ content, isStreaming = false }: MarkdownViewProps) {
  const parser = useRef<IncrementalParser | null>(null);
  parser.current ??= new IncrementalParser();
  const blocks = parser.current.update(typeof content === "string" ? content : "");
  return (
    <div className="md">
      {blocks.map((block) => (
        // Only diagrams and a code block still open read the streaming flag; other blocks keep
        // their memoised drawing when the answer finishes.
        <BlockView key={block.key} block={block} isStreaming={(isDiagram(block) || isOpenCode(block)) && isStreaming} />
      ))}
    </div>
  );
}
