// The answer pipeline (clean-up, block parser, inline formatter) on long generated texts: the cost
// grows in proportion to the text, for generated shapes and for the inputs that once stalled the
// window.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { cleanAssistantText } from "./clean-text";
import { parseInline } from "./inline";
import { parseMarkdown } from "./parse";
import { FRAGMENTS, SPECIALS } from "./pipeline-generators";

// ---- cost in proportion to the text ----

/** What the window does with an answer text: clean it, parse it, format every text it drew. */
function pipeline(text: string): number {
  let pieces = 0;
  const format = (t: string) => (pieces += parseInline(t).length);
  for (const block of parseMarkdown(cleanAssistantText(text))) {
    if (block.kind === "paragraph" || block.kind === "heading") format(block.text);
    else if (block.kind === "list") block.items.forEach(format);
    else if (block.kind === "table") {
      block.header.forEach(format);
      block.rows.forEach((row) => row.forEach(format));
    }
  }
  return pieces;
}

/**
 * The processor time this process has used, in milliseconds. Wall-clock time counts the slices
 * that a busy machine gives to other programs, and those made the larger text look up to three
 * times slower than it is; processor time counts only the work done here.
 */
function cpuMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

/** Milliseconds of processor time per run of the pipeline, the best of several rounds. */
function timePerRun(text: string): number {
  let best = Infinity;
  for (let round = 0; round < 5; round++) {
    let runs = 0;
    const start = cpuMs();
    let elapsed = 0;
    while (elapsed < 5) {
      pipeline(text);
      runs++;
      elapsed = cpuMs() - start;
    }
    best = Math.min(best, elapsed / runs);
  }
  return best;
}

/**
 * Four times the text must cost about four times as much. Quadratic work would cost sixteen
 * times as much; the bound leaves room for a loaded machine, not for a worse order of growth.
 */
const GROWTH_BOUND = 10;

/**
 * Processor time is what the growth checks compare, but the time limit of a test is counted on
 * the wall clock, which runs three or four times as fast as the work on a machine busy with other
 * suites. The limit only catches a hang; it is not a speed check.
 */
const COST_TEST_TIMEOUT = 120_000;

/**
 * How many times as long four times the text takes. Load on the machine can only make one
 * measurement look worse, never better, so the comparison is repeated a few times and the best
 * one counts: work of a worse order of growth is slow every time.
 */
function growth(make: (size: number) => string, size: number): number {
  const small = make(size);
  const large = make(size * 4);
  timePerRun(small); // warms the engine up on this shape of text
  let best = Infinity;
  for (let attempt = 0; attempt < 6 && best >= GROWTH_BOUND; attempt++) {
    best = Math.min(best, timePerRun(large) / timePerRun(small));
  }
  return best;
}

const repeatTo = (unit: string, size: number) => unit.repeat(Math.max(1, Math.ceil(size / Math.max(1, unit.length))));

describe("the pipeline's cost", () => {
  // Each generated unit is repeated into a long text: a run of one special character, a
  // sequence of fragments that opens and never closes, or one long line.
  const unit = fc.oneof(
    fc.constantFrom(...SPECIALS),
    fc.array(fc.constantFrom(...FRAGMENTS), { minLength: 1, maxLength: 5 }).map((parts) => parts.join("")),
    fc.tuple(fc.constantFrom(...FRAGMENTS), fc.constantFrom(" ", "\n", " \n", "x")).map(([a, b]) => a + b),
  );

  it(
    "grows in proportion to the text for generated runs, nestings and long lines",
    () => {
      fc.assert(
        fc.property(unit, fc.constantFrom("", "x", "deadbeef", "• b"), (u, tail) => {
          const ratio = growth((size) => repeatTo(u, size) + tail, 20_000);
          expect(ratio, JSON.stringify(u)).toBeLessThan(GROWTH_BOUND);
        }),
        { numRuns: 25 },
      );
    },
    COST_TEST_TIMEOUT,
  );

  // The inputs that once stalled the window, each with the size at which it is timed.
  it.each<[string, (size: number) => string]>([
    ["blank lines of one space, then a letter", (n) => " \n".repeat(n / 2) + "x"],
    ["a bullet line with a long run of spaces", (n) => "a • b" + " ".repeat(n) + "c"],
    ["the inline image form repeated", (n) => "![a](".repeat(n / 5)],
    ["image openings repeated", (n) => "![".repeat(n / 2)],
    ["bold openings that never close", (n) => "**a".repeat(n / 3)],
    ["task notifications that never close", (n) => "text " + "<task-notification>".repeat(n / 19)],
    ["closed task notifications", (n) => "<task-notification>x</task-notification> ".repeat(n / 42)],
    ["parentheses before white space", (n) => ("(" + " ".repeat(99)).repeat(n / 100)],
    ["hexadecimal lines between blank lines", (n) => "deadbeef\n \n".repeat(n / 11)],
    ["a wide table", (n) => "|x".repeat(n / 4) + "\n" + "|y\n".repeat(n / 6)],
    ["list items of one character", (n) => "- a\n".repeat(n / 4)],
    ["fences that never close", (n) => "```\n".repeat(n / 4)],
  ])(
    "grows in proportion to the text: %s",
    (_name, make) => {
      expect(growth(make, 20_000)).toBeLessThan(GROWTH_BOUND);
    },
    COST_TEST_TIMEOUT,
  );
});
