// Attachments and voice input of the composer: the chips row, the recording row, the buttons,
// the drop overlay and the hooks that feed them. The chat screen and the composer import them
// only through this file.
export { AttachmentsRow, RecordingRow, MicButton, DropOverlay } from "./attachments-view";
export { useDropTarget } from "./drop-target";
export { useVoiceInput } from "./use-voice-input";
export type { VoiceInput } from "./use-voice-input";
export { pickAttachments } from "./host-files";
export { takePaste } from "./paste";
export { classifyAttachment } from "./classify";
