import { act, cleanup, render } from "@testing-library/react";
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { ArchDiagram } from "./arch-diagram";
import { ARCH_LIMITS } from "./arch-model";

const DOC = {
  title: "System",
  groups: [{ id: "g", label: "Group", color: "blue" }],
  nodes: [
    { id: "a", label: "A", group: "g", color: "nope" },
    { id: "b", label: "B", sub: "second line" },
  ],
  edges: [{ from: "a", to: "b", label: "calls", style: "dashed" }],
  note: "A note",
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const shownIds = (container: HTMLElement) =>
  [...container.querySelectorAll("[data-shown]")].map(
    (e) => e.getAttribute("data-arch-group") ?? e.getAttribute("data-arch-node") ?? e.className,
  );

describe("ArchDiagram", () => {
  it("reveals the group, then each box, then the arrows and the note, on the fixed schedule", () => {
    const { container } = render(<ArchDiagram code={JSON.stringify(DOC)} />);
    expect(shownIds(container)).toEqual([]);
    advance(100);
    expect(shownIds(container)).toEqual(["arch-title", "g"]);
    advance(199);
    expect(shownIds(container)).toEqual(["arch-title", "g"]);
    advance(1);
    expect(shownIds(container)).toEqual(["arch-title", "g", "a"]);
    advance(200);
    expect(container.querySelector(".arch-arrows[data-shown]")).toBeNull();
    advance(300);
    expect(shownIds(container)).toEqual(["arch-title", "g", "arch-arrows", "a", "b", "arch-note"]);
    const line = container.querySelector("[data-arch-edge] line")!;
    expect(line.getAttribute("stroke-dasharray")).toBe("6 4");
    expect(container.querySelector("[data-arch-edge] text")?.textContent).toBe("calls");
    // An unknown colour is drawn grey.
    expect((container.querySelector("[data-arch-node=a]") as HTMLElement).style.borderColor).toBe("#6b7280");
  });

  it("keeps revealed boxes while the document grows during streaming, and adds the new ones", () => {
    const text = JSON.stringify({
      nodes: [
        { id: "a", label: "A" },
        { id: "b", label: "B" },
        { id: "c", label: "C" },
      ],
    });
    const cut = text.indexOf(',{"id":"c"');
    const { container, rerender } = render(<ArchDiagram code={text.slice(0, cut)} isStreaming />);
    advance(100);
    advance(200);
    expect(shownIds(container)).toEqual(["a", "b"]);
    // Cut right after a comma, the text cannot be read; the boxes stay as they were meanwhile.
    rerender(<ArchDiagram code={text.slice(0, cut + 1)} isStreaming />);
    expect(shownIds(container)).toEqual(["a", "b"]);
    rerender(<ArchDiagram code={text} isStreaming />);
    expect(shownIds(container)).toEqual(["a", "b"]);
    advance(200);
    expect(shownIds(container)).toEqual(["a", "b", "c"]);
  });

  it.each<[string, boolean, string]>([
    ["{ not json", true, "Диаграмма строится..."],
    ["{ not json", false, "{ not json"],
  ])("shows %j while streaming=%s as %j", (code, isStreaming, shown) => {
    const { container } = render(<ArchDiagram code={code} isStreaming={isStreaming} />);
    expect(container.textContent).toBe(shown);
  });

  it("draws boxes and no arrows for a document without edges, and shows its note once all are there", () => {
    const { container } = render(<ArchDiagram code={JSON.stringify({ nodes: [{ id: "a" }], note: "n" })} />);
    advance(100);
    expect(container.querySelectorAll("[data-arch-edge]")).toHaveLength(0);
    expect(container.querySelector(".arch-note")?.hasAttribute("data-shown")).toBe(true);
  });

  it("draws a document of 200 000 boxes only up to its limits, and says so", () => {
    useLanguageStore.setState({ lang: "en" });
    const count = 200_000;
    const huge = {
      groups: Array.from({ length: 40 }, (_, i) => ({ id: `g${i}`, label: `G${i}` })),
      nodes: Array.from({ length: count }, (_, i) => ({
        id: `n${i}`,
        label: `N${i}`,
        ...(i % 2 ? { group: `g${i % 10}` } : {}),
      })),
      edges: Array.from({ length: count }, (_, i) => ({ from: `n${i}`, to: `n${(i + 1) % count}` })),
    };
    const { container } = render(<ArchDiagram code={JSON.stringify(huge)} />);
    expect(container.querySelectorAll("[data-arch-node]")).toHaveLength(ARCH_LIMITS.nodes);
    expect(container.querySelectorAll("[data-arch-group]")).toHaveLength(ARCH_LIMITS.groups);
    advance(100 * 1000);
    expect(container.querySelectorAll("[data-arch-edge]").length).toBeLessThanOrEqual(ARCH_LIMITS.edges);
    expect(container.querySelector("[data-arch-limit]")?.textContent).toBe(
      `This diagram is too large to draw whole. Shown: boxes ${ARCH_LIMITS.nodes} of ${count}, groups ${ARCH_LIMITS.groups} of 40, arrows ${ARCH_LIMITS.edges} of ${count}`,
    );
  });

  it("names only the kinds it cut", () => {
    useLanguageStore.setState({ lang: "en" });
    const nodes = Array.from({ length: ARCH_LIMITS.nodes + 1 }, (_, i) => ({ id: `n${i}` }));
    const { container } = render(<ArchDiagram code={JSON.stringify({ nodes })} />);
    expect(container.querySelector("[data-arch-limit]")?.textContent).toBe(
      `This diagram is too large to draw whole. Shown: boxes ${ARCH_LIMITS.nodes} of ${ARCH_LIMITS.nodes + 1}`,
    );
  });

  it("has no limit note for a document within the limits", () => {
    const { container } = render(<ArchDiagram code={JSON.stringify(DOC)} />);
    expect(container.querySelector("[data-arch-limit]")).toBeNull();
  });

  // Model text reaches the drawing only as text and data attributes; styles come from the layout
  // and the palette, and the one address is the arrowhead marker of the diagram itself.
  it("draws hostile documents with no style, address or attribute taken from the text", () => {
    const hostile = fc.constantFrom(
      "url(https://tracker.test/a)",
      "red; background: url(https://tracker.test/b)",
      "javascript:alert(1)",
      '"><img src=x onerror=alert(1)>',
      "blue",
      "expression(alert(1))",
      "@import 'https://tracker.test/c.css'",
    );
    const field = fc.oneof(hostile, fc.string({ maxLength: 8 }), fc.integer(), fc.constant(null));
    const doc = fc.record({
      title: field,
      note: field,
      groups: fc.array(fc.record({ id: field, label: field, color: field }), { maxLength: 3 }),
      nodes: fc.array(fc.record({ id: field, label: field, sub: field, color: field, group: field, row: field }), {
        maxLength: 6,
      }),
      edges: fc.array(fc.record({ from: field, to: field, label: field, style: field }), { maxLength: 6 }),
    });
    const STYLE =
      /^(?:(?:left|top|width|height|min-height): -?[\d.]+px|background: rgba\([\d., ]+\)|border-color: (?:#[0-9a-f]+|rgba\([\d., ]+\))|color: #[0-9a-f]+);?$/;
    fc.assert(
      fc.property(doc, (d) => {
        const { container, unmount } = render(<ArchDiagram code={JSON.stringify(d)} />);
        advance(60_000);
        try {
          for (const element of container.querySelectorAll("*")) {
            for (const { name, value } of [...element.attributes]) {
              const where = `${element.tagName} ${name}=${value}`;
              expect(name.startsWith("on"), where).toBe(false);
              expect(["href", "xlink:href", "src", "srcset"].includes(name), where).toBe(false);
              if (name === "style")
                value
                  .split(/;\s*/)
                  .filter(Boolean)
                  .forEach((rule) => expect(rule, where).toMatch(STYLE));
              else if (name === "marker-end") expect(value, where).toMatch(/^url\(#arch-arrow-\w+\)$/);
              else if (!name.startsWith("data-")) expect(value, where).not.toMatch(/url\(|javascript:|@import|expression\(/i);
            }
          }
        } finally {
          unmount();
        }
      }),
      { numRuns: 150 },
    );
  });
});
