import { describe, expect, it } from "vitest";
import { layoutArchitecture, parseArchitecture, repairJson, type ArchDoc } from "./arch-model";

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
