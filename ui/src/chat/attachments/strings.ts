// Texts of the attachment and dictation views in both languages.
import { addStrings } from "../../shared/i18n/i18n";

addStrings({
  "attachments.dialogTitle": { ru: "Прикрепить файлы", en: "Attach files" },
  "attachments.remove": { ru: "Убрать {name}", en: "Remove {name}" },
  "attachments.voiceInput": { ru: "Голосовой ввод", en: "Voice input" },
  "attachments.stopRecording": { ru: "Остановить запись", en: "Stop recording" },
  "attachments.dropHere": { ru: "Перетащите файлы сюда", en: "Drop files here" },
  "attachments.microphoneUnavailable": { ru: "Микрофон недоступен", en: "Microphone unavailable" },
});
