// Where an arrow's label is drawn: near the arrow's middle, clear of every box and of the labels
// placed before it, and tied to the arrow by a leader when it had to move far away.

export type Point = { x: number; y: number };
export type Rect = { x: number; y: number; w: number; h: number };
/** A thin line from an arrow's middle to a label that had to move away from it. */
export type Leader = { from: Point; to: Point };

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

export function leaderTo(from: Point, to: Point, box: Rect): Leader | undefined {
  const mid = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
  // The point of the label's box nearest the middle.
  const near = {
    x: Math.min(Math.max(mid.x, box.x), box.x + box.w),
    y: Math.min(Math.max(mid.y, box.y), box.y + box.h),
  };
  if (Math.hypot(near.x - mid.x, near.y - mid.y) <= LEADER_AFTER) return undefined;
  return { from: mid, to: near };
}
