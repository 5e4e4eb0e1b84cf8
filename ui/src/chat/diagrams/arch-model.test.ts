import { describe, expect, it } from "vitest";
import type { Rect } from "./arch-labels";
import { layoutArchitecture } from "./arch-layout";
import { parseArchitecture, repairJson, type ArchDoc, type ArchEdge } from "./arch-model";

const doc = (partial: Partial<ArchDoc>): ArchDoc => ({
  nodes: [],
  groups: [],
  edges: [],
  totals: { nodes: 0, groups: 0, edges: 0 },
  ...partial,
});
const node = (id: string, extra: object = {}) => ({ id, label: id.toUpperCase(), color: "gray" as const, ...extra });

describe("parseArchitecture", () => {
  const full = '{"nodes":[{"id":"a","label":"A"},{"id":"b","label":"B"}],"edges":[{"from":"a","to":"b"}]}';

  it.each<[string, string, string[] | null]>([
    ["a whole document", full, ["a", "b"]],
    ["cut right after a complete node", '{"nodes":[{"id":"a","label":"A"}', ["a"]],
    ["cut right after the comma that follows it", '{"nodes":[{"id":"a","label":"A"},', null],
    ["cut inside a string", '{"nodes":[{"id":"a","label":"A', null],
    ["braces inside strings are not counted", '{"nodes":[{"id":"a","label":"{[x"}', ["a"]],
    ["an escaped quote does not end a string", '{"nodes":[{"id":"a","label":"say \\"hi\\" ]"}', ["a"]],
    ["JSON without nodes", '{"edges":[]}', null],
    ["nodes that are not a list", '{"nodes":{"a":1}}', null],
    ["not JSON at all", "flowchart LR", null],
  ])("%s", (_name, text, ids) => {
    const parsed = parseArchitecture(text);
    expect(parsed ? parsed.nodes.map((n) => n.id) : null).toEqual(ids);
  });

  it("appends the expected closers, most recent first", () => {
    expect(repairJson('{"a":[{"b":[1')).toBe('{"a":[{"b":[1]}]}');
  });

  it("drops or mends fields of the wrong type instead of failing", () => {
    const parsed = parseArchitecture(
      JSON.stringify({
        title: 5,
        nodes: [
          { id: "a", color: "chartreuse", row: "2", sub: {} },
          "junk",
          { label: "no id" },
          { id: 3, label: ["x"], group: 9 },
        ],
        groups: [{ id: "g", color: "blue" }, null],
        edges: [{ from: "a", to: "3", style: "dashed" }, { from: "a" }, 4],
        note: null,
      }),
    );
    expect(parsed).toEqual({
      title: "5",
      nodes: [
        { id: "a", label: "a", sub: undefined, color: "gray", group: undefined, row: undefined },
        { id: "3", label: "3", sub: undefined, color: "gray", group: "9", row: undefined },
      ],
      groups: [{ id: "g", label: "", color: "blue" }],
      edges: [{ from: "a", to: "3", label: undefined, dashed: true }],
      note: undefined,
      totals: { nodes: 2, groups: 1, edges: 1 },
    });
  });
});

