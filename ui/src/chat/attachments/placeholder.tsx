// Minimal forms until attachments and voice input land; the signatures are the ones they keep.
import type { ClipboardEvent } from "react";
import type { Attachment } from "../../conversation/types";

/** The chips of the store's pending attachments; draws nothing while there are none. */
export function AttachmentsRow() {
  return null;
}

/** The running recording: the M:SS timer and the stop control. */
export function RecordingRow(_props: { voice: VoiceInput }) {
  return null;
}

/** The microphone button at the end of the composer's input row. */
export function MicButton(_props: { voice: VoiceInput }) {
  return null;
}

/** Shown above everything while files are dragged over the window. */
export function DropOverlay() {
  return null;
}

/** Subscribes to the window's drag-and-drop events while mounted; yields whether files hover. */
export function useDropTarget(): { dragging: boolean } {
  return { dragging: false };
}

export type VoiceInput = {
  recording: boolean;
  seconds: number;
  start: () => void;
  stop: () => void;
};

/** Voice input; dictated text is handed to onText, which appends it to the composer. */
export function useVoiceInput(_onText: (text: string) => void): VoiceInput {
  return { recording: false, seconds: 0, start: () => {}, stop: () => {} };
}

/** The paper-clip's file pick; yields the attachments read, or none when cancelled. */
export async function pickAttachments(): Promise<Attachment[]> {
  return [];
}

/** Attachments carried by a paste (images); the caller lets the text paste go on as usual. */
export async function attachmentsFromPaste(_event: ClipboardEvent): Promise<Attachment[]> {
  return [];
}
