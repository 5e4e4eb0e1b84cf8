// Texts of the permission bar in both languages. The English button words are the product's own;
// the Russian ones say the same. Counts take the Russian plural forms through the shared helper.
import { addStrings, countText, translateWith, type CountForms } from "../../shared/i18n/i18n";

addStrings({
  "permissions.scrollToAllow": {
    ru: "Прокрутите до конца, чтобы разрешить",
    en: "Scroll to the end to allow",
  },
  "permissions.invisible": {
    ru: "Есть невидимые или управляющие символы: они показаны как ⟨U+…⟩",
    en: "Contains invisible or control characters, shown as ⟨U+…⟩",
  },
  "permissions.blank": {
    ru: "Есть длинные пустые участки: они показаны сокращённо как ⟨…⟩",
    en: "Contains long runs of blank space, shown shortened as ⟨…⟩",
  },
  "permissions.rightToLeft": {
    ru: "Есть буквы письма справа налево: они показаны в том порядке, в котором их прочтёт компьютер",
    en: "Contains right-to-left letters, shown in the order the computer reads them",
  },
  "permissions.outside": { ru: "Файл вне папки проекта", en: "This file is outside the project folder" },
  "permissions.moreLines": { ru: "… и ещё {lines} не показано", en: "… and {lines} more not shown" },
  "permissions.newContent": { ru: "Будет записано: {lines}, {bytes}", en: "To be written: {lines}, {bytes}" },
  "permissions.diff": { ru: "Изменение", en: "Change" },
  "permissions.input": { ru: "Данные запроса", en: "Request input" },
  "permissions.runCommand": { ru: "Выполнить команду", en: "Run a command" },
  "permissions.approveAll": { ru: "Разрешить все ({count})", en: "Approve All ({count})" },
  "permissions.deny": { ru: "Отклонить", en: "Deny" },
  "permissions.allow": { ru: "Разрешить", en: "Allow" },
  "permissions.allowAllFor": { ru: "Разрешить все {subject} до конца сеанса", en: "Allow all {subject} for this session" },
  "permissions.allowAll": { ru: "Разрешить все {subject}", en: "Allow all {subject}" },
  "permissions.commands": { ru: "команды", en: "commands" },
  "permissions.fileEdits": { ru: "правки файлов", en: "file edits" },
  "permissions.write": { ru: "Запись {name}", en: "Write {name}" },
  "permissions.edit": { ru: "Правка {name}", en: "Edit {name}" },
  "permissions.question": { ru: "Вопрос", en: "Question" },
  "permissions.customResponse": { ru: "Введите свой ответ...", en: "Type a custom response..." },
  "permissions.skip": { ru: "Пропустить", en: "Skip" },
});

/** "N actions need approval": the verb follows the count in both languages. */
export const ACTIONS_NEED_APPROVAL: CountForms = {
  ru: ["действие ждёт разрешения", "действия ждут разрешения", "действий ждут разрешения"],
  en: ["action needs approval", "actions need approval"],
};

const NOUNS: Record<"lines" | "bytes" | "blankLines", CountForms> = {
  lines: { ru: ["строка", "строки", "строк"], en: ["line", "lines"] },
  bytes: { ru: ["байт", "байта", "байт"], en: ["byte", "bytes"] },
  blankLines: { ru: ["пустая строка", "пустые строки", "пустых строк"], en: ["blank line", "blank lines"] },
};

/** A number with its noun in the current language: "1 line", "3 строки", "5 строк". */
export function counted(count: number, noun: keyof typeof NOUNS): string {
  return countText(count, NOUNS[noun]);
}

export function text(key: string, values: Record<string, string | number> = {}): string {
  return translateWith(key, values);
}
