// The sign-in screen's texts, in both languages.
import { addStrings } from "../shared/i18n/i18n";

addStrings({
  "login.code": { ru: "Код устройства", en: "Device code" },
  "login.address": { ru: "Адрес для входа", en: "Sign-in address" },
  "login.copy": { ru: "Скопировать адрес", en: "Copy address" },
  "login.copied": { ru: "Скопировано", en: "Copied" },
  "login.copyFailed": {
    ru: "Не удалось скопировать: выделите адрес и скопируйте его вручную.",
    en: "Could not copy: select the address and copy it by hand.",
  },
  "login.subtitle": { ru: "Войдите, чтобы начать", en: "Sign in to get started" },
  "login.signIn": { ru: "Войти", en: "Sign in" },
  "login.waiting": { ru: "Ожидание подтверждения...", en: "Waiting for authorization..." },
  "login.completeInBrowser": { ru: "Завершите вход в браузере", en: "Complete sign in in your browser" },
  "login.cancel": { ru: "Отмена", en: "Cancel" },
  "login.tryAgain": { ru: "Попробовать снова", en: "Try again" },
  "login.connectionError": { ru: "Ошибка соединения", en: "Connection error" },
  "login.error": { ru: "Ошибка", en: "Error" },
  "login.expired": { ru: "Время входа истекло", en: "Session expired" },
  "login.timeout": { ru: "Время ожидания истекло", en: "Timeout" },
  "login.saveFailed": { ru: "Не удалось сохранить вход", en: "Failed to save the sign-in" },
  "login.browserFailed": {
    ru: "Браузер не открылся. Откройте адрес ниже сами и введите код.",
    en: "The browser did not open. Open the address below yourself and enter the code.",
  },
});
