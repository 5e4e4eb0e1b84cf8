// A Mermaid fence drawn as a diagram. While the answer streams, the text is rendered only after
// it has rested for a second, and a text that does not parse yet simply waits for more; once the
// answer has finished, a failure shows the source instead.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { addStrings, translate } from "../../shell/i18n";
import { DiagramRefused, renderMermaid } from "./mermaid-loader";
import { DiagramPlaceholder } from "./placeholder";
import "./diagrams.css";

export type MermaidDiagramProps = { code: string; isStreaming?: boolean };

type Phase = "building" | "rendering" | "done" | "error" | "refused";

addStrings({
  "diagrams.refused": {
    ru: "Диаграмма не нарисована: она загружала бы данные из сети",
    en: "Diagram not drawn: it would load content from the network",
  },
});

export const MIN_CODE_LENGTH = 10;
export const STREAMING_DELAY_MS = 1000;
export const SETTLED_DELAY_MS = 300;

function styleSvg(container: HTMLElement) {
  const svg = container.querySelector("svg");
  if (!svg) return;
  // Without a width of its own, the minimum height would be carried over to the width through
  // the drawing's proportions, and a wide, flat diagram would be blown up several times over. So
  // the drawing is as wide as it was drawn, or as the column when that is wider.
  const drawn = Number.parseFloat(svg.getAttribute("width") ?? "");
  svg.removeAttribute("width");
  if (Number.isFinite(drawn) && drawn > 0) svg.style.width = `max(100%, ${Math.ceil(drawn) + 48}px)`;
  svg.style.minWidth = "100%";
  svg.style.height = "auto";
  svg.style.minHeight = "300px";
  svg.style.borderRadius = "12px";
  svg.style.background = "#1a1a1a";
  svg.style.padding = "24px";
}

export function MermaidDiagram({ code, isStreaming = false }: MermaidDiagramProps) {
  const [phase, setPhase] = useState<Phase>("building");
  const [visible, setVisible] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  const drawing = useRef<DocumentFragment | null>(null);
  const lastRendered = useRef<string | null>(null);
  const latestRender = useRef(0);
  const streaming = useRef(isStreaming);
  streaming.current = isStreaming;
  const trimmed = typeof code === "string" ? code.trim() : "";

  useEffect(() => {
    if (trimmed.length < MIN_CODE_LENGTH) {
      setPhase("building");
      return;
    }
    const timer = setTimeout(
      () => {
        if (trimmed === lastRendered.current) return;
        lastRendered.current = trimmed;
        const ticket = ++latestRender.current;
        setPhase("rendering");
        setVisible(false);
        renderMermaid(trimmed).then(
          (fragment) => {
            if (ticket !== latestRender.current) return;
            drawing.current = fragment;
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
  }, [trimmed, isStreaming]);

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
    styleSvg(container.current);
    // Two frames later, so that the hidden state has been painted and the fade can run.
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setVisible(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [phase]);

  if (phase === "error" || phase === "refused") {
    return (
      <div className="diagram-failed">
        <div className="diagram-failed-note">
          {phase === "refused" ? translate("diagrams.refused") : "Diagram (render failed)"}
        </div>
        <pre className="diagram-failed-code">{trimmed}</pre>
      </div>
    );
  }
  return (
    <>
      {phase === "building" && <DiagramPlaceholder text="Building diagram..." tone="amber" />}
      {phase === "rendering" && <DiagramPlaceholder text="Rendering diagram..." tone="blue" />}
      <div
        ref={container}
        className="mermaid-container"
        data-mermaid-container=""
        hidden={phase !== "done"}
        style={{ opacity: visible ? 1 : 0 }}
      />
    </>
  );
}
