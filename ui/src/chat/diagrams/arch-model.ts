// The architecture diagram format: a JSON document of boxes, groups and arrows. This module reads
// the document (repairing text that a streamed answer has cut off), checks every field, and lays
// the boxes out; it has no React and no DOM, so the figures can be tested as numbers.

export const PALETTE = {
  blue: { fill: "rgba(59,130,246,0.13)", border: "#3b82f6", text: "#e0e7ff", secondary: "#93c5fd" },
  purple: { fill: "rgba(139,92,246,0.13)", border: "#8b5cf6", text: "#ede9fe", secondary: "#c4b5fd" },
  green: { fill: "rgba(34,197,94,0.13)", border: "#22c55e", text: "#dcfce7", secondary: "#86efac" },
  red: { fill: "rgba(239,68,68,0.13)", border: "#ef4444", text: "#fee2e2", secondary: "#fca5a5" },
  amber: { fill: "rgba(232,168,76,0.13)", border: "#e8a84c", text: "#fef3c7", secondary: "#fcd34d" },
  gray: { fill: "rgba(107,114,128,0.10)", border: "#6b7280", text: "#e5e7eb", secondary: "#9ca3af" },
  cyan: { fill: "rgba(6,182,212,0.13)", border: "#06b6d4", text: "#cffafe", secondary: "#67e8f9" },
  pink: { fill: "rgba(236,72,153,0.13)", border: "#ec4899", text: "#fce7f3", secondary: "#f9a8d4" },
} as const;

export type PaletteKey = keyof typeof PALETTE;

// The same hues for the light page: a pale wash, a border deep enough to see on paper, and label
// inks dark enough to read (at least 4.5:1 on the wash over the light background).
export const LIGHT_PALETTE: Record<PaletteKey, { fill: string; border: string; text: string; secondary: string }> = {
  blue: { fill: "rgba(59,130,246,0.10)", border: "#2563eb", text: "#1e3a8a", secondary: "#1d4ed8" },
  purple: { fill: "rgba(139,92,246,0.10)", border: "#7c3aed", text: "#4c1d95", secondary: "#6d28d9" },
  green: { fill: "rgba(34,197,94,0.10)", border: "#16a34a", text: "#14532d", secondary: "#15803d" },
  red: { fill: "rgba(239,68,68,0.10)", border: "#dc2626", text: "#7f1d1d", secondary: "#b91c1c" },
  amber: { fill: "rgba(232,168,76,0.14)", border: "#b45309", text: "#78350f", secondary: "#92400e" },
  gray: { fill: "rgba(107,114,128,0.08)", border: "#6b7280", text: "#1f2937", secondary: "#4b5563" },
  cyan: { fill: "rgba(6,182,212,0.10)", border: "#0891b2", text: "#164e63", secondary: "#0e7490" },
  pink: { fill: "rgba(236,72,153,0.10)", border: "#db2777", text: "#831843", secondary: "#be185d" },
};

export const LAYOUT = {
  boxWidth: 240,
  boxHeight: 60,
  boxGap: 48,
  rowGap: 80,
  margin: 40,
  groupPadding: 24,
  groupHeading: 48,
  stackGap: 16,
  groupGap: 48,
} as const;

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

