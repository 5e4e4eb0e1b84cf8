// The Mermaid library, fetched as a chunk of its own the first time an answer holds a Mermaid
// diagram, and set up once for the whole program. Its SVG is the one piece of markup the page
// ever inserts, so it is cleaned by DOMPurify before it becomes part of the document.
import DOMPurify from "dompurify";
import type { Mermaid, MermaidConfig } from "mermaid";

export const MERMAID_CONFIG: MermaidConfig = {
  startOnLoad: false,
  // Set explicitly rather than relied on as the library's default: labels are encoded, click
  // handlers and scripts are refused.
  securityLevel: "strict",
  theme: "dark",
  themeVariables: {
    darkMode: true,
    background: "transparent",
    primaryColor: "#2563eb",
    primaryTextColor: "#ffffff",
    primaryBorderColor: "#3b82f6",
    secondaryColor: "#059669",
    secondaryTextColor: "#ffffff",
    secondaryBorderColor: "#10b981",
    tertiaryColor: "#7c3aed",
    tertiaryTextColor: "#ffffff",
    tertiaryBorderColor: "#8b5cf6",
    lineColor: "#666666",
    textColor: "#e8e6e3",
    mainBkg: "#2563eb",
    nodeBorder: "#3b82f6",
    clusterBkg: "#1e1e1e",
    clusterBorder: "#333333",
    titleColor: "#e8e6e3",
    edgeLabelBackground: "#1a1a1a",
    nodeTextColor: "#ffffff",
  },
  fontFamily: "-apple-system, BlinkMacSystemFont, Segoe UI, sans-serif",
  fontSize: 16,
  flowchart: { htmlLabels: true, curve: "basis", padding: 25, nodeSpacing: 80, rankSpacing: 80, useMaxWidth: false },
  sequence: { actorMargin: 80, mirrorActors: false, useMaxWidth: false },
  er: { useMaxWidth: false },
  gantt: { useMaxWidth: false },
};

let loading: Promise<Mermaid> | null = null;

/** The library, loaded and initialised once; concurrent first uses share the one load. */
export function loadMermaid(): Promise<Mermaid> {
  loading ??= import("mermaid").then(
    (module) => {
      const mermaid = module.default;
      mermaid.initialize(MERMAID_CONFIG);
      return mermaid;
    },
    (error: unknown) => {
      // A failed fetch is not remembered, so the next diagram tries again.
      loading = null;
      throw error;
    },
  );
  return loading;
}

let counter = 0;

/** A fresh element id for one render: "mmd-1" for the program's first, then counting up. */
export function nextDiagramId(): string {
  counter += 1;
  return `mmd-${counter}`;
}

/**
 * Removes what a failed render of this id left in the document: its temporary element and an
 * error drawing outside any diagram container. Other diagrams' renders in flight are untouched.
 */
export function cleanUpFailedRender(id: string, doc: Document = document): void {
  for (const element of doc.querySelectorAll(`[id="d${id}"], [id="${id}"]`)) {
    if (element.id === `d${id}` || !element.closest("[data-mermaid-container]")) element.remove();
  }
}

/**
 * The SVG as a cleaned fragment. HTML labels live inside foreignObject, so the HTML profile is
 * allowed beside the SVG ones and foreignObject counts as a place where HTML may stand (without
 * that, the cleaner empties every label); scripts, event handlers and script addresses are
 * removed.
 */
export function sanitizeSvg(svg: string): DocumentFragment {
  const fragment = DOMPurify.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ["foreignObject"],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
    RETURN_DOM_FRAGMENT: true,
  });
  return fragment ?? document.createDocumentFragment();
}

/** Renders one diagram to a cleaned SVG fragment, or throws when the library refuses it. */
export async function renderMermaid(code: string): Promise<DocumentFragment> {
  const mermaid = await loadMermaid();
  const id = nextDiagramId();
  try {
    const { svg } = await mermaid.render(id, code);
    return sanitizeSvg(svg);
  } catch (error) {
    cleanUpFailedRender(id);
    throw error;
  }
}
