// The network rule for diagram markup. A diagram's text comes from the model, and any address
// left in the drawing (an image, a linked stylesheet, a CSS url(), a link) would either be
// fetched the moment the drawing is in the document or lead the user's click to a third party.
// So the only addresses that survive are references into the drawing itself ("#id") and inline
// raster pictures; everything else is dropped, whatever the form it is written in.
//
// The same hooks are installed on the DOMPurify instance that the diagram library uses for its
// labels, so that a label is already cleaned before the library measures it in the live page,
// and they run again over the finished drawing.
import DOMPurify, { type DOMPurify as Purifier } from "dompurify";

const RASTER_DATA = /^data:image\/(?:png|jpeg|jpg|gif|webp)[;,]/i;

/** True for a reference into the drawing itself or for inline raster data. */
export function isLocalAddress(value: string): boolean {
  const trimmed = stripControls(value).trim();
  return trimmed.startsWith("#") || RASTER_DATA.test(trimmed);
}

// Browsers drop tabs, line feeds and other controls inside an address before reading it, so
// "java\nscript:" and " #x" must be judged without them.
function stripControls(value: string): string {
  let out = "";
  for (const char of value) {
    const code = char.codePointAt(0) ?? 0;
    if (code > 0x20 && code !== 0x7f) out += char;
    else if (code === 0x20) out += char;
  }
  return out;
}

/**
 * CSS with its escapes and comments resolved, as the style engine will read it: "\75 rl(" is
 * "url(" to the engine, and "ur/ ** /l(" is not. Only used to judge the text.
 */
export function resolveCss(text: string): string {
  let out = "";
  let i = 0;
  while (i < text.length) {
    const char = text[i];
    if (char === "/" && text[i + 1] === "*") {
      const end = text.indexOf("*/", i + 2);
      if (end < 0) break;
      i = end + 2;
      continue;
    }
    if (char === "\\") {
      let hex = "";
      let j = i + 1;
      while (j < text.length && hex.length < 6 && /[0-9a-f]/i.test(text[j])) hex += text[j++];
      if (hex) {
        if (/[ \t\n\r\f]/.test(text[j] ?? "")) j += 1;
        const code = Number.parseInt(hex, 16);
        out += code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd";
        i = j;
        continue;
      }
      // A backslash before a line break continues the string; before anything else it stands
      // for that character.
      if (text[j] === "\n") i = j + 1;
      else {
        out += text[j] ?? "";
        i = j + 1;
      }
      continue;
    }
    out += char;
    i += 1;
  }
  return out;
}

