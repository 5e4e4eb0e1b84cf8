// What a diagram's text may ask of the diagram library before it is drawn. Some features load
// an address while the library lays the drawing out, before any cleaning of its result can
// happen: the image shape, a participant's icon, and CSS with url(), image-set() or @import in
// class definitions and node styles. A text that asks for one of them is not drawn at all, and
// the answer shows it as source instead. Markup in labels is not refused here: the library
// cleans every label with the shared DOMPurify, which carries the network rule, before it
// measures the label in the page, so such a diagram is drawn without the image.
import { resolveCss } from "./mermaid-sanitiser";

// Each pattern is a literal word with at most one run of blanks, so every test is linear in the
// length of the text.
const REFUSED: readonly RegExp[] = [
  // The image shape of flowcharts and kanban cards: "@{ img: ... }" or "img": "...".
  /\bimg["']?\s*:/i,
  // A sequence participant's icon, and the icon shapes: "icon": "https://...".
  /\bicon["']?\s*:/i,
  // CSS that loads from an address, once its escapes are resolved.
  /\burl\(/i,
  /\bimage-set\(/i,
  /@import\b/i,
];

/** True when the diagram text asks for a feature that would load from an address. */
export function loadsFromNetwork(code: string): boolean {
  // Entities are resolved by the library inside labels ("#60;" and "&lt;" both give "<"), but
  // into text, not markup, so only CSS escapes are resolved here.
  const resolved = resolveCss(code);
  return REFUSED.some((pattern) => pattern.test(code) || pattern.test(resolved));
}
