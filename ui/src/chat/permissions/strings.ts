// Texts of the permission bar beyond the product's fixed English button words, which stay as they
// are in both languages. Counts take the Russian plural forms.
import { addStrings, translate, useLanguageStore } from "../../shared/i18n/i18n";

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
});

type Forms = { ru: [string, string, string]; en: [string, string] };

const NOUNS: Record<"lines" | "bytes" | "blankLines", Forms> = {
  lines: { ru: ["строка", "строки", "строк"], en: ["line", "lines"] },
  bytes: { ru: ["байт", "байта", "байт"], en: ["byte", "bytes"] },
  blankLines: { ru: ["пустая строка", "пустые строки", "пустых строк"], en: ["blank line", "blank lines"] },
};

/** A number with its noun in the current language: "1 line", "3 строки", "5 строк". */
export function counted(count: number, noun: keyof typeof NOUNS): string {
  const forms = NOUNS[noun];
  if (useLanguageStore.getState().lang === "en") return `${count} ${count === 1 ? forms.en[0] : forms.en[1]}`;
  const tens = count % 100;
  const ones = count % 10;
  const form = tens >= 11 && tens <= 14 ? 2 : ones === 1 ? 0 : ones >= 2 && ones <= 4 ? 1 : 2;
  return `${count} ${forms.ru[form]}`;
}

export function text(key: string, values: Record<string, string> = {}): string {
  return translate(key).replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}
