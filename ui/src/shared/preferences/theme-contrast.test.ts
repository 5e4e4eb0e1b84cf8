import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Every text of the interface must reach 4.5:1 against what it is drawn on, in both themes. The
// palettes and the rules are read from the stylesheets themselves, so that a colour changed
// there, or a new rule that colours text, is checked here without a copy of it in the test.

const root = resolve(__dirname, "../..");

function stylesheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return stylesheets(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

const sheets = stylesheets(root).map((path) => ({
  name: relative(root, path),
  css: readFileSync(path, "utf8").replace(/\/\*[\s\S]*?\*\//g, ""),
}));
const mainSheet = sheets.find((sheet) => sheet.name === join("styles", "palettes.css"))!.css;

type Palette = Record<string, string>;

function hslToHex(triple: string): string | null {
  const match = /^(\d+(?:\.\d+)?)\s+(\d+(?:\.\d+)?)%\s+(\d+(?:\.\d+)?)%$/.exec(triple.trim());
  if (!match) return null;
  const [h, s, l] = [Number(match[1]), Number(match[2]) / 100, Number(match[3]) / 100];
  const k = (n: number) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return `#${[0, 8, 4]
    .map((n) =>
      Math.round(f(n) * 255)
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

/** The custom properties of one root block: hex colours as they are, HSL triples as hex. */
function palette(selector: string, base: Palette = {}): Palette {
  const start = mainSheet.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no block ${selector}`);
  const block = mainSheet.slice(start, mainSheet.indexOf("}", start));
  const values: Palette = { ...base };
  for (const match of block.matchAll(/--([\w-]+):\s*([^;]+);/g)) {
    const value = match[2].trim();
    const hex = /^#[0-9a-fA-F]{6}$/.test(value)
      ? value.toLowerCase()
      : /^#[0-9a-fA-F]{3}$/.test(value)
        ? expand(value)
        : hslToHex(value);
    if (hex) values[match[1]] = hex;
  }
  return values;
}

function expand(short: string): string {
  return `#${[...short.slice(1)].map((c) => c + c).join("")}`.toLowerCase();
}

function luminance(hex: string): number {
  const channels = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const [r, g, b] = channels.map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function ratio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** A colour value as a solid hex in a palette, or null for transparency, gradients and the like. */
function solid(value: string, colours: Palette): string | null {
  const v = value.trim();
  if (/^#[0-9a-fA-F]{6}$/.test(v)) return v.toLowerCase();
  if (/^#[0-9a-fA-F]{3}$/.test(v)) return expand(v);
  const variable = /^var\(--([\w-]+)\)$/.exec(v) ?? /^hsl\(var\(--([\w-]+)\)\)$/.exec(v);
  return variable ? (colours[variable[1]] ?? null) : null;
}

type Rule = { sheet: string; selector: string; declarations: Record<string, string> };

/** The flat rules of every sheet (keyframes left out), with their declarations by property. */
function rules(): Rule[] {
  const found: Rule[] = [];
  for (const { name, css } of sheets) {
    const flat = css.replace(/@keyframes[^{]*\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g, "");
    for (const match of flat.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const declarations: Record<string, string> = {};
      for (const d of match[2].matchAll(/([\w-]+)\s*:\s*([^;]+)/g)) declarations[d[1].trim()] = d[2].trim();
      found.push({ sheet: name, selector: match[1].trim().replace(/\s+/g, " "), declarations });
    }
  }
  return found;
}

const dark = palette(":root");
const light = palette(':root[data-theme="light"]', dark);
const THEMES = [
  ["dark", dark],
  ["light", light],
] as const;

/** The surfaces that text sits on: the screen, raised strips and menus, side columns, cards and
 *  highlighted rows. */
const SURFACES = ["bg", "bg-2", "sidebar", "card", "card-hi"];

/** Palette colours that rules give as the colour of text. */
function textTokens(all: readonly Rule[]): string[] {
  const tokens = new Set<string>();
  for (const rule of all) {
    const value = rule.declarations.color;
    if (!value) continue;
    for (const match of value.matchAll(/var\(--([\w-]+)/g)) tokens.add(match[1]);
  }
  // A surface colour used as text, and the "on-" inks, sit on an accent fill; the rules with a
  // fill check those.
  return [...tokens].filter((token) => token in dark && !SURFACES.includes(token) && !token.startsWith("on-")).sort();
}

/**
 * Rules that colour an icon alone, never a text, on a filled background. A graphic needs 3:1
 * against its fill rather than 4.5:1.
 */
const ICON_ONLY = new Set([".composer-stop", ".mic-button-recording, .mic-button-recording:hover", ".title-bar-close:hover"]);

describe("contrast of text on the palettes", () => {
  it("computes the known ratios of black and white, and reads HSL tokens", () => {
    expect(ratio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(ratio("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
    expect(hslToHex("0 0% 100%")).toBe("#ffffff");
    expect(hslToHex("36 100% 65%")).toBe("#ffb84d");
  });

  it("finds a faint ink that fails on one surface and a rule with white text on a light fill", () => {
    const fixture: Palette = { ...dark, "ink-faint": "#555350", red: "#e85c4a" };
    expect(SURFACES.filter((surface) => ratio(fixture["ink-faint"], fixture[surface]) < 4.5)).toEqual(SURFACES);
    expect(ratio(solid("#fff", fixture)!, solid("var(--red)", fixture)!)).toBeLessThan(4.5);
  });

  const all = rules();
  const tokens = textTokens(all);

  it("reads the text colours from the rules", () => {
    // The inks every screen uses must be among them, or the reading of the rules went wrong.
    expect(tokens).toEqual(expect.arrayContaining(["ink", "ink-dim", "ink-mute", "ink-faint", "amber", "red"]));
  });

  const pairs = THEMES.flatMap(([theme, colours]) =>
    tokens.flatMap((token) => SURFACES.map((surface) => [token, surface, theme, colours] as const)),
  );
  it.each(pairs)("--%s on --%s in the %s theme is at least 4.5:1", (token, surface, _theme, colours) => {
    expect(ratio(colours[token], colours[surface])).toBeGreaterThanOrEqual(4.5);
  });

  // Rules that set both the text colour and a solid fill: the button and badge fills.
  const filled = all.flatMap((rule) => {
    const fill = rule.declarations.background ?? rule.declarations["background-color"];
    const ink = rule.declarations.color;
    if (!fill || !ink) return [];
    const themes = rule.selector.includes('data-theme="light"') ? THEMES.filter(([t]) => t === "light") : THEMES;
    return themes.flatMap(([theme, colours]) => {
      const [text, back] = [solid(ink, colours), solid(fill, colours)];
      return text && back ? [[rule.sheet, rule.selector, theme, text, back] as const] : [];
    });
  });

  it("finds the filled rules", () => {
    expect(filled.length).toBeGreaterThan(0);
  });

  it.each(filled)("%s %s in the %s theme: %s on %s is readable", (_sheet, selector, _theme, text, back) => {
    expect(ratio(text, back)).toBeGreaterThanOrEqual(ICON_ONLY.has(selector) ? 3 : 4.5);
  });

  it("gives the light palette every colour the dark one names", () => {
    const own = palette(':root[data-theme="light"]');
    expect(Object.keys(dark).filter((key) => !(key in own))).toEqual([]);
  });
});
