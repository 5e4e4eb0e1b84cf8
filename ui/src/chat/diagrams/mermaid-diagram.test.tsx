import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The library itself needs a real layout engine; here its answers are scripted, so that the
// phases, the waiting times and the re-render rules can be checked exactly.
const renderMermaid = vi.fn<(code: string) => Promise<DocumentFragment>>();
class DiagramRefused extends Error {}
vi.mock("./mermaid-loader", () => ({ renderMermaid: (code: string) => renderMermaid(code), DiagramRefused }));
const { MermaidDiagram } = await import("./mermaid-diagram");
const { useLanguageStore } = await import("../../shared/i18n/i18n");
const { themeController } = await import("../../shared/preferences/theme");

function svgFragment(): DocumentFragment {
  const fragment = document.createDocumentFragment();
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("width", "512");
  fragment.append(svg);
  return fragment;
}

const FLOW = "flowchart LR\n  A --> B";

beforeEach(() => {
  vi.useFakeTimers();
  renderMermaid.mockReset();
  renderMermaid.mockImplementation(async () => svgFragment());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("MermaidDiagram", () => {
  it("stays on building for fewer than ten characters", async () => {
    render(<MermaidDiagram code="  graph   " />);
    await advance(2000);
    expect(screen.getByRole("status").textContent).toBe("Диаграмма строится...");
    expect(renderMermaid).not.toHaveBeenCalled();
  });

  it("renders a settled text 300 ms after its last change, trimmed, and styles the SVG", async () => {
    const { container } = render(<MermaidDiagram code={`\n${FLOW}\n`} />);
    await advance(299);
    expect(renderMermaid).not.toHaveBeenCalled();
    await advance(1);
    expect(renderMermaid).toHaveBeenCalledWith(FLOW);
    const svg = container.querySelector("[data-mermaid-container] svg") as SVGSVGElement;
    expect(svg.getAttribute("width")).toBeNull();
    expect(svg.style.minHeight).toBe("300px");
    expect(svg.style.background).toBe("#1a1a1a");
  });

  it("lays the drawing on the light page's own paper in the light theme, and on the dark one again after", async () => {
    const paper = () => (document.querySelector("[data-mermaid-container] svg") as SVGSVGElement | null)?.style.background;
    try {
      act(() => themeController().setChoice("light"));
      render(<MermaidDiagram code={FLOW} />);
      await advance(300);
      expect(paper()).toBe("#faf9f7");
      act(() => themeController().setChoice("dark"));
      await advance(300);
      expect(renderMermaid).toHaveBeenCalledTimes(2);
      expect(paper()).toBe("#1a1a1a");
    } finally {
      themeController().setChoice("dark");
    }
  });

  it("waits for a second of rest while streaming, and does not render the same text twice", async () => {
    const { rerender } = render(<MermaidDiagram code={`${FLOW}\n  B`} isStreaming />);
    for (const more of [" --> C", " --> C\n  C", " --> C\n  C --> D"]) {
      await advance(600);
      rerender(<MermaidDiagram code={`${FLOW}\n  B${more}`} isStreaming />);
    }
    expect(renderMermaid).not.toHaveBeenCalled();
    await advance(1000);
    expect(renderMermaid.mock.calls).toEqual([[`${FLOW}\n  B --> C\n  C --> D`]]);
    // The answer ends with the same text: nothing to render again.
    rerender(<MermaidDiagram code={`${FLOW}\n  B --> C\n  C --> D`} />);
    await advance(1000);
    expect(renderMermaid).toHaveBeenCalledTimes(1);
  });

  it("keeps building after a failure while streaming and shows the source after a failure once finished", async () => {
    renderMermaid.mockRejectedValue(new Error("Parse error"));
    const { rerender, container } = render(<MermaidDiagram code={`${FLOW} -->`} isStreaming />);
    await advance(1000);
    expect(screen.getByRole("status").textContent).toBe("Диаграмма строится...");
    // The same text is tried again when the answer ends, since the failure was forgotten.
    rerender(<MermaidDiagram code={`${FLOW} -->`} />);
    await advance(300);
    expect(renderMermaid).toHaveBeenCalledTimes(2);
    expect(container.querySelector(".diagram-failed-note")?.textContent).toBe("Диаграмма (не удалось нарисовать)");
    expect(container.querySelector(".diagram-failed-code")?.textContent).toBe(`${FLOW} -->`);
  });

  it("says why a diagram that would load from the network is not drawn, and shows its source", async () => {
    renderMermaid.mockRejectedValue(new DiagramRefused());
    const code = `${FLOW}\n  classDef x fill:url(https://t.example/a)`;
    const { container } = render(<MermaidDiagram code={code} />);
    await advance(300);
    expect(container.querySelector(".diagram-failed-note")?.textContent).toBe(
      "Диаграмма не нарисована: она загружала бы данные из сети",
    );
    expect(container.querySelector(".diagram-failed-code")?.textContent).toBe(code);
    expect(container.querySelector("svg")).toBeNull();
  });

  it("shows rendering while the library works and drops a result that a newer render overtook", async () => {
    let finishFirst: (f: DocumentFragment) => void = () => {};
    renderMermaid.mockImplementationOnce(() => new Promise((resolve) => (finishFirst = resolve)));
    const { rerender, container } = render(<MermaidDiagram code={FLOW} />);
    await advance(300);
    expect(screen.getByRole("status").textContent).toBe("Диаграмма рисуется...");
    rerender(<MermaidDiagram code={`${FLOW}\n  B --> C`} />);
    await advance(300);
    const late = svgFragment();
    (late.firstChild as Element).setAttribute("data-late", "");
    await act(async () => finishFirst(late));
    expect(container.querySelector("[data-late]")).toBeNull();
    expect(container.querySelectorAll("[data-mermaid-container] svg")).toHaveLength(1);
  });

  describe("a drawing wider than its box", () => {
    // jsdom lays nothing out, so the box is given the width a real column would have.
    const boxWidth = (width: number) =>
      vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
        return this.hasAttribute("data-mermaid-container") ? width : 0;
      });

    beforeEach(() => useLanguageStore.setState({ lang: "en" }));
    afterEach(() => {
      vi.restoreAllMocks();
      useLanguageStore.setState({ lang: "ru" });
    });

    it("fits the box at first, and switches to its actual size and back", async () => {
      boxWidth(700);
      renderMermaid.mockImplementation(async () => {
        const fragment = svgFragment();
        fragment.querySelector("svg")!.setAttribute("width", "2000");
        return fragment;
      });
      const { container } = render(<MermaidDiagram code={FLOW} />);
      await advance(300);
      const box = container.querySelector<HTMLElement>("[data-mermaid-container]")!;
      const svg = box.querySelector("svg")!;
      expect(svg.style.width).toBe("100%");
      fireEvent.click(screen.getByRole("button", { name: "Actual size" }));
      // jsdom drops a width written with max(); the real window's width is checked in the desktop
      // journey, so here the switch's state is what is read.
      expect(box.dataset.fit).toBe("false");
      expect(screen.getByRole("button", { name: "Fit to width" }).getAttribute("aria-pressed")).toBe("false");
      fireEvent.click(screen.getByRole("button", { name: "Fit to width" }));
      expect(box.dataset.fit).toBe("true");
      expect(svg.style.width).toBe("100%");
    });

    it("offers no size switch for a drawing that fits", async () => {
      boxWidth(700);
      render(<MermaidDiagram code={FLOW} />);
      await advance(300);
      expect(screen.queryByRole("button", { name: "Actual size" })).toBeNull();
      expect(screen.getByRole("button", { name: "Open with zoom" })).toBeTruthy();
    });

    it("opens the drawing in the image viewer as a picture of its own, and lets the address go on close", async () => {
      const created: Blob[] = [];
      const revoke = vi.fn();
      vi.stubGlobal(
        "URL",
        Object.assign(URL, { createObjectURL: (blob: Blob) => (created.push(blob), "blob:diagram"), revokeObjectURL: revoke }),
      );
      renderMermaid.mockImplementation(async () => {
        const fragment = svgFragment();
        const svg = fragment.querySelector("svg")!;
        svg.setAttribute("viewBox", "0 0 512 128");
        svg.append(document.createElementNS("http://www.w3.org/2000/svg", "rect"));
        return fragment;
      });
      render(<MermaidDiagram code={FLOW} />);
      await advance(300);
      fireEvent.click(screen.getByRole("button", { name: "Open with zoom" }));
      const dialog = screen.getByRole("dialog");
      expect(dialog.querySelector("img")?.getAttribute("src")).toBe("blob:diagram");
      expect(created[0].type).toBe("image/svg+xml");
      const picture = await created[0].text();
      // Drawn at the size the library gave, without the page's sizing styles.
      expect(picture).toMatch(/^<svg[^>]* width="512"/);
      expect(picture).toMatch(/height="128"/);
      expect(picture).not.toMatch(/min-height/);
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(revoke).toHaveBeenCalledWith("blob:diagram");
      vi.unstubAllGlobals();
    });
  });
});
