// The composer's attachment chips, the recording row, the microphone button and the drop overlay.
import { FileText, Mic, MicOff, Paperclip, X } from "lucide-react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { Attachment } from "../../conversation/types";
import { ImageViewer } from "../messages";
import type { VoiceInput } from "./use-voice-input";
import { translate, translateWith } from "../../shared/i18n/i18n";
import { formatRecordingTime } from "./voice";
import "./strings";
import "./attachments.css";

function imageSource(attachment: Attachment): string | null {
  if (attachment.type !== "image" || !attachment.base64) return null;
  // Only a raster type goes into a data address; anything else would not be an image here.
  const type = /^image\/(png|gif|webp|jpeg|bmp)$/.test(attachment.mimeType) ? attachment.mimeType : "image/png";
  return `data:${type};base64,${attachment.base64}`;
}

function Chip({ attachment, index }: { attachment: Attachment; index: number }) {
  const remove = () => useConversationStore.getState().removeAttachment(index);
  const source = imageSource(attachment);
  const removeLabel = translateWith("attachments.remove", { name: attachment.name });
  if (source) {
    return (
      <div className="attachment-thumb" data-type="image" title={attachment.name}>
        <ImageViewer src={source} alt={attachment.name} className="attachment-thumb-image" />
        <button type="button" className="attachment-thumb-remove" aria-label={removeLabel} onClick={remove}>
          <X size={10} aria-hidden="true" />
        </button>
      </div>
    );
  }
  return (
    <div className="attachment-chip" data-type={attachment.type} title={attachment.name}>
      {/* Drawn as icons rather than emoji: a system without a colour emoji font shows empty boxes. */}
      {attachment.type === "text" ? (
        <FileText size={12} className="attachment-chip-icon" aria-hidden="true" />
      ) : (
        <Paperclip size={12} className="attachment-chip-icon" aria-hidden="true" />
      )}
      <span className="attachment-chip-name">{attachment.name}</span>
      <button type="button" className="attachment-chip-remove" aria-label={removeLabel} onClick={remove}>
        <X size={12} aria-hidden="true" />
      </button>
    </div>
  );
}

/** The chips of the store's pending attachments; draws nothing while there are none. */
export function AttachmentsRow() {
  const attachments = useConversationStore((s) => s.pendingAttachments);
  if (attachments.length === 0) return null;
  return (
    <div className="attachments-row" data-part="attachments">
      {attachments.map((attachment, index) => (
        // Two files may share a name; the position is what removal goes by anyway.
        <Chip key={`${index}:${attachment.name}`} attachment={attachment} index={index} />
      ))}
    </div>
  );
}

/** The running recording: the M:SS timer and the stop control. */
export function RecordingRow({ voice }: { voice: VoiceInput }) {
  if (!voice.recording) return null;
  return (
    <div className="recording-row" data-part="recording" role="status">
      <span className="recording-dot" aria-hidden="true" />
      <span className="recording-time">{formatRecordingTime(voice.seconds)}</span>
    </div>
  );
}

/** The microphone button at the end of the composer's input row. */
export function MicButton({ voice }: { voice: VoiceInput }) {
  const label = translate(voice.recording ? "attachments.stopRecording" : "attachments.voiceInput");
  return (
    <button
      type="button"
      className={`mic-button${voice.recording ? " mic-button-recording" : ""}`}
      aria-label={label}
      title={label}
      aria-pressed={voice.recording}
      onClick={() => (voice.recording ? voice.stop() : voice.start())}
    >
      {voice.recording ? <MicOff size={14} aria-hidden="true" /> : <Mic size={16} aria-hidden="true" />}
    </button>
  );
}

/** Shown above everything while files are dragged over the window. */
export function DropOverlay() {
  return (
    <div className="drop-overlay" data-part="drop-overlay" aria-hidden="true">
      <span className="drop-overlay-text">{translate("attachments.dropHere")}</span>
    </div>
  );
}
