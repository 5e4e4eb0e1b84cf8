// Attachments and voice input of the composer: the chips row, the recording row, the buttons,
// the drop overlay and the hooks that feed them. The chat screen and the composer import them
// only through this file.
export {
  AttachmentsRow,
  RecordingRow,
  MicButton,
  DropOverlay,
  useDropTarget,
  useVoiceInput,
  pickAttachments,
  attachmentsFromPaste,
} from "./placeholder";
export type { VoiceInput } from "./placeholder";
