// The architecture diagram in words, for a reader who cannot see the drawing: its boxes with their
// groups and its arrows from box to box. Only what the drawing shows is listed, in the document's
// order, so both tell the same story.
import type { ArchDoc } from "./arch-model";

export type ArchText = {
  /** One line per box: its label, its subtitle and the group it stands in. */
  boxes: string[];
  /** One line per arrow: the two boxes' labels, and the arrow's own label. */
  arrows: string[];
};

export function archText(doc: ArchDoc): ArchText {
  const groups = new Map(doc.groups.map((g) => [g.id, g.label]));
  const labels = new Map(doc.nodes.map((n) => [n.id, n.label]));
  const boxes = doc.nodes.map((node) => {
    const group = node.group !== undefined ? groups.get(node.group) : undefined;
    const parts = [node.label, node.sub, group ? `[${group}]` : undefined];
    return parts.filter((part) => part !== undefined && part !== "").join(" — ");
  });
  // An arrow to a box that is not drawn is not drawn either, and is left out here too.
  const arrows = doc.edges
    .filter((edge) => labels.has(edge.from) && labels.has(edge.to))
    .map((edge) => `${labels.get(edge.from)} → ${labels.get(edge.to)}${edge.label ? `: ${edge.label}` : ""}`);
  return { boxes, arrows };
}
