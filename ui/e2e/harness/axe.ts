// Runs the axe-core accessibility engine in the page as it stands and returns what it finds that
// would stop a keyboard or screen-reader user: the serious and critical violations. The engine's
// source is evaluated through the browser's debugging channel rather than added as a script tag,
// so that the page keeps the host's content policy, which would refuse an added script.
import type { Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let source: string | null = null;

function axeSource(): string {
  source ??= readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  return source;
}

export type AxeFinding = {
  rule: string;
  impact: string;
  help: string;
  /** The offending elements, as selectors with a short piece of their markup. */
  nodes: string[];
};

/** The serious and critical violations on the page now, one entry per rule. */
export async function seriousViolations(page: Page): Promise<AxeFinding[]> {
  await page.evaluate(axeSource());
  return page.evaluate(async (all) => {
    type Result = {
      id: string;
      impact: string | null;
      help: string;
      nodes: { target: unknown[]; html: string }[];
    };
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: Result[] }> } })
      .axe;
    const { violations } = await axe.run(document, { resultTypes: ["violations"] });
    return violations
      .filter((v) => all || v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        rule: v.id,
        impact: v.impact ?? "",
        help: v.help,
        nodes: v.nodes.map((n) => `${n.target.join(" ")}  ${n.html.slice(0, 160)}`),
      }));
  }, Boolean(process.env.AXE_ALL));
}

/** A one-line account of the findings, for the failure message and the log. */
export function describeFindings(findings: AxeFinding[]): string {
  if (findings.length === 0) return "none";
  return findings
    .map((f) => `${f.rule} (${f.impact}, ${f.nodes.length}): ${f.help}\n    ${f.nodes.slice(0, 4).join("\n    ")}`)
    .join("\n");
}
