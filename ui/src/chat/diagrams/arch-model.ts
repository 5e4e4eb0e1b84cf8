// The architecture diagram format: a JSON document of boxes, groups and arrows. This module reads
// the document (repairing text that a streamed answer has cut off) and checks every field, so no
// field of the wrong type reaches the layout or the view; the layout is in `arch-layout.ts`.
import { paletteKey, type PaletteKey } from "./arch-palette";

export type ArchNode = { id: string; label: string; sub?: string; color: PaletteKey; group?: string; row?: number };
export type ArchGroup = { id: string; label: string; color: PaletteKey };
export type ArchEdge = { from: string; to: string; label?: string; dashed: boolean };
/** How many valid entries of each kind the document held, drawn or not. */
export type ArchTotals = { nodes: number; groups: number; edges: number };
export type ArchDoc = {
  title?: string;
  nodes: ArchNode[];
  groups: ArchGroup[];
  edges: ArchEdge[];
  note?: string;
  totals: ArchTotals;
};

/**
 * What one diagram draws at most. Every box and group is an element that fades in on its own
 * timer, and the loose boxes stand in one row, so a document of thousands of nodes would ask
 * for a drawing hundreds of thousands of pixels wide; no diagram a person reads needs more.
 */
export const ARCH_LIMITS: ArchTotals = { nodes: 100, groups: 20, edges: 200 };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** A text field; numbers are taken as their text, anything else as absent. */
function textOf(value: unknown): string | undefined {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

/**
 * Closes what a cut-off JSON text left open: outside strings, every "{" and "[" expects its
 * closer, and the closers still expected are appended, the most recent first. An unterminated
 * string or a dangling comma is not repaired.
 */
export function repairJson(text: string): string {
  const expected: string[] = [];
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\") {
      i++;
      continue;
    }
    if (c === '"') {
      inString = !inString;
      continue;
    }
    if (inString) continue;
    if (c === "{") expected.push("}");
    else if (c === "[") expected.push("]");
    else if (c === "}" || c === "]") expected.pop();
  }
  return text + expected.reverse().join("");
}

function tryJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function hasNodes(value: unknown): value is Record<string, unknown> & { nodes: unknown[] } {
  return isObject(value) && Array.isArray(value.nodes);
}

/**
 * Keeps what can be drawn and drops the rest, so no field of the wrong type reaches the view.
 * Entries past the limits are counted but not kept.
 */
export function checkDocument(raw: Record<string, unknown> & { nodes: unknown[] }, limits: ArchTotals = ARCH_LIMITS): ArchDoc {
  const totals: ArchTotals = { nodes: 0, groups: 0, edges: 0 };
  const nodes: ArchNode[] = [];
  for (const n of raw.nodes) {
    if (!isObject(n)) continue;
    const id = textOf(n.id);
    if (id === undefined) continue;
    if (++totals.nodes > limits.nodes) continue;
    const row = typeof n.row === "number" && Number.isFinite(n.row) ? n.row : undefined;
    const group = textOf(n.group);
    nodes.push({
      id,
      label: textOf(n.label) ?? id,
      sub: textOf(n.sub),
      color: paletteKey(n.color),
      group: group || undefined,
      row,
    });
  }
  const groups: ArchGroup[] = [];
  for (const g of Array.isArray(raw.groups) ? raw.groups : []) {
    if (!isObject(g)) continue;
    const id = textOf(g.id);
    if (id === undefined) continue;
    if (++totals.groups > limits.groups) continue;
    groups.push({ id, label: textOf(g.label) ?? "", color: paletteKey(g.color) });
  }
  const edges: ArchEdge[] = [];
  for (const e of Array.isArray(raw.edges) ? raw.edges : []) {
    if (!isObject(e)) continue;
    const from = textOf(e.from);
    const to = textOf(e.to);
    if (from === undefined || to === undefined) continue;
    if (++totals.edges > limits.edges) continue;
    edges.push({ from, to, label: textOf(e.label), dashed: e.style === "dashed" });
  }
  return { title: textOf(raw.title), nodes, groups, edges, note: textOf(raw.note), totals };
}

/** The document of a fence's text, or null when even the repaired text is not one. */
export function parseArchitecture(text: string): ArchDoc | null {
  const direct = tryJson(text);
  if (hasNodes(direct)) return checkDocument(direct);
  const repaired = tryJson(repairJson(text.trim()));
  if (hasNodes(repaired)) return checkDocument(repaired);
  return null;
}
