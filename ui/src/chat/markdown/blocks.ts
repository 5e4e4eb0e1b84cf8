// The blocks the answer renderer draws, and how much one answer may draw. They are shared by the
// parser and by the views, so that neither has to import the other to know what a block holds.

export type CodeBlockNode = { kind: "code"; key: string; lang: string; code: string; closed: boolean };
/** The lines of a table that are not drawn as cells, shown as text instead; `whole` when none are drawn. */
export type TableOverflow = { text: string; whole: boolean };
export type TableNode = { kind: "table"; key: string; header: string[]; rows: string[][]; overflow: TableOverflow | null };
export type HeadingNode = { kind: "heading"; key: string; level: 1 | 2 | 3; text: string };
export type ListNode = { kind: "list"; key: string; items: string[] };
export type ImageNode = { kind: "image"; key: string; alt: string; src: string };
export type RuleNode = { kind: "rule"; key: string };
export type ParagraphNode = { kind: "paragraph"; key: string; text: string };
/** The rest of an answer that has drawn as much as one answer may, shown as plain text. */
export type RestNode = { kind: "rest"; key: string; text: string };

export type BlockNode = CodeBlockNode | TableNode | HeadingNode | ListNode | ImageNode | RuleNode | ParagraphNode | RestNode;

/**
 * How much one answer text may draw. Every block counts one, a list one per item and a table
 * one per cell, so that a text of a few kilobytes cannot ask for millions of elements: a table
 * padded to a wide header, or thousands of three-character list items or headings. What does
 * not fit is shown as plain text, which costs no more to draw than its length.
 */
export type DrawLimits = { answer: number; tableColumns: number; tableRows: number; tableCells: number };
export const DRAW_LIMITS: DrawLimits = { answer: 4000, tableColumns: 30, tableRows: 500, tableCells: 2000 };
