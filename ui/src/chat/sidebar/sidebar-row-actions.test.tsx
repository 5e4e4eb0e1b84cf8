// Pinning and deleting a session from its row, and what the list shows when the service refuses.
import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import { Sidebar } from "./sidebar";
import { answer, installSidebar, rowLabels, session } from "./sidebar-harness";

installSidebar();

describe("Sidebar", () => {
  it("pins from the star without opening the session", async () => {
    const open = vi.fn(async () => true);
    useConversationStore.setState({ currentDbSessionId: "b", openStoredSession: open } as never);
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a", { updated_at: "2026-02-01T00:00:00Z" }), session("b")] });
    const row = document.querySelector('[data-session-id="b"]') as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Закрепить" }));
    await answer("/sessions/b/pin", { session: {} }, "PATCH");
    expect(rowLabels()).toEqual(["Chat b", "Chat a"]);
    expect(open).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('[data-session-id="a"]')!);
    expect(open).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }), "tok");
  });

  it.each([
    ["the open session empties the conversation", "open", true],
    ["another session leaves it", "other", false],
  ])("deleting %s", async (_name, id, resets) => {
    const reset = vi.fn();
    useConversationStore.setState({ currentDbSessionId: "open", reset } as never);
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("open"), session("other")] });
    fireEvent.click(
      within(document.querySelector(`[data-session-id="${id}"]`) as HTMLElement).getByRole("button", { name: /Delete|Удалить/ }),
    );
    const dialog = screen.getByRole("alertdialog");
    fireEvent.click(within(dialog).getAllByRole("button")[1]);
    await answer(`/sessions/${id}`, { ok: true }, "DELETE");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.querySelector(`[data-session-id="${id}"]`)).toBeNull();
    expect(reset).toHaveBeenCalledTimes(resets ? 1 : 0);
  });

  it("keeps the session when the deletion fails", async () => {
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a")] });
    fireEvent.click(
      within(document.querySelector('[data-session-id="a"]') as HTMLElement).getByRole("button", { name: /Delete|Удалить/ }),
    );
    fireEvent.click(within(screen.getByRole("alertdialog")).getAllByRole("button")[1]);
    await answer("/sessions/a", { error: "boom" }, "DELETE", 500);
    expect(rowLabels()).toEqual(["Chat a"]);
    expect(screen.getByRole("alert").textContent).toBe("Не удалось удалить чат.");
  });

  it("says so when a pin fails, and forgets the notice once a pin goes through", async () => {
    render(<Sidebar />);
    await answer("/sessions", { sessions: [session("a"), session("b")] });
    const star = (id: string) =>
      within(document.querySelector(`[data-session-id="${id}"]`) as HTMLElement).getByRole("button", { name: "Закрепить" });
    fireEvent.click(star("b"));
    await answer("/sessions/b/pin", { error: "boom" }, "PATCH", 500);
    expect(screen.getByRole("alert").textContent).toBe("Не удалось закрепить чат.");
    expect(rowLabels()).toEqual(["Chat a", "Chat b"]);
    fireEvent.click(star("b"));
    await answer("/sessions/b/pin", { session: {} }, "PATCH");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rowLabels()).toEqual(["Chat b", "Chat a"]);
  });
});
