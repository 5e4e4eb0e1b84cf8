// Texts of the chat screen that the shared table does not hold. They are registered when the
// screen's module loads; the shared table keeps its own text for a key it already has.
import { addStrings } from "../../shared/i18n/i18n";

addStrings({
  "chat.agentStarting": { ru: "Запускаем агента на этом компьютере…", en: "Starting the agent on this computer…" },
  "chat.computerUnavailable": {
    ru: "Компьютер недоступен. Сообщения можно будет отправить, когда он снова будет в сети.",
    en: "The computer is not available. Messages can be sent once it is online again.",
  },
  "chat.computerGoneTitle": { ru: "Компьютер недоступен", en: "Computer not available" },
  "chat.computerGoneText": {
    ru: "Компьютер, на котором идёт этот разговор, недоступен. Сообщение вернулось в поле ввода — отправьте его, когда компьютер снова будет в сети.",
    en: "The computer this conversation runs on is not available. Your message is back in the composer; send it once the computer is online again.",
  },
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
  "chat.connectNotSent": {
    ru: "Что-то пошло не так. Сообщение не отправлено — оно осталось здесь, отправьте его снова, когда связь вернётся.",
    en: "Something went wrong. Your message was not sent — it stays here; send it again when the connection is back.",
  },
  "chat.connectUnsaved": {
    ru: "Что-то пошло не так. Всё написанное осталось здесь и сохранится, когда сервис снова будет доступен.",
    en: "Something went wrong. Everything written stays here and will be saved when the service can be reached again.",
  },
  "chat.notSaved": { ru: "ещё не сохранено", en: "not saved yet" },
  "chat.notSavedHint": {
    ru: "Разговор сохранится, когда сервис снова будет доступен.",
    en: "The conversation will be saved when the service can be reached again.",
  },
  "chat.errorTitle": { ru: "Ошибка", en: "Something went wrong" },
  "chat.codeHint": { ru: "Переключитесь на машину для режима Code", en: "Switch to a machine for Code mode" },
  "chat.codeOnly": { ru: "работает в режиме Code.", en: "works in Code mode." },
  "chat.exported": { ru: "Чат скопирован в буфер обмена как Markdown.", en: "Chat copied to the clipboard as Markdown." },
  "chat.exportFailed": { ru: "Не удалось скопировать чат в буфер обмена.", en: "Couldn't copy the chat to the clipboard." },
  "chat.exportSaved": { ru: "Чат сохранён:", en: "Chat saved:" },
  "chat.exportSaveFailed": { ru: "Не удалось сохранить чат:", en: "Couldn't save the chat:" },
  "chat.exportNoDialog": {
    ru: "Здесь нет окна сохранения, поэтому чат скопирован в буфер обмена как Markdown.",
    en: "There is no save dialog here, so the chat was copied to the clipboard as Markdown.",
  },
  "chat.saveTitle": { ru: "Сохранить чат", en: "Save chat" },
  "chat.actions": { ru: "Действия с чатом", en: "Chat actions" },
  "chat.saveToFile": { ru: "Сохранить в файл…", en: "Save to file…" },
  "chat.copyMarkdown": { ru: "Копировать как Markdown", en: "Copy as Markdown" },
  "chat.exportEmpty": { ru: "В чате пока нечего экспортировать.", en: "There is nothing to export yet." },
  "chat.draftFilesAgain": {
    ru: "Черновик восстановлен. Прикрепите файлы снова:",
    en: "Draft restored. Attach these files again:",
  },
  "chat.tooFewToCompact": { ru: "Слишком мало сообщений для сжатия.", en: "Too few messages to compact." },
});
