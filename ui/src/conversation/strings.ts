// Texts of the status bar and its context panel in both languages, and the counted nouns they use.
import { addStrings, type CountForms } from "../shared/i18n/i18n";

addStrings({
  // Russian counts of two to four take a form of their own ("2 устройства").
  "status.devicesFew": { ru: "устройства", en: "devices" },
  "status.reconnecting": { ru: "переподключение…", en: "reconnecting…" },
  "status.attempt": { ru: "попытка", en: "attempt" },
  "status.retryNow": { ru: "Повторить сейчас", en: "Retry now" },
  "status.computerUnavailable": { ru: "Компьютер недоступен", en: "Computer not available" },
  "status.connecting": { ru: "подключение…", en: "connecting" },
  "status.disconnected": { ru: "нет связи", en: "disconnected" },
  "status.quota": { ru: "квота {percent}%", en: "quota {percent}%" },
  "status.context": { ru: "{percent}% контекста", en: "{percent}% context" },
  "status.contextTitle": { ru: "Контекст", en: "Context" },
  "status.contextHeading": { ru: "Контекст: ~{tokens} ({messages})", en: "Context: ~{tokens} ({messages})" },
  "status.thousands": { ru: "{count} тыс.", en: "{count}K" },
  "status.thousandTokens": { ru: "{count} тыс. токенов", en: "{count}K tokens" },
  "status.assistantText": { ru: "Текст ассистента", en: "Assistant text" },
  "status.thinking": { ru: "Размышления", en: "Thinking" },
  "status.toolResults": { ru: "Результаты инструментов", en: "Tool results" },
  "status.toolInputs": { ru: "Входные данные инструментов", en: "Tool inputs" },
  "status.userMessages": { ru: "Сообщения пользователя", en: "User messages" },
});

export const MESSAGES: CountForms = { ru: ["сообщение", "сообщения", "сообщений"], en: ["message", "messages"] };
export const FILES_READ_AGAIN: CountForms = {
  ru: ["файл прочитан несколько раз", "файла прочитаны несколько раз", "файлов прочитаны несколько раз"],
  en: ["file read multiple times", "files read multiple times"],
};
export const API_CALLS: CountForms = { ru: ["вызов API", "вызова API", "вызовов API"], en: ["API call", "API calls"] };
export const REMOVED_MESSAGES: CountForms = {
  ru: ["сообщение удалено", "сообщения удалены", "сообщений удалено"],
  en: ["message removed", "messages removed"],
};
