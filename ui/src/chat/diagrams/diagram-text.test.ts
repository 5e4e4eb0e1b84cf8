import { afterEach, describe, expect, it } from "vitest";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { parseArchitecture } from "./arch-model";
import { archText } from "./arch-text";
import { diagramName } from "./mermaid-diagram";

afterEach(() => useLanguageStore.getState().setLang("ru"));

describe("the architecture diagram in words", () => {
  it("lists every drawn box with its group and every arrow between drawn boxes, in document order", () => {
    const doc = parseArchitecture(
      JSON.stringify({
        groups: [
          { id: "edge", label: "Edge" },
          { id: "blank", label: "" },
        ],
        nodes: [
          { id: "ui", label: "Web UI", sub: "React", group: "edge" },
          { id: "api", label: "API" },
          { id: "db", label: "Database", group: "blank" },
          { id: "cache" },
        ],
        edges: [
          { from: "ui", to: "api", label: "HTTPS" },
          { from: "api", to: "db" },
          // An arrow to a box the document never defines is not drawn, so it is not told either.
          { from: "api", to: "ghost" },
        ],
      }),
    )!;
    expect(archText(doc)).toEqual({
      boxes: ["Web UI — React — [Edge]", "API", "Database", "cache"],
      arrows: ["Web UI → API: HTTPS", "API → Database"],
    });
  });
});

describe("diagramName", () => {
  it.each([
    ["the kind from the first word", "flowchart LR\n  A --> B", "ru", "Диаграмма: flowchart"],
    ["an accessibility title first", "sequenceDiagram\n  accTitle: Sign-in flow\n  A->>B: hi", "en", "Diagram: Sign-in flow"],
    ["a front-matter title", "---\ntitle: Deploy steps\n---\nflowchart TD\n  A-->B", "ru", "Диаграмма: Deploy steps"],
    ["comments skipped", '%% drawn by the model\npie\n  "a": 1', "en", "Diagram: pie"],
    ["nothing to go on", "", "ru", "Диаграмма"],
  ] as const)("%s", (_name, source, lang, name) => {
    useLanguageStore.getState().setLang(lang);
    expect(diagramName(source)).toBe(name);
  });
});
