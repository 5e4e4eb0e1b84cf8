// Texts of the chat screen that the shared table does not hold. They are registered when the
// screen's module loads; the shared table keeps its own text for a key it already has.
import { addStrings } from "../../shell/i18n";

addStrings({
  "chat.loadEarlier": { ru: "Загрузить ранние сообщения", en: "Load earlier messages" },
  "chat.jumpToLatest": { ru: "К последним", en: "Jump to latest" },
  "chat.limitTitle": { ru: "Лимит исчерпан", en: "Limit reached" },
  "chat.limitText": {
    ru: "Вы исчерпали лимит. Он обновится автоматически — попробуйте позже.",
    en: "You've reached the usage limit. It will reset automatically — try again later.",
  },
  "chat.connectTitle": { ru: "Не удалось подключиться", en: "Couldn't connect" },
  "chat.connectText": {
    ru: "Что-то пошло не так. Сообщение сохранено — попробуйте позже.",
    en: "Something went wrong. Your message is saved — try again later.",
  },
  "chat.errorTitle": { ru: "Ошибка", en: "Something went wrong" },
  "chat.codeHint": { ru: "Переключитесь на машину для режима Code", en: "Switch to a machine for Code mode" },
  "chat.codeOnly": { ru: "работает в режиме Code.", en: "works in Code mode." },
  "chat.exported": { ru: "Чат скопирован в буфер обмена как Markdown.", en: "Chat copied to the clipboard as Markdown." },
  "chat.exportFailed": { ru: "Не удалось скопировать чат в буфер обмена.", en: "Couldn't copy the chat to the clipboard." },
  "chat.exportEmpty": { ru: "В чате пока нечего экспортировать.", en: "There is nothing to export yet." },
  "chat.tooFewToCompact": { ru: "Слишком мало сообщений для сжатия.", en: "Too few messages to compact." },
});