// Functions and rules through which CSS loads from an address. image-set() also takes bare
// strings as addresses, so it is refused whatever it holds.
const LOADING_FUNCTION = /\b(url|image-set|image|cross-fade|element|src)\(/gi;
const IMPORT_RULE = /@import\b/i;

/** The argument of a CSS function starting at `open` (the index of its "("), and its end. */
function functionArgument(text: string, open: number): { argument: string; end: number } {
  let depth = 0;
  let quote = "";
  for (let i = open; i < text.length; i++) {
    const char = text[i];
    if (quote) {
      if (char === quote) quote = "";
      continue;
    }
    if (char === '"' || char === "'") quote = char;
    else if (char === "(") depth += 1;
    else if (char === ")") {
      depth -= 1;
      if (depth === 0) return { argument: text.slice(open + 1, i), end: i + 1 };
    }
  }
  return { argument: text.slice(open + 1), end: text.length };
}

function unquote(argument: string): string {
  const trimmed = argument.trim();
  if (trimmed.length >= 2 && (trimmed[0] === '"' || trimmed[0] === "'") && trimmed.endsWith(trimmed[0]))
    return trimmed.slice(1, -1);
  return trimmed;
}

/** True when the CSS text would load anything from an address outside the drawing. */
export function cssLoadsFromNetwork(text: string): boolean {
  const resolved = resolveCss(text);
  if (IMPORT_RULE.test(resolved)) return true;
  let seen = 0;
  for (const match of resolved.matchAll(LOADING_FUNCTION)) {
    // A function inside the argument of one already judged was judged with it; skipping it
    // keeps the scan linear however deeply the text nests.
    if (match.index < seen) continue;
    if (match[1].toLowerCase() !== "url") return true;
    const { argument, end } = functionArgument(resolved, match.index + match[0].length - 1);
    if (!isLocalAddress(unquote(argument))) return true;
    seen = end;
  }
  return false;
}

/**
 * The CSS text with every loading construct taken out: remote url() and the other loading
 * functions become "none", @import rules go. Text that loads nothing is returned unchanged, so
 * the drawing's own styles keep their exact form.
 */
export function cleanCss(text: string): string {
  if (!cssLoadsFromNetwork(text)) return text;
  const resolved = resolveCss(text);
  let out = "";
  let i = 0;
  for (const match of resolved.matchAll(LOADING_FUNCTION)) {
    if (match.index < i) continue; // inside a function already replaced
    const open = match.index + match[0].length - 1;
    const { argument, end } = functionArgument(resolved, open);
    const keep = match[1].toLowerCase() === "url" && isLocalAddress(unquote(argument));
    out += resolved.slice(i, match.index) + (keep ? resolved.slice(match.index, end) : "none");
    i = end;
  }
  out += resolved.slice(i);
  // An @import runs to the end of its statement; without a semicolon, to the end of the text.
  return out.replace(/@import\b[^;]*;?/gi, "");
}

// Elements that fetch, embed or run something, whatever their attributes say. <image> and
// <img> are handled by their address instead, so that inline raster pictures stay.
const FORBIDDEN_TAGS = [
  "script",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "applet",
  "link",
  "meta",
  "base",
  "video",
  "audio",
  "source",
  "track",
  "picture",
  "input",
  "form",
  "portal",
  "animate",
  "animatemotion",
  "animatetransform",
  "animatecolor",
  "set",
  "discard",
  "feimage",
];

// Attributes whose value is an address.
const ADDRESS_ATTRIBUTES = new Set([
  "href",
  "xlink:href",
  "src",
  "action",
  "formaction",
  "data",
  "codebase",
  "poster",
  "background",
  "ping",
]);
// Attributes that hold a list of addresses: never kept.
const DROPPED_ATTRIBUTES = new Set(["srcset", "imagesrcset"]);
// Attributes that are only ever text to the reader, never read as CSS.
const TEXT_ATTRIBUTES = new Set(["id", "class", "alt", "title"]);

function cleanAttribute(data: { attrName: string; attrValue: string; keepAttr: boolean }) {
  const name = data.attrName.toLowerCase();
  if (DROPPED_ATTRIBUTES.has(name)) {
    data.keepAttr = false;
    return;
  }
  if (ADDRESS_ATTRIBUTES.has(name)) {
    if (!isLocalAddress(data.attrValue)) data.keepAttr = false;
    return;
  }
  if (TEXT_ATTRIBUTES.has(name) || name.startsWith("aria-") || name.startsWith("data-")) return;
  // Styles and presentation attributes (fill, filter, marker-end, mask, cursor...) are read as
  // CSS, so a url() in any of them counts.
  if (cssLoadsFromNetwork(data.attrValue)) {
    if (name === "style") data.attrValue = cleanCss(data.attrValue);
    else data.keepAttr = false;
  }
}

// An image is kept only when it shows inline raster data; one that points anywhere else is
// taken out whole rather than left as an empty frame.
function isRemoteImage(node: Element, tag: string): boolean {
  if (tag !== "img" && tag !== "image") return false;
  const address = node.getAttribute("src") ?? node.getAttribute("href") ?? node.getAttribute("xlink:href") ?? "";
  return !isLocalAddress(address);
}

const installed = new WeakSet<Purifier>();

/** Adds the network rule to a DOMPurify instance, once. */
export function installNetworkHooks(purifier: Purifier): void {
  if (installed.has(purifier)) return;
  installed.add(purifier);
  purifier.addHook("uponSanitizeElement", (node, data) => {
    if (!(node instanceof Element)) return;
    const tag = data.tagName.toLowerCase();
    if (FORBIDDEN_TAGS.includes(tag) || isRemoteImage(node, tag)) {
      node.remove();
      return;
    }
    if (tag === "style" && node.textContent && cssLoadsFromNetwork(node.textContent))
      node.textContent = cleanCss(node.textContent);
  });
  purifier.addHook("uponSanitizeAttribute", (_node, data) => cleanAttribute(data));
}

/** The settings handed to the diagram library for its own label cleaning. */
export const LABEL_PURIFY_CONFIG = {
  FORBID_TAGS: ["style", ...FORBIDDEN_TAGS],
  FORBID_ATTR: [...DROPPED_ATTRIBUTES],
};

/**
 * The SVG as a cleaned fragment. HTML labels live inside foreignObject, so the HTML profile is
 * allowed beside the SVG ones and foreignObject counts as a place where HTML may stand (without
 * that, the cleaner empties every label); scripts, event handlers and every address outside the
 * drawing are removed.
 */
export function sanitizeSvg(svg: string): DocumentFragment {
  installNetworkHooks(DOMPurify);
  const fragment = DOMPurify.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true, html: true },
    ADD_TAGS: ["foreignObject"],
    FORBID_TAGS: FORBIDDEN_TAGS,
    HTML_INTEGRATION_POINTS: { foreignobject: true },
    RETURN_DOM_FRAGMENT: true,
  });
  return fragment ?? document.createDocumentFragment();
}
