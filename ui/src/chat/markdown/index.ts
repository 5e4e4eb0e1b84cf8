// The answer renderer: a parser of its own and the views that draw its blocks.
export { MarkdownView, type MarkdownViewProps } from "./markdown-view";
export { CodeBlock, type CodeBlockProps } from "./code-block";
export { MarkdownTable, type MarkdownTableProps } from "./markdown-table";
export { cleanAssistantText } from "./clean-text";
export { parseMarkdown, IncrementalParser } from "./parse";
export { type BlockNode } from "./blocks";
export { parseInline, type InlineNode } from "./inline";
