import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { tableNaturalWidth } from "./markdown-table";
import { WideBlock, wideSpan } from "./wide-block";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("wideSpan", () => {
  // column, natural, room on the left, room on the right -> width, shift to the left
  it.each([
    ["content that fits the column keeps the column", 720, 500, 400, 400, 720, 0],
    ["unknown content keeps the column", 720, Number.NaN, 400, 400, 720, 0],
    ["grows evenly to both sides", 720, 1000, 400, 400, 1000, 140],
    ["stops at the room on both sides", 720, 3000, 400, 300, 1420, 400],
    ["takes the rest from the left when the right runs out", 720, 1000, 400, 40, 1000, 240],
    ["takes the rest from the right when the left runs out", 720, 1000, 20, 400, 1000, 20],
    ["a view narrower than the column does not shrink it", 720, 1000, -30, -30, 720, 0],
  ])("%s", (_name, column, natural, left, right, width, shift) => {
    expect(wideSpan(column, natural, left, right)).toEqual({ width, shift });
  });
});

describe("WideBlock", () => {
  // jsdom lays nothing out: the view is 1600 px wide from 0, the column 720 px from 440.
  function layout() {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.dataset.part === "message-column") return new DOMRect(0, 0, 1600, 800);
      if (this.classList.contains("wide-block")) return new DOMRect(440, 100, 720, 300);
      return new DOMRect(0, 0, 0, 0);
    });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.part === "message-column" ? 1590 : 0;
    });
  }

  it.each([
    // Grows 140 px to each side.
    ["a drawing of 1000 px", 1000, "1000px", "-140px"],
    // Room: 440 - 24 on the left, 1590 - 24 - 1160 on the right.
    ["a drawing wider than the view", 5000, "1542px", "-416px"],
    ["a drawing that fits", 600, "", ""],
    ["a drawing not measured yet", null, "", ""],
  ])("draws %s within the view, the column left as it is", (_name, natural, width, margin) => {
    layout();
    const { container } = render(
      <div data-part="message-column">
        <WideBlock natural={natural}>
          <p>drawing</p>
        </WideBlock>
      </div>,
    );
    const inner = container.querySelector<HTMLElement>(".wide-block-inner")!;
    expect(inner.style.width).toBe(width);
    expect(inner.style.marginLeft).toBe(margin);
  });
});

describe("tableNaturalWidth", () => {
  it("asks for room by the longest cell of each column, within bounds", () => {
    // Two short columns at the lower bound, one long one at the upper bound, and the border.
    expect(tableNaturalWidth(["a", "b", "c"], [["1", "2", "x".repeat(200)]])).toBe(64 + 64 + 320 + 2);
    // A body cell longer than its header counts; a missing cell counts as empty.
    expect(tableNaturalWidth(["Name", "Value"], [["a much longer name", ""], ["x"]])).toBe(Math.ceil(18 * 7.3 + 24 + 64) + 2);
  });
});
