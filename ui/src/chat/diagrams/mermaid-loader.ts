// The Mermaid library, fetched as a chunk of its own the first time an answer holds a Mermaid
// diagram, and set up once for the whole program. Its SVG is the one piece of markup the page
// ever inserts, so it is cleaned by DOMPurify before it becomes part of the document, and the
// diagram's text is kept from changing how the library is set up.
import DOMPurify from "dompurify";
import type { Mermaid, MermaidConfig } from "mermaid";
import { LABEL_PURIFY_CONFIG, installNetworkHooks, sanitizeSvg } from "./mermaid-sanitiser";
import { loadsFromNetwork } from "./mermaid-source";
import type { Theme } from "../../shared/preferences/theme";

// The keys of the library's settings that a diagram's own text ("%%{init: ...}%%" or a
// "config:" header) could otherwise change. The library removes these from such settings at
// every depth. Every key that styles is here, because a style can carry an address (themeCSS,
// fontFamily and the theme variables are all pasted into CSS); at load, every other key the
// library knows is added, so that a diagram can change nothing of the setup at all.
export const SECURED_KEYS = [
  "secure",
  "securityLevel",
  "startOnLoad",
  "maxTextSize",
  "maxEdges",
  "suppressErrorRendering",
  "dompurifyConfig",
  "theme",
  "themeCSS",
  "themeVariables",
  "fontFamily",
  "altFontFamily",
  "fontSize",
  "darkMode",
  "look",
  "handDrawnSeed",
  "htmlLabels",
  "markdownAutoWrap",
  "arrowMarkerAbsolute",
  "legacyMathML",
  "forceLegacyMathML",
  "layout",
  "elk",
  "flowchart",
  "sequence",
  "er",
  "gantt",
];

export const MERMAID_CONFIG: MermaidConfig = {
  startOnLoad: false,
  secure: SECURED_KEYS,
  // Labels are cleaned by the library with these settings, then again with the network rule.
  dompurifyConfig: LABEL_PURIFY_CONFIG,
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

// The light counterpart of the colours above, on the light page's paper: pale fills with the
// page's ink, and borders in the accents the rest of the light page uses.
export const MERMAID_LIGHT: Pick<MermaidConfig, "theme" | "themeVariables"> = {
  theme: "default",
  themeVariables: {
    darkMode: false,
    background: "transparent",
    primaryColor: "#dbe7fb",
    primaryTextColor: "#1f1d1a",
    primaryBorderColor: "#2459b8",
    secondaryColor: "#dcf0d5",
    secondaryTextColor: "#1f1d1a",
    secondaryBorderColor: "#2e7a1c",
    tertiaryColor: "#ece0f7",
    tertiaryTextColor: "#1f1d1a",
    tertiaryBorderColor: "#7a3fb0",
    lineColor: "#8a857f",
    textColor: "#1f1d1a",
    mainBkg: "#dbe7fb",
    nodeBorder: "#2459b8",
    clusterBkg: "#f3f1ee",
    clusterBorder: "#d9d4ce",
    titleColor: "#1f1d1a",
    edgeLabelBackground: "#faf9f7",
    nodeTextColor: "#1f1d1a",
  },
};

let loading: Promise<Mermaid> | null = null;
let secured: string[] = SECURED_KEYS;
let initialisedFor: Theme = "dark";

/** The library, loaded and initialised once; concurrent first uses share the one load. */
export function loadMermaid(): Promise<Mermaid> {
  loading ??= import("mermaid").then(
    (module) => {
      const mermaid = module.default;
      // The library cleans labels with the shared DOMPurify before it measures them in the
      // page, so the network rule must be on that instance before the first render.
      installNetworkHooks(DOMPurify);
      const known = Object.keys(mermaid.mermaidAPI?.getSiteConfig?.() ?? {});
      secured = [...new Set([...SECURED_KEYS, ...known])];
      mermaid.initialize({ ...MERMAID_CONFIG, secure: secured });
      initialisedFor = "dark";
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

/** The diagram's text asks for a feature that would load from an address; it is not drawn. */
export class DiagramRefused extends Error {
  constructor() {
    super("The diagram asks to load from an address");
    this.name = "DiagramRefused";
  }
}

/** Renders one diagram to a cleaned SVG fragment, or throws when the library refuses it. */
export async function renderMermaid(code: string, theme: Theme = "dark"): Promise<DocumentFragment> {
  if (loadsFromNetwork(code)) throw new DiagramRefused();
  const mermaid = await loadMermaid();
  // The library keeps one set of colours at a time; only the colours change between themes, and
  // every security setting is passed again exactly as at load.
  if (theme !== initialisedFor) {
    mermaid.initialize({ ...MERMAID_CONFIG, ...(theme === "light" ? MERMAID_LIGHT : {}), secure: secured });
    initialisedFor = theme;
  }
  const id = nextDiagramId();
  try {
    const { svg } = await mermaid.render(id, code);
    return sanitizeSvg(svg);
  } catch (error) {
    cleanUpFailedRender(id);
    throw error;
  }
}
