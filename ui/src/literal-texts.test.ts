import { readFileSync } from "node:fs";
import { relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { root, sources } from "./source-scan";

// Every text a user sees or hears must come from the string table, so that it exists in both
// languages. This test reads the components' sources with the TypeScript compiler and reports
// each place where a literal text would reach the screen or the accessibility tree directly:
// JSX text, a literal in a JSX child expression, and a literal given to an attribute that names,
// describes or labels something. A second rule reports Cyrillic literals anywhere outside the
// table modules, which is how a text chosen in place by language ("ru" ? ... : ...) shows up.

/** Attributes whose value is read by a user or by assistive technology. */
const TEXT_ATTRIBUTES = new Set([
  "aria-label",
  "aria-description",
  "aria-roledescription",
  "aria-valuetext",
  "aria-placeholder",
  "title",
  "placeholder",
  "alt",
  "label",
  "text",
  "description",
  "hint",
  "heading",
  "tooltip",
  "confirmLabel",
  "cancelLabel",
  "subject",
]);

/** Calls whose first argument is shown to the user as it is: errors, notices and local answers. */
const TEXT_SINKS = new Set(["setError", "showError", "setNotice", "localNotice"]);

/**
 * Texts that are not language: the product's name, alone or with the version, and the initials of
 * its logo, which read the same in both languages.
 */
const NOT_LANGUAGE = [/^Velkari$/, /^Velkari v\d+(\.\d+)*$/, /^VL$/];

/** Cyrillic texts allowed outside the table, each with the reason it is not an interface text. */
const CYRILLIC_ALLOWED: Record<string, string[]> = {
  // Each language is offered under its own name, whatever the interface language is.
  "settings/general-tab.tsx": ["Русский"],
  // A notice text that an earlier client saved as an answer; it is matched, never shown.
  "conversation/stored-session.ts": ["Не удалось подключиться"],
};

type Finding = { line: number; text: string };

function hasLetters(text: string): boolean {
  const trimmed = text.trim();
  return /\p{L}/u.test(trimmed) && !NOT_LANGUAGE.some((pattern) => pattern.test(trimmed));
}

/**
 * The literal texts of an expression that end up as its value: the branches of a condition, the
 * parts of a concatenation or a template, but not call arguments (keys of the table and helper
 * parameters) and not operands of a comparison.
 */
function valueLiterals(node: ts.Node, out: ts.Node[]): void {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
    out.push(node);
  } else if (ts.isTemplateExpression(node)) {
    out.push(node.head, ...node.templateSpans.map((span) => span.literal));
    for (const span of node.templateSpans) valueLiterals(span.expression, out);
  } else if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node)) {
    valueLiterals(node.expression, out);
  } else if (ts.isConditionalExpression(node)) {
    valueLiterals(node.whenTrue, out);
    valueLiterals(node.whenFalse, out);
  } else if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.PlusToken) {
      valueLiterals(node.left, out);
      valueLiterals(node.right, out);
    } else if (
      op === ts.SyntaxKind.BarBarToken ||
      op === ts.SyntaxKind.QuestionQuestionToken ||
      op === ts.SyntaxKind.AmpersandAmpersandToken
    ) {
      valueLiterals(node.right, out);
      if (op !== ts.SyntaxKind.AmpersandAmpersandToken) valueLiterals(node.left, out);
    }
  } else if (ts.isArrayLiteralExpression(node)) {
    for (const element of node.elements) valueLiterals(element, out);
  }
}

function literalText(node: ts.Node): string {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) return node.text;
  return node.getText();
}