describe("layoutArchitecture", () => {
  it.each<[number, number, number]>([
    [3, 1000, 40],
    [1, 1000, 356],
    [2, 700, 40],
  ])("%d groups on a %d px container start at x = %d", (count, width, x) => {
    const groups = Array.from({ length: count }, (_, i) => ({ id: `g${i}`, label: "", color: "gray" as const }));
    const layout = layoutArchitecture(doc({ groups }), width);
    expect(layout.groups.map((g) => g.x)).toEqual(groups.map((_, i) => x + i * 336));
    expect(layout.groups.every((g) => g.y === 40 && g.w === 288 && g.h === 104)).toBe(true);
  });

  it("stacks boxes inside groups and puts loose boxes in a row below", () => {
    const layout = layoutArchitecture(
      doc({
        groups: [{ id: "g", label: "G", color: "blue" }],
        nodes: [node("a", { group: "g" }), node("b", { group: "g" }), node("c"), node("lost", { group: "nowhere" }), node("d")],
      }),
      1000,
    );
    const at = Object.fromEntries(layout.boxes.map((b) => [b.node.id, [b.x, b.y]]));
    expect(layout.groups[0]).toMatchObject({ x: 356, y: 40, h: 48 + 2 * 76 - 16 + 24 + 48 });
    expect(at).toEqual({ a: [380, 88], b: [380, 164], c: [236, 376], d: [524, 376] });
    // The group ends at 40 + 256 = 296; the loose row starts 80 lower.
    expect(layout.height).toBe(376 + 60 + 40);
  });

  it("without groups or rows stands four boxes in one centred column, 140 px apart", () => {
    const layout = layoutArchitecture(doc({ nodes: ["a", "b", "c", "d"].map((id) => node(id)) }), 700);
    expect(layout.boxes.map((b) => [b.x, b.y])).toEqual([
      [230, 40],
      [230, 180],
      [230, 320],
      [230, 460],
    ]);
  });

  it("orders rows by number and keeps node order inside a row", () => {
    const layout = layoutArchitecture(
      doc({ nodes: [node("low", { row: 5 }), node("a", { row: 1 }), node("b", { row: 1 })] }),
      1000,
    );
    const at = Object.fromEntries(layout.boxes.map((b) => [b.node.id, [b.x, b.y]]));
    expect(at).toEqual({ a: [236, 40], b: [524, 40], low: [380, 180] });
  });

  it("draws arrows edge to edge: sideways within a row, downward between rows, none to unplaced boxes", () => {
    const layout = layoutArchitecture(
      doc({
        nodes: [node("a", { row: 0 }), node("b", { row: 0 }), node("c", { row: 1 })],
        edges: [
          { from: "a", to: "b", dashed: false },
          { from: "b", to: "a", dashed: false },
          { from: "c", to: "a", label: "up", dashed: true },
          { from: "a", to: "ghost", dashed: false },
        ],
      }),
      1000,
    );
    expect(layout.arrows.map(({ from, to, dashed, label }) => ({ from, to, dashed, label }))).toEqual([
      { from: { x: 476, y: 70 }, to: { x: 524, y: 70 }, dashed: false, label: undefined },
      { from: { x: 524, y: 70 }, to: { x: 476, y: 70 }, dashed: false, label: undefined },
      // From c (centre 500, 210) to a (centre 356, 70): 144 across beats 140 down, so sideways.
      { from: { x: 380, y: 210 }, to: { x: 476, y: 70 }, dashed: true, label: "up" },
    ]);
  });

  it("draws an edge between two one-box rows vertically from bottom to top", () => {
    const layout = layoutArchitecture(
      doc({ nodes: [node("a"), node("b")], edges: [{ from: "a", to: "b", dashed: false }] }),
      700,
    );
    expect(layout.arrows[0]).toMatchObject({ from: { x: 350, y: 100 }, to: { x: 350, y: 180 } });
  });
});

