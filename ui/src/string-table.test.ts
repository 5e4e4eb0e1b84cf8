import { readFileSync } from "node:fs";
import { relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { root, sources } from "./source-scan";

// Every text of the interface lives in the string table in both languages. This test reads the
// table's entries from the sources with the TypeScript compiler and reports a language that is
// missing or empty, places that differ between the languages, and a key registered twice.

type TableEntry = { key: string; file: string; line: number; texts: Record<string, string | null> };

/**
 * The entries of the string table as the sources write them: the shared table's initializer and
 * every addStrings call. Read from the sources rather than from the running table, so that a
 * screen loaded on first use is checked too.
 */
export function tableEntries(source: string, fileName: string): TableEntry[] {
  const file = ts.createSourceFile(fileName, source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const entries: TableEntry[] = [];
  const read = (table: ts.Expression) => {
    if (!ts.isObjectLiteralExpression(table)) return;
    for (const property of table.properties) {
      if (!ts.isPropertyAssignment(property)) continue;
      const name = property.name;
      const key = ts.isStringLiteral(name) || ts.isIdentifier(name) ? name.text : name.getText();
      const texts: Record<string, string | null> = {};
      if (ts.isObjectLiteralExpression(property.initializer)) {
        for (const text of property.initializer.properties) {
          if (!ts.isPropertyAssignment(text)) continue;
          const value = text.initializer;
          texts[text.name.getText()] = ts.isStringLiteral(value) || ts.isNoSubstitutionTemplateLiteral(value) ? value.text : null;
        }
      }
      entries.push({ key, file: fileName, line: file.getLineAndCharacterOfPosition(property.getStart()).line + 1, texts });
    }
  };
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node) && node.expression.getText() === "addStrings" && node.arguments[0]) read(node.arguments[0]);
    if (ts.isVariableDeclaration(node) && node.name.getText() === "STRINGS" && node.initializer) read(node.initializer);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return entries;
}

/** What is wrong with the table's entries: a language missing or empty, places that differ, a
 *  key registered twice with different texts (the second would be silently dropped). */
export function tableFaults(entries: readonly TableEntry[]): string[] {
  const faults: string[] = [];
  const seen = new Map<string, TableEntry>();
  const places = (text: string) =>
    [...text.matchAll(/\{(\w+)\}/g)]
      .map((m) => m[1])
      .sort()
      .join(",");
  for (const entry of entries) {
    const where = `${entry.file}:${entry.line} ${entry.key}`;
    const langs = Object.keys(entry.texts).sort().join(",");
    if (langs !== "en,ru") faults.push(`${where}: languages ${langs || "none"}`);
    for (const [lang, text] of Object.entries(entry.texts)) {
      if (text === null) faults.push(`${where}: ${lang} is not a literal text`);
      else if (text.trim() === "") faults.push(`${where}: ${lang} is empty`);
    }
    const { ru, en } = entry.texts;
    if (typeof ru === "string" && typeof en === "string" && places(ru) !== places(en)) {
      faults.push(`${where}: places {${places(ru)}} in Russian but {${places(en)}} in English`);
    }
    const earlier = seen.get(entry.key);
    if (earlier && (earlier.texts.ru !== entry.texts.ru || earlier.texts.en !== entry.texts.en)) {
      faults.push(`${where}: also registered with other texts at ${earlier.file}:${earlier.line}`);
    }
    if (!earlier) seen.set(entry.key, entry);
  }
  return faults;
}

describe("the string table", () => {
  it("finds a missing language, an empty text, differing places and a key registered twice", () => {
    const fixture = `
      export const STRINGS = { "a.ok": { ru: "Да", en: "Yes" }, "a.noEnglish": { ru: "Нет" } };
      addStrings({
        "b.empty": { ru: "  ", en: "Empty" },
        "b.places": { ru: "Файл {name}", en: "File {path}" },
        "a.ok": { ru: "Конечно", en: "Sure" },
      });`;
    expect(tableFaults(tableEntries(fixture, "fixture.ts"))).toEqual([
      "fixture.ts:2 a.noEnglish: languages ru",
      "fixture.ts:4 b.empty: ru is empty",
      "fixture.ts:5 b.places: places {name} in Russian but {path} in English",
      "fixture.ts:6 a.ok: also registered with other texts at fixture.ts:2",
    ]);
  });

  it("holds every text in both languages, with the same places, each key once", () => {
    const entries = sources(root, /\.tsx?$/).flatMap((path) => tableEntries(readFileSync(path, "utf8"), relative(root, path)));
    expect(entries.length).toBeGreaterThan(0);
    expect(tableFaults(entries)).toEqual([]);
  });
});
