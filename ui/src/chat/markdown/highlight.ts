// Colours for finished code blocks. The grammars are a module of their own, fetched from the
// page's own assets the first time a block in a known language has closed; until then, and for
// any other language, a block is drawn as plain text. Highlighting runs in a task of its own after
// the block was drawn, never inside a frame that draws streamed text, and blocks longer than a
// person reads as code stay plain, because the grammars' cost grows with the text.
import { createElement, useEffect, useState, type ReactNode } from "react";

/** The languages the highlighter carries, by the names that fences write for them. */
const LANGUAGES = {
  bash: ["bash", "sh", "zsh", "console"],
  c: ["c", "h"],
  cpp: ["cpp", "c++", "cc", "cxx", "hpp", "hh", "hxx"],
  csharp: ["csharp", "cs", "c#"],
  css: ["css"],
  diff: ["diff", "patch"],
  dockerfile: ["dockerfile", "docker"],
  go: ["go", "golang"],
  ini: ["ini", "toml"],
  java: ["java"],
  javascript: ["javascript", "js", "jsx", "mjs", "cjs"],
  json: ["json", "jsonc", "json5"],
  kotlin: ["kotlin", "kt", "kts"],
  lua: ["lua"],
  makefile: ["makefile", "make", "mk"],
  markdown: ["markdown", "md"],
  php: ["php"],
  powershell: ["powershell", "ps1", "pwsh"],
  python: ["python", "py", "py3"],
  ruby: ["ruby", "rb"],
  rust: ["rust", "rs"],
  scss: ["scss"],
  shell: ["shell", "shellsession"],
  sql: ["sql"],
  swift: ["swift"],
  typescript: ["typescript", "ts", "tsx", "mts", "cts"],
  xml: ["xml", "html", "xhtml", "svg"],
  yaml: ["yaml", "yml"],
} as const;

export type HighlightLanguage = keyof typeof LANGUAGES;

/** A piece of highlighted code: its text, or a scope with its class names and its pieces. */
export type HighlightToken = string | { className: string; children: HighlightToken[] };

/** Longer blocks stay plain: highlighting them would hold the page's only thread too long. */
export const HIGHLIGHT_LIMIT = 20_000;

const BY_NAME = new Map<string, HighlightLanguage>(
  Object.entries(LANGUAGES).flatMap(([language, names]) => names.map((name) => [name, language as HighlightLanguage])),
);

/** The highlighter's language for a fence's language word, or null when it has none. */
export function highlightLanguage(lang: string): HighlightLanguage | null {
  return BY_NAME.get(lang.toLowerCase()) ?? null;
}

type Highlighter = typeof import("./highlighter");
let loading: Promise<Highlighter> | null = null;

/** Fetches the highlighter once; a failed fetch is tried again by the next block that asks. */
function loadHighlighter(): Promise<Highlighter> {
  loading ??= import("./highlighter").catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

// Answers are drawn anew when they finish and when the list pages, so recent results are kept:
// a block highlighted once does not flash plain again.
const CACHE_SIZE = 64;
const cache = new Map<string, HighlightToken[]>();

function remember(key: string, tokens: HighlightToken[]) {
  cache.delete(key);
  cache.set(key, tokens);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
}

/**
 * The highlighted tokens of a block, or null while it is drawn plain: while it is still being
 * written, in a language the highlighter does not know, over the length limit, until the
 * highlighter has loaded, or when it failed.
 */
export function useHighlight(code: string, lang: string, settled: boolean): HighlightToken[] | null {
  const language = highlightLanguage(lang);
  const wanted = settled && language !== null && code.length <= HIGHLIGHT_LIMIT;
  const key = `${language}\u0000${code}`;
  const cached = wanted ? cache.get(key) : undefined;
  const [done, setDone] = useState<{ key: string; tokens: HighlightToken[] } | null>(null);

  useEffect(() => {
    if (!wanted || cached !== undefined || language === null) return;
    let live = true;
    // A task of its own, so that the frame that drew the block is not held up by its colours.
    const timer = setTimeout(() => {
      loadHighlighter().then(
        (highlighter) => {
          if (!live) return;
          const tokens = highlighter.highlight(code, language);
          if (tokens === null) return;
          remember(key, tokens);
          setDone({ key, tokens });
        },
        () => {},
      );
    }, 0);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [wanted, cached, language, code, key]);

  if (!wanted) return null;
  return cached ?? (done?.key === key ? done.tokens : null);
}

/** The tokens as elements: spans with class names, and text that React writes as text. */
export function renderTokens(tokens: readonly HighlightToken[]): ReactNode[] {
  return tokens.map((token, i) =>
    typeof token === "string"
      ? token
      : createElement("span", { key: i, className: token.className || undefined }, ...renderTokens(token.children)),
  );
}
