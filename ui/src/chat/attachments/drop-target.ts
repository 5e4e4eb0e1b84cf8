// Files dragged onto the window. The host reports the drag as "enter", "leave" and "drop" events
// with the dropped paths; this hook shows the overlay while files hover and turns a drop into
// attachments, read through the host in the order the paths came.
import { useEffect, useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { onDragDrop, type DragDropEvent } from "../../shared/host/host";
import { hostReader, takeBatch } from "./host-files";
import { readAttachments } from "./read-files";

/** A drop sooner than this after the last one taken is the same gesture reported twice. */
export const DROP_DEBOUNCE_MS = 500;

/** Decides which drops are taken: none within DROP_DEBOUNCE_MS of the last one taken. */
export function createDropGate(now: () => number = Date.now) {
  let last: number | null = null;
  return (): boolean => {
    const time = now();
    if (last !== null && time - last < DROP_DEBOUNCE_MS) return false;
    last = time;
    return true;
  };
}

function droppedPaths(event: DragDropEvent | null | undefined): string[] {
  const paths = event?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

/** Reads the dropped files and hands them to the store in one batch. */
export async function takeDrop(paths: string[]): Promise<void> {
  if (paths.length === 0) return;
  const store = useConversationStore.getState();
  takeBatch(await readAttachments(paths, "dropped", store.pendingAttachments, hostReader));
}

/** Subscribes to the window's drag-and-drop events while mounted; yields whether files hover. */
export function useDropTarget(): { dragging: boolean } {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    const accept = createDropGate();
    const unsubscribe = onDragDrop((event) => {
      if (event?.type === "enter") setDragging(true);
      else if (event?.type === "leave") setDragging(false);
      else if (event?.type === "drop") {
        setDragging(false);
        if (accept()) void takeDrop(droppedPaths(event));
      }
    });
    return unsubscribe;
  }, []);
  return { dragging };
}
