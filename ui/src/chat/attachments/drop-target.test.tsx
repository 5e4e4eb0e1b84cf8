import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import { FakeHost } from "../../shared/testing/fake-host";
import { useDropTarget } from "./drop-target";

const initial = useConversationStore.getState();
beforeEach(() => useConversationStore.setState(initial, true));
afterEach(cleanup);

const send = (type: string, paths: string[] = []) =>
  act(async () => {
    window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type, paths } }));
    await new Promise((resolve) => setTimeout(resolve, 10));
  });

it("hands a drop to the store in one batch, without paths or sizes, and stops listening when unmounted", async () => {
  const host = new FakeHost({
    read_file_as_text: ({ path }) => ({ base64: null, text: `text of ${path}`, size: 10 }),
    read_file_as_base64: () => ({ base64: "AQID", text: null, size: 3 }),
  }).install();
  const { result, unmount } = renderHook(() => useDropTarget());
  await send("enter");
  expect(result.current.dragging).toBe(true);
  await send("drop", ["/w/a.md", "/w/b.gif", "/w/c.exe"]);
  expect(result.current.dragging).toBe(false);
  expect(useConversationStore.getState().pendingAttachments).toEqual([
    { name: "a.md", type: "text", mimeType: "text/plain", textContent: "text of /w/a.md" },
    { name: "b.gif", type: "image", mimeType: "image/gif", base64: "AQID" },
    { name: "c.exe", type: "other", mimeType: "application/octet-stream", base64: "AQID" },
  ]);
  unmount();
  // Past the repeat window, so that only a missing subscription can keep the drop out.
  await new Promise((resolve) => setTimeout(resolve, 510));
  const calls = host.calls.length;
  await send("drop", ["/w/late.md"]);
  expect(host.calls.length).toBe(calls);
});
