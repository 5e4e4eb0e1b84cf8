import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Select, type SelectOption } from "./select";

afterEach(cleanup);

const OPTIONS: SelectOption[] = [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Beta", disabled: true },
  { value: "c", label: "Gamma" },
  { value: "d", label: "Delta" },
];

/** The control as a screen uses it, keeping what was chosen, with a record of every change. */
function Harness({ changes, start = "a" }: { changes: string[]; start?: string }) {
  const [value, setValue] = useState(start);
  return (
    <>
      <Select
        label="Pick"
        value={value}
        options={OPTIONS}
        onChange={(next) => {
          changes.push(next);
          setValue(next);
        }}
      />
      <p data-testid="outside">outside</p>
    </>
  );
}

const trigger = () => screen.getByRole("combobox", { name: "Pick" });
const press = (key: string) => fireEvent.keyDown(trigger(), { key });

describe("Select", () => {
  it.each([
    // Keys pressed on the closed control, then the value it ends with.
    [["ArrowDown", "ArrowDown", "Enter"], "c", ["c"]],
    // The disabled option is stepped over in both directions.
    [["Enter", "End", "ArrowUp", "ArrowUp", " "], "a", []],
    [["ArrowDown", "End", "Enter"], "d", ["d"]],
    [["ArrowDown", "End", "Home", "Enter"], "a", []],
    // Escape closes without a change.
    [["ArrowDown", "ArrowDown", "Escape"], "a", []],
  ])("keys %j end on %s", (keys, value, changes) => {
    const seen: string[] = [];
    render(<Harness changes={seen} />);
    for (const key of keys) press(key);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(trigger().textContent).toBe(OPTIONS.find((o) => o.value === value)!.label);
    expect(seen).toEqual(changes);
  });

  it("opens on the chosen option, marks it, and picks with the pointer but not a disabled one", () => {
    const seen: string[] = [];
    render(<Harness changes={seen} start="c" />);
    fireEvent.click(trigger());
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["false", "false", "true", "false"]);
    expect(trigger().getAttribute("aria-activedescendant")).toBe(options[2].id);
    fireEvent.click(options[1]);
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.click(options[3]);
    expect(seen).toEqual(["d"]);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("closes without a change when the pointer presses outside", () => {
    const seen: string[] = [];
    render(<Harness changes={seen} />);
    fireEvent.click(trigger());
    fireEvent.mouseDown(screen.getByTestId("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(seen).toEqual([]);
  });
});
