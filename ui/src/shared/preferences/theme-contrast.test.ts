import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The palettes are read from the stylesheet itself, so that a colour changed there is checked
// here without a copy of it in the test.
const css = readFileSync(resolve(__dirname, "../../styles.css"), "utf8");

function palette(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no block ${selector}`);
  const block = css.slice(start, css.indexOf("}", start));
  const values: Record<string, string> = {};
  for (const match of block.matchAll(/--([\w-]+):\s*(#[0-9a-fA-F]{6})\s*;/g)) values[match[1]] = match[2];
  return values;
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

describe("contrast of text on the palettes", () => {
  it("computes the known ratios of black and white", () => {
    expect(ratio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(ratio("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });

  const light = palette(':root[data-theme="light"]');
  const dark = palette(":root");
  // Body and secondary text on every surface it is drawn on, and the accents, which colour
  // links, code and status text, on the message background.
  const pairs: [string, string, Record<string, string>][] = [
    ...["bg", "bg-2", "sidebar", "card", "card-hi"].flatMap((surface) =>
      ["ink", "ink-dim", "ink-mute"].map((ink) => [ink, surface, light] as [string, string, Record<string, string>]),
    ),
    ...["amber", "green", "red", "blue", "code-number", "code-type", "code-inline"].flatMap((ink) =>
      ["bg", "card", "bg-2"].map((surface) => [ink, surface, light] as [string, string, Record<string, string>]),
    ),
    ["ink", "bg", dark],
    ["ink", "card", dark],
    ["ink-dim", "bg", dark],
    ["ink-dim", "sidebar", dark],
  ];

  it.each(pairs.map(([ink, surface, values]) => [ink, surface, values === light ? "light" : "dark", values] as const))(
    "%s on %s in the %s palette is at least 4.5:1",
    (ink, surface, _name, values) => {
      expect(values[ink], ink).toMatch(/^#/);
      expect(values[surface], surface).toMatch(/^#/);
      expect(ratio(values[ink], values[surface])).toBeGreaterThanOrEqual(4.5);
    },
  );

  it("gives the light palette every colour the dark one names", () => {
    expect(Object.keys(dark).filter((key) => !(key in light))).toEqual([]);
  });
});
