import { cleanup, fireEvent, render, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ConfirmDialog } from "./confirm-dialog";

afterEach(cleanup);

function open() {
  const opener = document.createElement("button");
  opener.textContent = "Delete";
  document.body.append(opener);
  opener.focus();
  const view = render(
    <ConfirmDialog
      title="Delete this chat?"
      description="For ever."
      confirmLabel="Delete"
      onCancel={() => {}}
      onConfirm={() => {}}
    />,
  );
  const [cancel, confirm] = within(view.getByRole("alertdialog")).getAllByRole("button");
  return { opener, view, cancel, confirm };
}

describe("a modal dialog's focus", () => {
  it("goes round the dialog's own buttons with Tab and Shift+Tab, and comes in from outside", () => {
    const { opener, cancel, confirm } = open();
    expect(document.activeElement).toBe(cancel);
    const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
    confirm.focus();
    tab();
    expect(document.activeElement).toBe(cancel);
    tab(true);
    expect(document.activeElement).toBe(confirm);
    // A focus that slipped behind the dialog is brought back in on the next Tab.
    opener.focus();
    tab();
    expect(document.activeElement).toBe(cancel);
    opener.remove();
  });

  it("returns to where it came from when the dialog closes, and stays put when that place is gone", () => {
    const first = open();
    first.view.unmount();
    expect(document.activeElement).toBe(first.opener);
    first.opener.remove();

    const second = open();
    second.opener.remove();
    second.view.unmount();
    expect(document.activeElement).toBe(document.body);
  });
});
