// Texts of the message views that the shared string table does not hold. The button titles of
// the action rows and the diagram states are the product's fixed English words and stay as
// they are in both languages.
import { addStrings, translate } from "../../shell/i18n";

addStrings({
  "messages.copyFailed": { ru: "Не удалось скопировать", en: "Could not copy" },
  "messages.loadImage": { ru: "Загрузить изображение с {host}", en: "Load image from {host}" },
  "messages.imageBlocked": { ru: "Изображение не показано", en: "Image not shown" },
  "messages.renderFailed": {
    ru: "Сообщение не удалось показать, вот его текст",
    en: "This message could not be drawn; here is its text",
  },
});

export function text(key: string, values: Record<string, string> = {}): string {
  return translate(key).replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}