export function paletteKey(value: unknown): PaletteKey {
  return typeof value === "string" && Object.hasOwn(PALETTE, value) ? (value as PaletteKey) : "gray";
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

export type Rect = { x: number; y: number; w: number; h: number };
export type PlacedBox = Rect & { node: ArchNode; index: number };
export type PlacedGroup = Rect & { group: ArchGroup; index: number };
export type Arrow = {
  from: { x: number; y: number };
  to: { x: number; y: number };
  label?: string;
  /** Where the label is drawn: its box, clear of every box of the diagram where there is room. */
  labelBox?: Rect;
  /** A thin line from the arrow's middle to a label that had to move away from it. */
  leader?: { from: { x: number; y: number }; to: { x: number; y: number } };
  dashed: boolean;
  key: string;
};
/** `width` is what the drawing needs: its rightmost box or group plus the outer margin. */
export type Layout = { boxes: PlacedBox[]; groups: PlacedGroup[]; arrows: Arrow[]; height: number; width: number };

const { boxWidth: BW, boxHeight: BH, boxGap, rowGap, margin, groupPadding, groupHeading, stackGap, groupGap } = LAYOUT;

/** The left edge of a centred row of n boxes, never closer to the edge than the margin. */
function rowStart(width: number, n: number): number {
  return Math.max(margin, (width - n * BW - (n - 1) * boxGap) / 2);
}

function arrowBetween(a: Rect, b: Rect): Pick<Arrow, "from" | "to"> {
  const ax = a.x + a.w / 2;
  const ay = a.y + a.h / 2;
  const bx = b.x + b.w / 2;
  const by = b.y + b.h / 2;
  if (Math.abs(by - ay) > Math.abs(bx - ax)) {
    return by > ay
      ? { from: { x: ax, y: a.y + a.h }, to: { x: bx, y: b.y } }
      : { from: { x: ax, y: a.y }, to: { x: bx, y: b.y + b.h } };
  }
  return bx > ax
    ? { from: { x: a.x + a.w, y: ay }, to: { x: b.x, y: by } }
    : { from: { x: a.x, y: ay }, to: { x: b.x + b.w, y: by } };
}

/** The largest bottom edge, or 0 for none; a loop, since spreading a long list into Math.max throws. */
function lowestBottom(rects: readonly Rect[]): number {
  let bottom = 0;
  for (const r of rects) bottom = Math.max(bottom, r.y + r.h);
  return bottom;
}

/** The drawn size of an arrow's label: 11 px text, measured as a generous average glyph. */
export const LABEL = { charWidth: 6.8, height: 16, padding: 4, clearance: 4 } as const;

export function labelSize(label: string): { w: number; h: number } {
  return { w: Math.ceil([...label].length * LABEL.charWidth) + 2 * LABEL.padding, h: LABEL.height };
}

function overlaps(a: Rect, b: Rect, gap: number): boolean {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

// Where along the arrow a label may sit, nearest the middle first, and how far to either side of
// the line; the far offsets let a label leave a narrow gap between two boxes for the open space
// beside them.
const ALONG = [0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8, 0.1, 0.9];
const ASIDE = Array.from({ length: 60 }, (_, k) => 6 + k * 5).flatMap((d) => [-d, d]);

/**
 * The label's box for an arrow from `from` to `to`: the spot nearest the arrow's middle, just
 * above it, that touches no box, no label placed before, and stays inside the drawing. Between
 * two boxes 48 px apart a label does not fit, so it moves beside the line, above or below the
 * row. Only when no spot near the arrow is free does it keep the middle.
 */
export function placeLabel(
  from: { x: number; y: number },
  to: { x: number; y: number },
  size: { w: number; h: number },
  obstacles: readonly Rect[],
  taken: readonly Rect[],
  bounds: { w: number; h: number },
): Rect {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const length = Math.hypot(dx, dy) || 1;
  // The side of the line that points up (or, for a vertical line, right) is tried first at
  // equal distance, which keeps the usual place of a label above a sideways arrow.
  let nx = dy / length;
  let ny = -dx / length;
  if (ny > 0 || (ny === 0 && nx < 0)) {
    nx = -nx;
    ny = -ny;
  }
  const boxAt = (cx: number, cy: number): Rect => ({ x: cx - size.w / 2, y: cy - size.h / 2, w: size.w, h: size.h });
  const mid = { x: from.x + dx / 2, y: from.y + dy / 2 };
  const preferred = boxAt(mid.x + nx * 10, mid.y + ny * 10);
  const candidates: Array<{ rect: Rect; cost: number }> = [];
  for (const t of ALONG)
    for (const d of ASIDE) {
      const cx = from.x + dx * t + nx * d;
      const cy = from.y + dy * t + ny * d;
      // Distance from the middle, with a small charge for the lower side so that ties go up.
      candidates.push({ rect: boxAt(cx, cy), cost: Math.hypot(cx - mid.x, cy - mid.y) + (d < 0 ? 2 : 0) });
    }
  candidates.sort((a, b) => a.cost - b.cost);
  // Only what lies within reach of the candidates can be in the way; in a diagram of a hundred
  // boxes and two hundred arrows this keeps the search to the few boxes around each arrow.
  const reach = ASIDE[ASIDE.length - 1] + size.w + size.h;
  const near: Rect = {
    x: Math.min(from.x, to.x) - reach,
    y: Math.min(from.y, to.y) - reach,
    w: Math.abs(dx) + 2 * reach,
    h: Math.abs(dy) + 2 * reach,
  };
  const nearObstacles = obstacles.filter((o) => overlaps(near, o, 0));
  const nearTaken = taken.filter((o) => overlaps(near, o, 0));
  for (const { rect } of candidates) {
    if (rect.x < 0 || rect.y < 0 || rect.x + rect.w > bounds.w || rect.y + rect.h > bounds.h) continue;
    if (nearObstacles.some((o) => overlaps(rect, o, LABEL.clearance))) continue;
    if (nearTaken.some((o) => overlaps(rect, o, 0))) continue;
    return rect;
  }
  return preferred;
}

/** Beyond this distance from its arrow's middle a label is tied to the arrow by a leader. */
export const LEADER_AFTER = 28;

function leaderTo(from: { x: number; y: number }, to: { x: number; y: number }, box: Rect): Arrow["leader"] {
  const mid = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
  // The point of the label's box nearest the middle.
  const near = {
    x: Math.min(Math.max(mid.x, box.x), box.x + box.w),
    y: Math.min(Math.max(mid.y, box.y), box.y + box.h),
  };
  if (Math.hypot(near.x - mid.x, near.y - mid.y) <= LEADER_AFTER) return undefined;
  return { from: mid, to: near };
}

export function layoutArchitecture(doc: ArchDoc, width: number): Layout {
  const boxes: PlacedBox[] = [];
  const groups: PlacedGroup[] = [];

  if (doc.groups.length > 0) {
    const groupWidth = BW + 2 * groupPadding;
    const count = doc.groups.length;
    const left = Math.max(margin, (width - count * groupWidth - (count - 1) * groupGap) / 2);
    // The boxes of each group, gathered in one pass over the nodes.
    const loose: Array<{ node: ArchNode; index: number }> = [];
    const byGroup = new Map<string, Array<{ node: ArchNode; index: number }>>();
    doc.nodes.forEach((node, index) => {
      if (node.group === undefined) loose.push({ node, index });
      else {
        const list = byGroup.get(node.group) ?? [];
        list.push({ node, index });
        byGroup.set(node.group, list);
      }
    });
    doc.groups.forEach((group, gi) => {
      const x = left + gi * (groupWidth + groupGap);
      const members = byGroup.get(group.id) ?? [];
      const k = members.length;
      groups.push({
        group,
        index: gi,
        x,
        y: margin,
        w: groupWidth,
        h: groupHeading + k * (BH + stackGap) - stackGap + groupPadding + groupHeading,
      });
      members.forEach(({ node, index }, j) => {
        boxes.push({ node, index, x: x + groupPadding, y: margin + groupHeading + j * (BH + stackGap), w: BW, h: BH });
      });
    });
    // A box whose group is not listed matched no group above: it has no place and is left out.
    if (loose.length > 0) {
      const top = lowestBottom(groups) + rowGap;
      const start = rowStart(width, loose.length);
      loose.forEach(({ node, index }, i) => boxes.push({ node, index, x: start + i * (BW + boxGap), y: top, w: BW, h: BH }));
    }
  } else {
    const rows = new Map<number, Array<{ node: ArchNode; index: number }>>();
    doc.nodes.forEach((node, index) => {
      const row = node.row ?? index;
      const list = rows.get(row) ?? [];
      list.push({ node, index });
      rows.set(row, list);
    });
    [...rows.keys()]
      .sort((a, b) => a - b)
      .forEach((row, r) => {
        const members = rows.get(row)!;
        const start = rowStart(width, members.length);
        const top = margin + r * (BH + rowGap);
        members.forEach(({ node, index }, i) => boxes.push({ node, index, x: start + i * (BW + boxGap), y: top, w: BW, h: BH }));
      });
  }
  boxes.sort((a, b) => a.index - b.index);

  // Edges name boxes by id; with repeated ids the first placed box wins.
  const byId = new Map<string, PlacedBox>();
  for (const box of boxes) if (!byId.has(box.node.id)) byId.set(box.node.id, box);
  const bottom = Math.max(lowestBottom(boxes), lowestBottom(groups));
  let right = 0;
  for (const r of [...boxes, ...groups]) right = Math.max(right, r.x + r.w);
  const size = { w: Math.max(width, right + margin), h: bottom + margin };
  const arrows: Arrow[] = [];
  const taken: Rect[] = [];
  doc.edges.forEach((edge, i) => {
    const a = byId.get(edge.from);
    const b = byId.get(edge.to);
    if (!a || !b) return;
    const ends = arrowBetween(a, b);
    let labelBox: Rect | undefined;
    let leader: Arrow["leader"];
    if (edge.label !== undefined && edge.label !== "") {
      labelBox = placeLabel(ends.from, ends.to, labelSize(edge.label), boxes, taken, size);
      taken.push(labelBox);
      leader = leaderTo(ends.from, ends.to, labelBox);
    }
    arrows.push({ ...ends, label: edge.label, labelBox, leader, dashed: edge.dashed, key: `e${i}` });
  });

  return { boxes, groups, arrows, height: bottom + margin, width: right + margin };
}
