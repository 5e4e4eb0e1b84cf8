// The architecture diagram's layout: boxes in rows or stacked in their groups, arrows between
// their nearest sides, and each arrow's label placed clear of the boxes. It has no React and no
// DOM, so the figures can be tested as numbers.
import { labelSize, leaderTo, placeLabel, type Leader, type Rect } from "./arch-labels";
import type { ArchDoc, ArchGroup, ArchNode } from "./arch-model";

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

export type PlacedBox = Rect & { node: ArchNode; index: number };
export type PlacedGroup = Rect & { group: ArchGroup; index: number };
export type Arrow = {
  from: { x: number; y: number };
  to: { x: number; y: number };
  label?: string;
  /** Where the label is drawn: its box, clear of every box of the diagram where there is room. */
  labelBox?: Rect;
  /** A thin line from the arrow's middle to a label that had to move away from it. */
  leader?: Leader;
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
    let leader: Leader | undefined;
    if (edge.label !== undefined && edge.label !== "") {
      labelBox = placeLabel(ends.from, ends.to, labelSize(edge.label), boxes, taken, size);
      taken.push(labelBox);
      leader = leaderTo(ends.from, ends.to, labelBox);
    }
    arrows.push({ ...ends, label: edge.label, labelBox, leader, dashed: edge.dashed, key: `e${i}` });
  });

  return { boxes, groups, arrows, height: bottom + margin, width: right + margin };
}
