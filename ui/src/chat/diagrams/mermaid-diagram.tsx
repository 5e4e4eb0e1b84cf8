// A Mermaid fence drawn as a diagram. While the answer streams, the text is rendered only after
// it has rested for a second, and a text that does not parse yet simply waits for more; once the
// answer has finished, a failure shows the source instead.
import { Maximize2, MoveHorizontal, Shrink } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { addStrings, translate, useLanguageStore } from "../../shared/i18n/i18n";
import { ImageOverlay } from "../markdown/image-viewer";
import { text } from "../markdown/strings";
import { WideBlock } from "../markdown/wide-block";
import { DiagramRefused, renderMermaid } from "./mermaid-loader";
import { useTheme, type Theme } from "../../shared/preferences/theme";
import { DiagramPlaceholder } from "./placeholder";
import "./diagrams.css";

export type MermaidDiagramProps = { code: string; isStreaming?: boolean };

type Phase = "building" | "rendering" | "done" | "error" | "refused";

addStrings({
  "diagrams.refused": {
    ru: "Диаграмма не нарисована: она загружала бы данные из сети",
    en: "Diagram not drawn: it would load content from the network",
  },
  "diagrams.fit": { ru: "По ширине", en: "Fit to width" },
  "diagrams.actualSize": { ru: "Исходный размер", en: "Actual size" },
  "diagrams.open": { ru: "Открыть с увеличением", en: "Open with zoom" },
  "diagrams.name": { ru: "Диаграмма", en: "Diagram" },
  "diagrams.source": { ru: "Исходный текст диаграммы", en: "Diagram source" },
});

/**
 * The diagram's accessible name: its own title when the source gives one (an accTitle line or a
 * front-matter title), else the kind of diagram from the source's first word.
 */
export function diagramName(source: string): string {
  const lines = source.split("\n").map((line) => line.trim());
  const title = lines.map((line) => /^(?:accTitle|title)\s*:\s*(.+)$/.exec(line)?.[1]).find((t) => t !== undefined);
  const kind = lines.find((line) => line !== "" && line !== "---" && !line.startsWith("%%") && !/^\w+\s*:/.test(line));
  const detail = title ?? kind?.split(/\s/)[0];
  return detail ? `${translate("diagrams.name")}: ${detail}` : translate("diagrams.name");
}

export const MIN_CODE_LENGTH = 10;
export const STREAMING_DELAY_MS = 1000;
export const SETTLED_DELAY_MS = 300;

/** The padding that the drawing gets around it, on each side. */
const SVG_PADDING = 24;

export type DrawnSize = { w: number; h: number };

/** The size the library drew the diagram at: its width attribute, else its view box. */
export function drawnSize(svg: SVGSVGElement): DrawnSize | null {
  const box = (svg.getAttribute("viewBox") ?? "")
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  const boxSize = box.length === 4 && box.every(Number.isFinite) && box[2] > 0 && box[3] > 0 ? { w: box[2], h: box[3] } : null;
  const width = Number.parseFloat(svg.getAttribute("width") ?? "");
  if (Number.isFinite(width) && width > 0) return { w: width, h: boxSize ? (width * boxSize.h) / boxSize.w : 0 };
  return boxSize;
}

/**
 * The paper the drawing lies on: the page's own colour in each theme. It is written as a colour
 * rather than a custom property because the picture for the image viewer is an SVG file of its
 * own, which knows nothing of the page's stylesheet.
 */
export const DIAGRAM_PAPER: Record<Theme, string> = { dark: "#1a1a1a", light: "#faf9f7" };

function styleSvg(svg: SVGSVGElement, theme: Theme) {
  // The drawing's text nodes would be read as a jumble; its box carries the name and the source.
  svg.setAttribute("aria-hidden", "true");
  svg.removeAttribute("width");
  svg.style.minWidth = "100%";
  svg.style.height = "auto";
  svg.style.minHeight = "300px";
  svg.style.borderRadius = "12px";
  svg.style.background = DIAGRAM_PAPER[theme];
  svg.style.padding = `${SVG_PADDING}px`;
}

