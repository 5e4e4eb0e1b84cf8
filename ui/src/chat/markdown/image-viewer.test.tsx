import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ImageOverlay } from "./image-viewer";

afterEach(cleanup);

const open = () => {
  render(<ImageOverlay src="blob:picture" alt="Diagram" onClose={() => {}} />);
  const dialog = screen.getByRole("dialog");
  return { dialog, image: dialog.querySelector<HTMLImageElement>(".image-viewer-image")! };
};

describe("ImageOverlay", () => {
  it("zooms with the wheel and the keys, within the same limits as the buttons", () => {
    const { dialog } = open();
    const zoom = () => dialog.querySelector(".image-viewer-zoom")?.textContent;
    fireEvent.wheel(dialog, { deltaY: -100 });
    expect(zoom()).toBe("125%");
    fireEvent.keyDown(dialog, { key: "+" });
    expect(zoom()).toBe("150%");
    for (let i = 0; i < 10; i++) fireEvent.wheel(dialog, { deltaY: 100 });
    expect(zoom()).toBe("25%");
    fireEvent.keyDown(dialog, { key: "-" });
    expect(zoom()).toBe("25%");
  });

  it("drags a zoomed picture to show its other parts, and centres it again once it fits", () => {
    const { dialog, image } = open();
    // At its fitted size the picture does not move.
    fireEvent.pointerDown(image, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(image, { clientX: 160, clientY: 130, pointerId: 1 });
    fireEvent.pointerUp(image, { pointerId: 1 });
    expect(image.style.transform).toBe("translate(0px, 0px) scale(1)");

    fireEvent.click(screen.getByRole("button", { name: "Увеличить" }));
    fireEvent.pointerDown(image, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(image, { clientX: 160, clientY: 130, pointerId: 1 });
    expect(image.dataset.dragging).toBe("true");
    fireEvent.pointerUp(image, { pointerId: 1 });
    expect(image.style.transform).toBe("translate(60px, 30px) scale(1.25)");
    // A move after the button is released does not drag.
    fireEvent.pointerMove(image, { clientX: 300, clientY: 300, pointerId: 1 });
    expect(image.style.transform).toBe("translate(60px, 30px) scale(1.25)");
    // A click on the picture after a drag leaves the viewer open.
    fireEvent.click(image);
    expect(screen.queryByRole("dialog")).toBe(dialog);

    fireEvent.click(screen.getByRole("button", { name: "Уменьшить" }));
    expect(image.style.transform).toBe("translate(0px, 0px) scale(1)");
  });
});
