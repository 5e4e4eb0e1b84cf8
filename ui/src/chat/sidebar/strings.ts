// The sidebar's own texts, in both languages.
import { addStrings } from "../../shared/i18n/i18n";

addStrings({
  "sidebar.search": { ru: "Поиск по чатам", en: "Search chats" },
  "sidebar.showMore": { ru: "Показать ещё", en: "Show more" },
  "sidebar.noMatches": { ru: "Ничего не найдено", en: "No matching chats" },
  "sidebar.settings": { ru: "Настройки", en: "Settings" },
  "sidebar.navigation": { ru: "Чаты и устройства", en: "Chats and devices" },
  "sessions.pinned": { ru: "Закреплённые", en: "Pinned" },
  "sessions.today": { ru: "Сегодня", en: "Today" },
  "sessions.yesterday": { ru: "Вчера", en: "Yesterday" },
  "sessions.week": { ru: "Последние 7 дней", en: "Previous 7 days" },
  "sessions.month": { ru: "Последние 30 дней", en: "Previous 30 days" },
  "sessions.older": { ru: "Раньше", en: "Earlier" },
  "sessions.pin": { ru: "Закрепить", en: "Pin" },
  "sessions.unpin": { ru: "Открепить", en: "Unpin" },
  "sidebar.cloud": { ru: "Облако", en: "Cloud" },
  "sidebar.offline": { ru: "не в сети", en: "offline" },
});
