import { afterEach, describe, expect, it, vi } from "vitest";

const initialize = vi.fn();
const render = vi.fn();
let imports = 0;
vi.mock("mermaid", () => {
  imports += 1;
  return { default: { initialize, render } };
});
const loader = await import("./mermaid-loader");

afterEach(() => {
  document.body.replaceChildren();
});

describe("mermaid loader", () => {
  it("loads and initialises the library once for concurrent first uses, with the strict security level", async () => {
    const [a, b] = await Promise.all([loader.loadMermaid(), loader.loadMermaid()]);
    expect(a).toBe(b);
    expect(imports).toBe(1);
    expect(initialize).toHaveBeenCalledTimes(1);
    expect(initialize.mock.calls[0][0]).toMatchObject({
      startOnLoad: false,
      securityLevel: "strict",
      theme: "dark",
      fontSize: 16,
    });
  });

  it("numbers renders from mmd-1 and cleans up only its own leftovers after a failure", async () => {
    // Another diagram's render is in flight and a third is drawn: neither may be touched.
    document.body.innerHTML = '<div id="dmmd-99"></div><div data-mermaid-container><svg id="mmd-98"></svg></div>';
    render.mockImplementation(async (id: string) => {
      const temporary = document.createElement("div");
      temporary.id = `d${id}`;
      document.body.append(temporary);
      const error = document.createElement("svg");
      error.id = id;
      document.body.append(error);
      throw new Error("Parse error");
    });
    await expect(loader.renderMermaid("flowchart LR\n  A -->")).rejects.toThrow("Parse error");
    expect(render.mock.calls[0][0]).toBe("mmd-1");
    expect([...document.body.querySelectorAll("[id]")].map((e) => e.id)).toEqual(["dmmd-99", "mmd-98"]);
    await expect(loader.renderMermaid("flowchart LR\n  A -->")).rejects.toThrow();
    expect(render.mock.calls[1][0]).toBe("mmd-2");
    expect(document.getElementById("dmmd-2")).toBeNull();
    expect(document.getElementById("mmd-2")).toBeNull();
  });

  it("sets the light colours when asked and back, with every security setting passed again", async () => {
    render.mockResolvedValue({ svg: "<svg></svg>" });
    initialize.mockClear();
    await loader.renderMermaid("graph TD\nA-->B", "light");
    await loader.renderMermaid("graph TD\nA-->B", "light");
    await loader.renderMermaid("graph TD\nA-->B", "dark");
    expect(initialize.mock.calls.map((call) => [call[0].theme, call[0].themeVariables.darkMode])).toEqual([
      ["default", false],
      ["dark", true],
    ]);
    for (const [config] of initialize.mock.calls) {
      expect(config).toMatchObject({
        securityLevel: "strict",
        startOnLoad: false,
        dompurifyConfig: loader.MERMAID_CONFIG.dompurifyConfig,
      });
      expect(config.secure).toEqual(expect.arrayContaining(loader.SECURED_KEYS));
    }
    render.mockReset();
  });
});
