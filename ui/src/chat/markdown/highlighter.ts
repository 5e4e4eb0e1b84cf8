// The syntax highlighter, a module of its own that the page fetches the first time an answer
// holds a finished code block in a language it knows. The grammars turn code into a tree of
// scopes; this module hands that tree on as plain data of texts and class names only, so the
// view builds its own elements from it and nothing of the answer is ever read as markup.
import { createLowlight } from "lowlight";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import dockerfile from "highlight.js/lib/languages/dockerfile";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import lua from "highlight.js/lib/languages/lua";
import makefile from "highlight.js/lib/languages/makefile";
import markdown from "highlight.js/lib/languages/markdown";
import php from "highlight.js/lib/languages/php";
import powershell from "highlight.js/lib/languages/powershell";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import scss from "highlight.js/lib/languages/scss";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import type { HighlightLanguage, HighlightToken } from "./highlight";

const GRAMMARS = {
  bash,
  c,
  cpp,
  csharp,
  css,
  diff,
  dockerfile,
  go,
  ini,
  java,
  javascript,
  json,
  kotlin,
  lua,
  makefile,
  markdown,
  php,
  powershell,
  python,
  ruby,
  rust,
  scss,
  shell,
  sql,
  swift,
  typescript,
  xml,
  yaml,
} satisfies Record<HighlightLanguage, unknown>;

const lowlight = createLowlight(GRAMMARS);

/** A class name the view may set: the grammar's scope words, nothing with other characters. */
const CLASS_NAME = /^[A-Za-z][\w-]{0,40}$/;

type Node = { type: string; value?: unknown; properties?: { className?: unknown }; children?: unknown };

function tokens(nodes: unknown): HighlightToken[] {
  if (!Array.isArray(nodes)) return [];
  const out: HighlightToken[] = [];
  for (const node of nodes as Node[]) {
    if (node.type === "text" && typeof node.value === "string") out.push(node.value);
    else if (node.type === "element") {
      const names = Array.isArray(node.properties?.className) ? node.properties.className : [];
      const className = names.filter((name): name is string => typeof name === "string" && CLASS_NAME.test(name)).join(" ");
      out.push({ className, children: tokens(node.children) });
    }
  }
  return out;
}

/** The code as highlighted tokens, or null when the grammar fails on it. */
export function highlight(code: string, language: HighlightLanguage): HighlightToken[] | null {
  try {
    return tokens(lowlight.highlight(language, code).children);
  } catch {
    return null;
  }
}