/**
 * Fitted, the drawing is as wide as its box and scales down when it is wider; at its actual size
 * it is as wide as it was drawn, or as the box when that is wider, and the box scrolls sideways.
 * Without a width of its own, the minimum height would be carried over to the width through the
 * drawing's proportions, and a wide, flat diagram would be blown up several times over.
 */
function sizeSvg(svg: SVGSVGElement, drawn: DrawnSize | null, fit: boolean) {
  if (fit || !drawn) svg.style.width = "100%";
  else svg.style.width = `max(100%, ${Math.ceil(drawn.w) + 2 * SVG_PADDING}px)`;
}

/**
 * The drawing as a picture of its own for the image viewer: a copy at the size it was drawn,
 * without the page's styles, as a blob address that the caller revokes. A picture in an image
 * element runs no script and loads nothing, whatever the drawing holds.
 */
function pictureOf(svg: SVGSVGElement, drawn: DrawnSize | null, theme: Theme): string {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.removeAttribute("style");
  copy.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  if (drawn) {
    copy.setAttribute("width", String(Math.ceil(drawn.w)));
    if (drawn.h > 0) copy.setAttribute("height", String(Math.ceil(drawn.h)));
  }
  copy.style.background = DIAGRAM_PAPER[theme];
  const source = new XMLSerializer().serializeToString(copy);
  return URL.createObjectURL(new Blob([source], { type: "image/svg+xml" }));
}

