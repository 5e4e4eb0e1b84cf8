// The files waiting for the next message, within the limits on their number and total size.
import { admitAttachments, refusalNotice } from "../attachment-rules";
import { failure } from "./common";
import type { ConversationActions, SliceContext } from "./types";

export type AttachmentActions = Pick<ConversationActions, "addAttachments" | "removeAttachment" | "clearAttachments">;

export function createAttachmentsSlice({ set, get }: SliceContext): AttachmentActions {
  return {
    addAttachments: (attachments) => {
      const waiting = get().pendingAttachments;
      const { accepted, refused } = admitAttachments(waiting, attachments);
      const notice = refusalNotice(refused);
      const pendingAttachments = accepted.length > 0 ? [...waiting, ...accepted] : waiting;
      if (notice !== null) set({ pendingAttachments, ...failure(notice, "validation") });
      else set({ pendingAttachments, error: null, errorKind: null });
      return refused;
    },

    removeAttachment: (index) => set((state) => ({ pendingAttachments: state.pendingAttachments.filter((_, i) => i !== index) })),

    clearAttachments: () => set({ pendingAttachments: [] }),
  };
}
