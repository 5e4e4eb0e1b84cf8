// An architecture fence drawn as boxes in groups with arrows between them. The boxes appear one
// after another, then the arrows; a document that grows while the answer streams keeps what is
// already shown and adds the new boxes to the sequence.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { layoutArchitecture, type Layout } from "./arch-layout";
import { parseArchitecture, type ArchDoc } from "./arch-model";
import { LIGHT_PALETTE, PALETTE } from "./arch-palette";
import { text as message } from "../markdown/strings";
import { WideBlock } from "../markdown/wide-block";
import { useTheme } from "../../shared/preferences/theme";
import { addStrings, translate } from "../../shared/i18n/i18n";
import { archText } from "./arch-text";
import { DiagramPlaceholder } from "./placeholder";
import "./diagrams.css";
import "./arch-diagram.css";

addStrings({
  "diagrams.archName": { ru: "Схема архитектуры", en: "Architecture diagram" },
  "diagrams.archBoxes": { ru: "Блоки", en: "Boxes" },
  "diagrams.archArrows": { ru: "Связи", en: "Connections" },
});

export type ArchDiagramProps = { code: string; isStreaming?: boolean };

export const DEFAULT_WIDTH = 700;
export const FIRST_REVEAL_MS = 100;
export const NEXT_REVEAL_MS = 200;
export const ARROWS_AFTER_MS = 300;

const revealKeys = (layout: Layout) => [
  ...layout.groups.map((g) => `g:${g.group.id}`),
  ...layout.boxes.map((b) => `n:${b.node.id}`),
];