export function MermaidDiagram({ code, isStreaming = false }: MermaidDiagramProps) {
  // The buttons' words follow a change of language at once.
  useLanguageStore((state) => state.lang);
  const [phase, setPhase] = useState<Phase>("building");
  // Counts the drawings that arrived. A drawing that comes back quickly is set in the same batch
  // as the phase it replaced, so the phase alone does not always change when a new one arrives.
  const [drawings, setDrawings] = useState(0);
  const [visible, setVisible] = useState(false);
  const [drawn, setDrawn] = useState<DrawnSize | null>(null);
  const [fit, setFit] = useState(true);
  const [overflows, setOverflows] = useState(false);
  const [picture, setPicture] = useState<string | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const sourceId = useId();
  const drawing = useRef<DocumentFragment | null>(null);
  const lastRendered = useRef<string | null>(null);
  const latestRender = useRef(0);
  const streaming = useRef(isStreaming);
  streaming.current = isStreaming;
  const trimmed = typeof code === "string" ? code.trim() : "";
  // A change of theme draws the diagram again in the new colours.
  const { theme } = useTheme();
  const drawnTheme = useRef(theme);
  drawnTheme.current = theme;

  useEffect(() => {
    if (trimmed.length < MIN_CODE_LENGTH) {
      setPhase("building");
      return;
    }
    const timer = setTimeout(
      () => {
        const key = `${theme}\n${trimmed}`;
        if (key === lastRendered.current) return;
        lastRendered.current = key;
        const ticket = ++latestRender.current;
        setPhase("rendering");
        setVisible(false);
        renderMermaid(trimmed, theme).then(
          (fragment) => {
            if (ticket !== latestRender.current) return;
            drawing.current = fragment;
            setDrawings((n) => n + 1);
            setPhase("done");
          },
          (error: unknown) => {
            if (ticket !== latestRender.current) return;
            if (streaming.current) {
              // The text may simply be unfinished: forget it so that the next change tries again.
              lastRendered.current = null;
              setPhase("building");
            } else {
              setPhase(error instanceof DiagramRefused ? "refused" : "error");
            }
          },
        );
      },
      isStreaming ? STREAMING_DELAY_MS : SETTLED_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [trimmed, isStreaming, theme]);

  // A result that arrives after the diagram has gone away must not touch anything.
  useEffect(
    () => () => {
      latestRender.current = -1;
    },
    [],
  );

  useLayoutEffect(() => {
    if (phase !== "done" || !container.current || !drawing.current) return;
    container.current.replaceChildren(drawing.current);
    drawing.current = null;
    const svg = container.current.querySelector("svg");
    const size = svg ? drawnSize(svg) : null;
    if (svg) styleSvg(svg, drawnTheme.current);
    setDrawn(size);
    // Two frames later, so that the hidden state has been painted and the fade can run.
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setVisible(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [phase, drawings]);

  // The drawing follows the fit switch, and the switch is offered only while the drawing at its
  // actual size would not fit its box.
  useLayoutEffect(() => {
    const box = container.current;
    const svg = box?.querySelector("svg");
    if (phase !== "done" || !box || !svg) return;
    sizeSvg(svg, drawn, fit);
    const measure = () => setOverflows(drawn !== null && drawn.w + 2 * SVG_PADDING > box.clientWidth + 1);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [phase, drawn, fit]);

  useEffect(
    () => () => {
      if (picture) URL.revokeObjectURL(picture);
    },
    [picture],
  );

  const openPicture = () => {
    const svg = container.current?.querySelector("svg");
    if (svg) setPicture(pictureOf(svg, drawn, theme));
  };

  if (phase === "error" || phase === "refused") {
    return (
      <div className="diagram-failed">
        <div className="diagram-failed-note">
          {phase === "refused" ? translate("diagrams.refused") : text("messages.diagramFailed")}
        </div>
        <pre className="diagram-failed-code">{trimmed}</pre>
      </div>
    );
  }
  return (
    <>
      {phase === "building" && <DiagramPlaceholder text={text("messages.diagramBuilding")} tone="amber" />}
      {phase === "rendering" && <DiagramPlaceholder text={text("messages.diagramRendering")} tone="blue" />}
      <WideBlock natural={phase === "done" && drawn ? drawn.w + 2 * SVG_PADDING + 2 : null}>
        <div className="mermaid-frame" hidden={phase !== "done"}>
          {/* The box scrolls sideways at the actual size, so it takes the focus for the arrow
              keys; it stands for the picture, described by the source below it. */}
          <div
            ref={container}
            className="mermaid-container"
            data-mermaid-container=""
            role="img"
            tabIndex={0}
            aria-labelledby={`${sourceId}-name`}
            aria-describedby={sourceId}
            data-fit={fit ? "true" : "false"}
            style={{ opacity: visible ? 1 : 0 }}
          />
          <div className="mermaid-tools">
            {(overflows || !fit) && (
              <button
                type="button"
                className="mermaid-tool"
                data-tool="fit"
                aria-pressed={fit}
                title={translate(fit ? "diagrams.actualSize" : "diagrams.fit")}
                aria-label={translate(fit ? "diagrams.actualSize" : "diagrams.fit")}
                onClick={() => setFit((on) => !on)}
              >
                {fit ? <MoveHorizontal size={14} aria-hidden="true" /> : <Shrink size={14} aria-hidden="true" />}
              </button>
            )}
            <button
              type="button"
              className="mermaid-tool"
              data-tool="open"
              title={translate("diagrams.open")}
              aria-label={translate("diagrams.open")}
              onClick={openPicture}
            >
              <Maximize2 size={14} aria-hidden="true" />
            </button>
          </div>
          {/* The name is text rather than an attribute, like everything else taken from an answer. */}
          <span id={`${sourceId}-name`} className="visually-hidden">
            {diagramName(trimmed)}
          </span>
          <details className="diagram-source">
            <summary>{translate("diagrams.source")}</summary>
            <pre id={sourceId} className="diagram-source-code">
              {trimmed}
            </pre>
          </details>
        </div>
      </WideBlock>
      {picture && <ImageOverlay src={picture} alt={text("messages.diagram")} onClose={() => setPicture(null)} />}
    </>
  );
}