describe("edge labels", () => {
  const edge = (from: string, to: string, label: string): ArchEdge => ({ from, to, label, dashed: false });
  const apart = (a: Rect, b: Rect) => a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
  const group = (id: string) => ({ id, label: id, color: "blue" as const });

  // Each layout puts a label where the middle of its arrow is covered or squeezed by boxes.
  const layouts: Array<[string, ArchDoc, number]> = [
    [
      "neighbours in a row, 48 px apart",
      doc({ nodes: [node("a", { row: 0 }), node("b", { row: 0 })], edges: [edge("a", "b", "HTTPS / JSON")] }),
      700,
    ],
    [
      "an arrow that passes over the box between its ends",
      doc({
        nodes: [node("a", { row: 0 }), node("b", { row: 0 }), node("c", { row: 0 })],
        edges: [edge("a", "c", "skips b"), edge("a", "b", "next")],
      }),
      1000,
    ],
    [
      "stacked boxes of a group, 16 px apart",
      doc({
        groups: [group("g")],
        nodes: [node("a", { group: "g" }), node("b", { group: "g" }), node("c", { group: "g" })],
        edges: [edge("a", "b", "calls"), edge("b", "c", "stores in")],
      }),
      700,
    ],
    [
      "groups side by side, with arrows across and a loose box below",
      doc({
        groups: [group("g"), group("h")],
        nodes: [
          node("a", { group: "g" }),
          node("b", { group: "g" }),
          node("c", { group: "h" }),
          node("d", { group: "h" }),
          node("e"),
        ],
        edges: [edge("a", "c", "sync"), edge("b", "d", "async events"), edge("e", "b", "reads"), edge("e", "d", "writes")],
      }),
      700,
    ],
    [
      "a narrow view, where the row runs past the right edge",
      doc({
        nodes: [node("a", { row: 0 }), node("b", { row: 0 }), node("c", { row: 0 }), node("d", { row: 1 })],
        edges: [edge("a", "b", "one"), edge("b", "c", "two"), edge("c", "d", "three"), edge("d", "a", "a longer label here")],
      }),
      400,
    ],
  ];

  it.each(layouts)("keeps every label clear of every box and of the other labels: %s", (_name, d, width) => {
    const layout = layoutArchitecture(d, width);
    const labels = layout.arrows.map((a) => a.labelBox!);
    expect(labels).toHaveLength(d.edges.length);
    for (const label of labels) {
      for (const box of layout.boxes) expect(apart(label, box), `${JSON.stringify(label)} on ${box.node.id}`).toBe(true);
      for (const other of labels) if (other !== label) expect(apart(label, other)).toBe(true);
      // Inside the drawing, so that the box does not clip it.
      expect(label.x).toBeGreaterThanOrEqual(0);
      expect(label.y).toBeGreaterThanOrEqual(0);
      expect(label.y + label.h).toBeLessThanOrEqual(layout.height);
    }
  });

  it("ties a label that had to leave a narrow gap to its arrow, and no other", () => {
    const layout = layoutArchitecture(
      doc({
        groups: [group("g")],
        nodes: [node("a", { group: "g" }), node("b", { group: "g" }), node("c", { row: 0 }), node("d", { row: 0 })],
        edges: [edge("a", "b", "calls")],
      }),
      700,
    );
    const [arrow] = layout.arrows;
    // The arrow crosses the 16 px gap between the stacked boxes; the label stands beside them.
    expect(arrow.leader?.from).toEqual({ x: (arrow.from.x + arrow.to.x) / 2, y: (arrow.from.y + arrow.to.y) / 2 });
    const box = arrow.labelBox!;
    expect(arrow.leader?.to.x).toBe(box.x);
    const open = layoutArchitecture(doc({ nodes: [node("a"), node("b")], edges: [edge("a", "b", "x")] }), 700);
    expect(open.arrows[0].leader).toBeUndefined();
  });

  it("keeps a label just above the middle of an arrow that has room", () => {
    const layout = layoutArchitecture(doc({ nodes: [node("a"), node("b")], edges: [edge("a", "b", "x")] }), 700);
    // The arrow runs down from (350, 100) to (350, 180): the label stays by its middle.
    const box = layout.arrows[0].labelBox!;
    expect(Math.abs(box.x + box.w / 2 - 350)).toBeLessThanOrEqual(12);
    expect(Math.abs(box.y + box.h / 2 - 140)).toBeLessThanOrEqual(12);
  });

  it("gives the drawing's natural width whatever the view's width", () => {
    const d = doc({ nodes: [node("a", { row: 0 }), node("b", { row: 0 }), node("c", { row: 0 })] });
    // Three boxes of 240 with two gaps of 48 and the margin on both sides.
    expect(layoutArchitecture(d, 0).width).toBe(3 * 240 + 2 * 48 + 2 * 40);
    expect(layoutArchitecture(d, 300).width).toBe(896);
  });
});
