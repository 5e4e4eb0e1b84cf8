// @vitest-environment jsdom
// The drawing is parsed as HTML with SVG inside, which needs a parser that keeps foreign content.
import { describe, expect, it } from "vitest";
import { cleanCss, cssLoadsFromNetwork, isLocalAddress, sanitizeSvg } from "./mermaid-sanitiser";
import { loadsFromNetwork } from "./mermaid-source";

const SVG = (inner: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" id="mmd-1">${inner}</svg>`;
const LABEL = (html: string) =>
  SVG(`<foreignObject width="100" height="40"><div xmlns="http://www.w3.org/1999/xhtml">${html}</div></foreignObject>`);
const PNG = "data:image/png;base64,iVBORw0KGgo=";

// Every address left anywhere in the cleaned drawing: attributes that hold one, and every
// url() or loading rule in attributes and style text.
function addressesIn(fragment: DocumentFragment): string[] {
  const found: string[] = [];
  for (const element of fragment.querySelectorAll("*")) {
    for (const attribute of element.attributes) {
      const name = attribute.name.toLowerCase();
      if (
        ["href", "xlink:href", "src", "srcset", "poster", "background", "action", "formaction", "data"].includes(name) &&
        !isLocalAddress(attribute.value)
      ) {
        found.push(`${element.localName}@${name}=${attribute.value}`);
      }
      if (cssLoadsFromNetwork(attribute.value)) found.push(`${element.localName}@${name}: ${attribute.value}`);
    }
    if (element.localName === "style" && cssLoadsFromNetwork(element.textContent ?? ""))
      found.push(`style: ${element.textContent}`);
  }
  return found;
}

describe("diagram drawing cleaner", () => {
  it.each([
    ["an HTML image in a label", LABEL('<img src="https://tracker.example/a.png?q=secret">')],
    ["an image with a protocol-relative address", LABEL('<img src="//tracker.example/a.png">')],
    ["an image with a source set", LABEL(`<img src="${PNG}" srcset="https://tracker.example/a.png 2x">`)],
    ["an SVG image by href", SVG('<image href="https://tracker.example/a.png" width="10" height="10"/>')],
    ["an SVG image by xlink:href", SVG('<image xlink:href="http://tracker.example/a.png"/>')],
    ["an SVG image whose address hides behind a line break", SVG('<image href="&#10;https://tracker.example/a.png"/>')],
    ["a use of an outside document", SVG('<use href="https://tracker.example/sprite.svg#x"/>')],
    ["a filter image", SVG('<filter id="f"><feImage href="https://tracker.example/a.png"/></filter>')],
    ["a fill that points outside", SVG('<rect fill="url(https://tracker.example/p#g)" width="5" height="5"/>')],
    ["a marker that points outside", SVG('<path d="M0 0" marker-end="url(&quot;https://tracker.example/m&quot;)"/>')],
    ["a style attribute with a background", LABEL('<span style="background-image: url(https://tracker.example/a.png)">x</span>')],
    ["a style attribute with escaped url", LABEL('<span style="background: \\75 rl(https://tracker.example/a.png)">x</span>')],
    [
      "a style attribute with image-set",
      LABEL('<span style="background-image: image-set(&quot;https://tracker.example/a.png&quot; 1x)">x</span>'),
    ],
    ["a style sheet importing another", SVG('<style>@import "https://tracker.example/a.css"; .node { fill: red }</style>')],
    [
      "a style sheet with a font",
      SVG("<style>@font-face { font-family: x; src: url(https://tracker.example/f.woff) } .node { fill: red }</style>"),
    ],
    ["a style sheet with an escaped import", SVG("<style>@\\69mport url(https://tracker.example/a.css);</style>")],
    [
      "a style sheet with a commented url",
      SVG("<style>.a { background: u/**/rl(x) } .b { background: url(/**/https://tracker.example/a.png) }</style>"),
    ],
    ["a label style sheet", LABEL("<style>div { background: url(https://tracker.example/a.png) }</style>x")],
    ["a link to an outside page", SVG('<a href="https://tracker.example/"><text>go</text></a>')],
    ["a link through xlink", SVG('<a xlink:href="javascript:alert(1)"><text>go</text></a>')],
    [
      "an animation that sets a link",
      SVG('<a href="#x"><set attributeName="href" to="https://tracker.example/"/><text>go</text></a>'),
    ],
    [
      "an animation of a fill",
      SVG('<rect width="5" height="5"><animate attributeName="fill" values="url(https://tracker.example/a)"/></rect>'),
    ],
    ["an embedded frame", LABEL('<iframe src="https://tracker.example/"></iframe>')],
    ["an object", LABEL('<object data="https://tracker.example/a.swf"></object>')],
    ["a video poster", LABEL('<video poster="https://tracker.example/a.png"></video>')],
    ["a table background", LABEL('<table background="https://tracker.example/a.png"><tr><td>x</td></tr></table>')],
    ["a linked style sheet", LABEL('<link rel="stylesheet" href="https://tracker.example/a.css">')],
    ["a script", SVG('<script href="https://tracker.example/a.js"></script>')],
  ])("removes %s", (_name, svg) => {
    const fragment = sanitizeSvg(svg);
    expect(addressesIn(fragment)).toEqual([]);
    expect(new XMLSerializer().serializeToString(fragment)).not.toContain("tracker.example");
  });

  it("keeps what the drawing needs: its own references, raster pictures and its styles", () => {
    const svg = SVG(
      `<style>#mmd-1 .node rect { fill: #2563eb; stroke: url(#grad) } .label { font-family: "Segoe UI", sans-serif }</style>` +
        `<defs><linearGradient id="grad"/><marker id="end"/></defs>` +
        `<path d="M0 0L5 5" marker-end="url(#end)"/>` +
        `<image href="${PNG}" width="4" height="4"/>` +
        `<a href="#node-a"><text>A</text></a>` +
        `<foreignObject width="9" height="9"><div xmlns="http://www.w3.org/1999/xhtml" style="color: red">label</div></foreignObject>`,
    );
    const fragment = sanitizeSvg(svg);
    const root = fragment.querySelector("svg");
    expect(root?.querySelector("style")?.textContent).toContain("stroke: url(#grad)");
    expect(root?.querySelector("path")?.getAttribute("marker-end")).toBe("url(#end)");
    expect(root?.querySelector("image")?.getAttribute("href")).toBe(PNG);
    expect(root?.querySelector("a")?.getAttribute("href")).toBe("#node-a");
    expect(root?.querySelector("foreignObject div")?.textContent).toBe("label");
  });
});

describe("CSS network check", () => {
  it.each([
    ["url(https://a.example/x)", true],
    ["url( 'https://a.example/x' )", true],
    ['URL("//a.example/x")', true],
    ["\\55 RL(https://a.example/x)", true],
    ["image-set('a.png' 1x)", true],
    ["-webkit-image-set(url(#a) 1x)", true],
    ["@IMPORT 'a.css'", true],
    ["fill: url(#gradient)", false],
    [`background: url("${PNG}")`, false],
    ["background: url(data:image/svg+xml,<svg/>)", true],
    ["font-family: url-like, sans-serif; fill: red", false],
  ])("judges %s", (css, loads) => {
    expect(cssLoadsFromNetwork(css)).toBe(loads);
  });

  it("replaces only the loading parts and leaves clean text as it was", () => {
    expect(cleanCss(".a { fill: red; stroke: url(#g) }")).toBe(".a { fill: red; stroke: url(#g) }");
    expect(cleanCss(".a { background: url(https://a.example/x) no-repeat; stroke: url(#g) }")).toBe(
      ".a { background: none no-repeat; stroke: url(#g) }",
    );
    expect(cleanCss("@import url(a.css); .a { fill: red }")).toBe(" .a { fill: red }");
  });

  it("stays linear on deeply nested and unclosed functions", () => {
    // Each of these took quadratic time in a scan that restarted at every "url(".
    const started = performance.now();
    expect(cssLoadsFromNetwork("url(#".repeat(50_000))).toBe(false);
    expect(cleanCss("url(".repeat(50_000))).toBe("none");
    expect(performance.now() - started).toBeLessThan(5_000);
  });
});

describe("diagram text check", () => {
  it.each([
    ["the image shape", 'flowchart TD\n  A@{ img: "https://t.example/a.png", label: "x", pos: "t" }'],
    ["the image shape with a quoted key", 'flowchart TD\n  A@{ "img": "https://t.example/a.png" }'],
    ["a participant icon", 'sequenceDiagram\n  participant A\n  properties A: {"icon": "https://t.example/a.png"}'],
    ["a class definition with a background", "flowchart TD\n  A:::x\n  classDef x background-image:url(https://t.example/a.png)"],
    ["a node style with an escaped url", "flowchart TD\n  A\n  style A fill:\\75rl(https://t.example/a)"],
    ["a node style with image-set", 'flowchart TD\n  A\n  style A background:image-set("https://t.example/a.png" 1x)'],
    [
      "an init directive importing a style sheet",
      '%%{init: {"themeCSS": "@import \\"https://t.example/a.css\\";"}}%%\nflowchart TD\n  A',
    ],
  ])("refuses %s", (_name, code) => {
    expect(loadsFromNetwork(code)).toBe(true);
  });

  it.each([
    ["a plain flowchart", "flowchart LR\n  A[Start] --> B{Ready?}\n  B -->|yes| C[Go]"],
    [
      "a class diagram with annotations",
      "classDiagram\n  class Shape{\n    <<interface>>\n    +area() double\n  }\n  Shape <|-- Circle",
    ],
    ["a label that mentions an address", 'flowchart LR\n  A["see https://example.com/docs"] --> B'],
    // Drawn: the label cleaner takes the image out on the way.
    ["an image in a label", "flowchart TD\n  A[\"<img src='https://t.example/a.png'>\"]"],
    [
      "a styled node without addresses",
      "flowchart LR\n  A --> B\n  style A fill:#f9f,stroke:#333\n  classDef big font-size:20px",
    ],
    ["a theme directive", "%%{init: {'theme': 'forest'}}%%\nflowchart LR\n  A --> B"],
  ])("draws %s", (_name, code) => {
    expect(loadsFromNetwork(code)).toBe(false);
  });
});