/** Places in one source file where a component draws a literal text. */
export function findLiteralTexts(source: string, fileName = "fixture.tsx"): Finding[] {
  const kind = fileName.endsWith(".ts") ? ts.ScriptKind.TS : ts.ScriptKind.TSX;
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, kind);
  const found: Finding[] = [];
  const report = (node: ts.Node, text: string) => {
    if (!hasLetters(text)) return;
    found.push({ line: file.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: text.trim() });
  };
  const reportValue = (expression: ts.Expression | undefined) => {
    if (!expression) return;
    const literals: ts.Node[] = [];
    valueLiterals(expression, literals);
    for (const literal of literals) report(literal, literalText(literal));
  };
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression.getText().split(".").pop() ?? "";
      if (TEXT_SINKS.has(callee)) reportValue(node.arguments[0]);
      if (callee === "openDialog" || callee === "saveDialog") {
        const options = node.arguments[0];
        if (options && ts.isObjectLiteralExpression(options)) {
          for (const property of options.properties) {
            if (ts.isPropertyAssignment(property) && property.name.getText() === "title") reportValue(property.initializer);
          }
        }
      }
    }
    if (ts.isJsxText(node)) {
      report(node, node.text);
    } else if (ts.isJsxExpression(node) && (ts.isJsxElement(node.parent) || ts.isJsxFragment(node.parent))) {
      reportValue(node.expression);
    } else if (ts.isJsxAttribute(node) && TEXT_ATTRIBUTES.has(node.name.getText())) {
      const value = node.initializer;
      if (value && ts.isStringLiteral(value)) report(value, value.text);
      else if (value && ts.isJsxExpression(value)) reportValue(value.expression);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

/**
 * Cyrillic literals outside the string table: a Russian text written in place instead of in the
 * table. Literals given to the table's own registration (addStrings) are the table.
 */
export function findCyrillicOutsideTable(source: string, fileName = "fixture.ts"): Finding[] {
  const kind = fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, kind);
  const found: Finding[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && node.expression.getText() === "addStrings") return;
    const isLiteral =
      ts.isStringLiteral(node) ||
      ts.isNoSubstitutionTemplateLiteral(node) ||
      ts.isTemplateHead(node) ||
      ts.isTemplateMiddle(node) ||
      ts.isTemplateTail(node) ||
      ts.isJsxText(node);
    if (isLiteral && /[\u0400-\u04ff]/.test(literalText(node))) {
      found.push({ line: file.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: literalText(node).trim() });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

/** The modules that are the string table: the shared one and each screen's own strings file. */
function isTableModule(path: string): boolean {
  return /(^|\/)i18n\.ts$/.test(path) || /(^|\/)strings\.ts$/.test(path);
}

function describeFindings(findings: [string, Finding[]][]): string[] {
  return findings.flatMap(([path, list]) => list.map((f) => `${relative(root, path)}:${f.line} ${JSON.stringify(f.text)}`));
}

describe("the literal-text check", () => {
  it("reports every way a component can draw a literal text, and nothing that is not language", () => {
    const fixture = `
      export function Card({ lang, count }: { lang: string; count: number }) {
        return (
          <div title="Pin" aria-label={lang === "ru" ? "Закрепить" : "Pin"}>
            Drop files here
            <img alt={\`Image \${count}\`} src="/x.png" />
            {count > 1 ? "many" : translate("one")}
            <input placeholder="Type a custom response..." type="text" className="reply" />
            <span aria-label={translate("chat.copy")} data-kind="tool">{count} · {"↵"} —</span>
            Velkari
            {" "}
          </div>
        );
      }`;
    expect(findLiteralTexts(fixture).map((f) => f.text)).toEqual([
      "Pin",
      "Закрепить",
      "Pin",
      "Drop files here",
      "Image",
      "many",
      "Type a custom response...",
    ]);
  });

  it("reports a literal handed to an error, a notice or a dialog title", () => {
    const fixture = `
      setError("Setup failed");
      showError(failure ? "Microphone unavailable" : translate("x"));
      void openDialog({ multiple: true, title: "Attach files" });
      setError(translate("setup.failed"));`;
    expect(findLiteralTexts(fixture, "fixture.ts").map((f) => f.text)).toEqual([
      "Setup failed",
      "Microphone unavailable",
      "Attach files",
    ]);
  });

  it("passes a component that takes every text from the table", () => {
    const fixture = `
      export function Bar({ n }: { n: number }) {
        return <button type="button" aria-label={translate("chat.stop")} title={translateWith("x", { n })}>{countText(n, forms)} ✕</button>;
      }`;
    expect(findLiteralTexts(fixture)).toEqual([]);
  });

  it("finds Russian chosen in place but not inside the table's own registration", () => {
    const fixture = `
      addStrings({ "x.y": { ru: "Текст", en: "Text" } });
      export const label = (lang: string) => (lang === "ru" ? "Минута" : "Minute");`;
    expect(findCyrillicOutsideTable(fixture).map((f) => f.text)).toEqual(["Минута"]);
  });
});

describe("the components' sources", () => {
  it("draw no literal text outside the string table", () => {
    const findings = sources(root, /\.tsx?$/).map(
      (path) => [path, findLiteralTexts(readFileSync(path, "utf8"), path)] as [string, Finding[]],
    );
    expect(describeFindings(findings)).toEqual([]);
  });

  it("keep Russian texts only in the string table", () => {
    const findings = sources(root, /\.tsx?$/)
      .filter((path) => !isTableModule(path))
      .map((path) => {
        const allowed = CYRILLIC_ALLOWED[relative(root, path)] ?? [];
        const found = findCyrillicOutsideTable(readFileSync(path, "utf8"), path).filter((f) => !allowed.includes(f.text));
        return [path, found] as [string, Finding[]];
      });
    expect(describeFindings(findings)).toEqual([]);
  });
});
