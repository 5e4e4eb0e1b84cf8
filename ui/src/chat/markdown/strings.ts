// Texts of the message views that the shared string table does not hold. The English button
// titles of the action rows and the diagram states are the product's own words; the Russian ones
// say the same.
import { addStrings, translateWith } from "../../shared/i18n/i18n";

addStrings({
  "messages.copy": { ru: "Копировать", en: "Copy" },
  "messages.good": { ru: "Хороший ответ", en: "Good" },
  "messages.bad": { ru: "Плохой ответ", en: "Bad" },
  "messages.retry": { ru: "Повторить", en: "Retry" },
  "messages.generated": { ru: "Созданное изображение", en: "Generated" },
  "messages.thinking": { ru: "Размышления", en: "Thinking" },
  "messages.file": { ru: "[файл] {name}", en: "[file] {name}" },
  "messages.image": { ru: "Изображение", en: "Image" },
  "messages.zoomOut": { ru: "Уменьшить", en: "Zoom out" },
  "messages.zoomIn": { ru: "Увеличить", en: "Zoom in" },
  "messages.download": { ru: "Скачать", en: "Download" },
  "messages.close": { ru: "Закрыть", en: "Close" },
  "messages.diagram": { ru: "Диаграмма", en: "Diagram" },
  "messages.diagramFailed": { ru: "Диаграмма (не удалось нарисовать)", en: "Diagram (render failed)" },
  "messages.diagramLoading": { ru: "Диаграмма загружается...", en: "Loading diagram..." },
  "messages.diagramBuilding": { ru: "Диаграмма строится...", en: "Building diagram..." },
  "messages.diagramRendering": { ru: "Диаграмма рисуется...", en: "Rendering diagram..." },
  "messages.copyFailed": { ru: "Не удалось скопировать", en: "Could not copy" },
  "messages.copyCode": { ru: "Копировать код", en: "Copy code" },
  "messages.loadImage": { ru: "Загрузить изображение с {host}", en: "Load image from {host}" },
  "messages.loadingImage": { ru: "Загрузка изображения с {host}…", en: "Loading image from {host}…" },
  "messages.imageBlocked": { ru: "Изображение не показано", en: "Image not shown" },
  "messages.tableAsText": {
    ru: "Таблица слишком велика, чтобы её нарисовать, поэтому она показана как текст",
    en: "This table is too large to draw, so it is shown as text",
  },
  "messages.tableRestAsText": {
    ru: "Остаток таблицы слишком велик, чтобы его нарисовать, поэтому он показан как текст",
    en: "The rest of this table is too large to draw, so it is shown as text",
  },
  "messages.answerRestAsText": {
    ru: "Остаток ответа слишком длинный для оформления, поэтому он показан простым текстом",
    en: "The rest of this answer is too long to lay out, so it is shown as plain text",
  },
  "messages.diagramTooLarge": {
    ru: "Диаграмма слишком велика, чтобы её нарисовать ({size} символов), поэтому показан её текст",
    en: "This diagram is too large to draw ({size} characters), so its source is shown instead",
  },
  "messages.archTooLarge": {
    ru: "Схема слишком велика, чтобы показать её целиком. Показано: {parts}",
    en: "This diagram is too large to draw whole. Shown: {parts}",
  },
  "messages.archBoxes": { ru: "блоков {shown} из {total}", en: "boxes {shown} of {total}" },
  "messages.archGroups": { ru: "групп {shown} из {total}", en: "groups {shown} of {total}" },
  "messages.archArrows": { ru: "стрелок {shown} из {total}", en: "arrows {shown} of {total}" },
  "messages.renderFailed": {
    ru: "Сообщение не удалось показать, вот его текст",
    en: "This message could not be drawn; here is its text",
  },
});

export function text(key: string, values: Record<string, string | number> = {}): string {
  return translateWith(key, values);
}