export function ArchDiagram({ code, isStreaming = false }: ArchDiagramProps) {
  const text = typeof code === "string" ? code : "";
  const palette = useTheme().theme === "light" ? LIGHT_PALETTE : PALETTE;
  const parsed = useMemo(() => parseArchitecture(text), [text]);
  // While the answer streams, a text cut after a comma cannot be read for a moment; the last
  // document read stays on screen meanwhile instead of flickering back to the placeholder.
  const lastRead = useRef<ArchDoc | null>(null);
  if (parsed) lastRead.current = parsed;
  const doc = parsed ?? (isStreaming ? lastRead.current : null);
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  const box = useRef<HTMLDivElement>(null);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set());
  const [arrowsShown, setArrowsShown] = useState(false);
  const reveals = useRef(0);
  const marker = `arch-arrow-${useId().replace(/[^a-zA-Z0-9]/g, "")}`;
  const nameId = useId();

  const layout = useMemo(() => (doc ? layoutArchitecture(doc, width) : null), [doc, width]);
  // What the drawing needs with every row at the margin, whatever width it has now; the border
  // of the box is added, so that a widened diagram does not scroll by two pixels.
  const natural = useMemo(() => (doc ? layoutArchitecture(doc, 0).width + 2 : null), [doc]);
  const order = layout ? revealKeys(layout) : [];
  // The reveal sequence restarts its timer only when the set of elements changes, not on every
  // streamed character inside the fence.
  const orderKey = order.join("\u0000");
  const hasEdges = (doc?.edges.length ?? 0) > 0;
  const hasDoc = doc !== null;

  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const measured = entries[entries.length - 1]?.contentRect.width;
      if (measured && measured > 0) setWidth(measured);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [hasDoc]);

  useEffect(() => {
    const next = orderKey === "" ? undefined : orderKey.split("\u0000").find((key) => !revealed.has(key));
    if (next !== undefined) {
      const timer = setTimeout(
        () => {
          reveals.current += 1;
          setRevealed((previous) => new Set(previous).add(next));
        },
        reveals.current === 0 ? FIRST_REVEAL_MS : NEXT_REVEAL_MS,
      );
      return () => clearTimeout(timer);
    }
    if (hasEdges && !arrowsShown) {
      const timer = setTimeout(() => setArrowsShown(true), ARROWS_AFTER_MS);
      return () => clearTimeout(timer);
    }
  }, [orderKey, revealed, hasEdges, arrowsShown]);

  if (!doc || !layout) {
    if (isStreaming) return <DiagramPlaceholder text={message("messages.diagramBuilding")} tone="amber" />;
    return <pre className="arch-source">{text}</pre>;
  }

  const allRevealed = order.every((key) => revealed.has(key));
  const shown = (key: string) => revealed.has(key);
  // Arrows are drawn only between boxes already on screen, so a box added while streaming does
  // not get its arrows before it appears.
  const shownBoxIds = new Set(layout.boxes.filter((b) => shown(`n:${b.node.id}`)).map((b) => b.node.id));
  const arrows = layout.arrows.filter((a) => {
    const edge = doc.edges[Number(a.key.slice(1))];
    return shownBoxIds.has(edge.from) && shownBoxIds.has(edge.to);
  });
  // What the document held beyond what one diagram draws, kind by kind.
  const cut = (
    [
      ["messages.archBoxes", doc.nodes.length, doc.totals.nodes],
      ["messages.archGroups", doc.groups.length, doc.totals.groups],
      ["messages.archArrows", doc.edges.length, doc.totals.edges],
    ] as const
  )
    .filter(([, shownCount, total]) => total > shownCount)
    .map(([key, shownCount, total]) => message(key, { shown: String(shownCount), total: String(total) }));
  // A note belongs under a finished drawing: with arrows once they show, without any once every
  // box is there.
  const noteShown = hasEdges ? arrowsShown : allRevealed;
  const words = archText(doc);
  const name = doc.title !== undefined ? `${translate("diagrams.archName")}: ${doc.title}` : translate("diagrams.archName");

  return (
    <WideBlock natural={natural}>
      <div
        ref={box}
        className="arch-diagram"
        data-arch-diagram=""
        role="figure"
        aria-labelledby={nameId}
        style={{ minHeight: layout.height + (doc.note !== undefined ? 40 : 0) }}
      >
        {/* The drawing is boxes placed by coordinates and arrows in a picture; a screen reader
            gets the same content as two lists instead, and the drawing is hidden from it. */}
        <div className="visually-hidden" data-arch-text="">
          {/* The name is text, not an attribute: nothing of the document is put into one. */}
          <p id={nameId}>{name}</p>
          <p>{translate("diagrams.archBoxes")}</p>
          <ul>
            {words.boxes.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
          {words.arrows.length > 0 && (
            <>
              <p>{translate("diagrams.archArrows")}</p>
              <ul>
                {words.arrows.map((line, i) => (
                  <li key={i}>{line}</li>
                ))}
              </ul>
            </>
          )}
        </div>
        {cut.length > 0 && (
          <p className="arch-limit-note" data-arch-limit="">
            {message("messages.archTooLarge", { parts: cut.join(", ") })}
          </p>
        )}
        {doc.title !== undefined && (
          <div className="arch-title" data-shown={revealed.size > 0 ? "true" : undefined}>
            {doc.title}
          </div>
        )}
        <div className="arch-layer" style={{ height: layout.height }} aria-hidden="true">
          {layout.groups.map((g) => {
            const colours = palette[g.group.color];
            return (
              <div
                key={`g${g.index}`}
                className="arch-group"
                data-arch-group={g.group.id}
                data-shown={shown(`g:${g.group.id}`) ? "true" : undefined}
                style={{
                  left: g.x,
                  top: g.y,
                  width: g.w,
                  height: g.h,
                  background: colours.fill,
                  borderColor: `${colours.border}25`,
                }}
              >
                <div className="arch-group-label" style={{ color: colours.secondary }}>
                  {g.group.label}
                </div>
              </div>
            );
          })}
          <svg
            className="arch-arrows"
            width="100%"
            height={layout.height}
            data-shown={arrowsShown ? "true" : undefined}
            aria-hidden="true"
          >
            <defs>
              <marker id={marker} markerWidth="8" markerHeight="6" refX="8" refY="3" orient="auto">
                <path d="M0,0 L8,3 L0,6" fill="none" stroke="#888" strokeWidth="1" />
              </marker>
            </defs>
            {arrows.map((a) => (
              <g key={a.key} data-arch-edge="">
                <line
                  x1={a.from.x}
                  y1={a.from.y}
                  x2={a.to.x}
                  y2={a.to.y}
                  stroke={a.dashed ? "#666" : "#888"}
                  strokeWidth="1.5"
                  strokeDasharray={a.dashed ? "6 4" : undefined}
                  markerEnd={`url(#${marker})`}
                />
                {a.leader && (
                  <line
                    className="arch-edge-leader"
                    x1={a.leader.from.x}
                    y1={a.leader.from.y}
                    x2={a.leader.to.x}
                    y2={a.leader.to.y}
                    stroke="#555"
                    strokeWidth="1"
                    strokeDasharray="2 3"
                  />
                )}
                {a.label !== undefined && a.labelBox && (
                  <text
                    x={a.labelBox.x + a.labelBox.w / 2}
                    y={a.labelBox.y + a.labelBox.h / 2}
                    textAnchor="middle"
                    dominantBaseline="central"
                    className="arch-edge-label"
                  >
                    {a.label}
                  </text>
                )}
              </g>
            ))}
          </svg>
          {layout.boxes.map((b) => {
            const colours = palette[b.node.color];
            return (
              <div
                key={`n${b.index}`}
                className="arch-box"
                data-arch-node={b.node.id}
                data-shown={shown(`n:${b.node.id}`) ? "true" : undefined}
                style={{ left: b.x, top: b.y, width: b.w, height: b.h, background: colours.fill, borderColor: colours.border }}
              >
                <div className="arch-box-label" style={{ color: colours.text }}>
                  {b.node.label}
                </div>
                {b.node.sub !== undefined && (
                  <div className="arch-box-sub" style={{ color: colours.secondary }}>
                    {b.node.sub}
                  </div>
                )}
              </div>
            );
          })}
        </div>
        {doc.note !== undefined && (
          <div className="arch-note" data-shown={noteShown ? "true" : undefined}>
            {doc.note}
          </div>
        )}
      </div>
    </WideBlock>
  );
}
