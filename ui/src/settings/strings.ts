// The settings screen's own texts, in both languages.
import { addStrings } from "../shared/i18n/i18n";

addStrings({
  "settings.sections": { ru: "Разделы настроек", en: "Settings sections" },
  "settings.usage": { ru: "Использование", en: "Usage" },
  "settings.usageDesc": { ru: "Квоты и расходы.", en: "Quotas and spending." },
  "settings.keepDaemon": { ru: "Демон работает всегда", en: "Keep daemon running" },
  "settings.keepDaemonDesc": {
    ru: "Демон продолжает работать после закрытия приложения. Отключите, чтобы останавливать его вместе с программой.",
    en: "Daemon keeps running after closing the app. Disable to stop it when the app closes.",
  },
  "settings.loading": { ru: "Загрузка...", en: "Loading..." },
  "settings.currentSession": { ru: "Текущая сессия", en: "Current session" },
  "settings.weeklyLimit": { ru: "Недельный лимит", en: "Weekly limit" },
  "settings.resetsIn": { ru: "Сброс через", en: "Resets in" },
  "settings.refresh": { ru: "Обновить", en: "Refresh" },
  "settings.deleteAccount": { ru: "Удалить аккаунт", en: "Delete account" },
});
