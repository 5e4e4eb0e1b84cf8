// The interface's two languages: the language setting, the table of texts and the lookups built
// on it. Russian is the language at every start; the choice is deliberately not persisted.
import { create } from "zustand";

export type Lang = "ru" | "en";

type LanguageState = {
  lang: Lang;
  setLang: (lang: Lang) => void;
};

export const useLanguageStore = create<LanguageState>()((set) => ({
  lang: "ru",
  setLang: (lang) => set({ lang }),
}));

/** The store itself, for code outside React; views use the hook to follow a change at once. */
export const LanguageStore = useLanguageStore;

type Entry = Partial<Record<Lang, string>>;

// Texts exactly as the product shows them, with ellipses written as three full stops.
export const STRINGS: Record<string, Entry> = {
  "greeting.morning": { ru: "Доброе утро", en: "Good morning" },
  "greeting.afternoon": { ru: "Добрый день", en: "Good afternoon" },
  "greeting.evening": { ru: "Добрый вечер", en: "Good evening" },
  "greeting.help": { ru: "Чем могу помочь?", en: "How can I help you today?" },
  "chat.disclaimer": {
    ru: "Velkari может ошибаться. Проверяйте важную информацию.",
    en: "Velkari can make mistakes. Review important info.",
  },
  "chat.message": { ru: "Сообщение...", en: "Message..." },
  "chat.pickFolder": {
    ru: "Сначала выберите папку или переключитесь на Чат...",
    en: "Pick a folder first, or switch to Chat...",
  },
  "chat.newChat": { ru: "Новый чат", en: "New chat" },
  "attach.notChosen": {
    ru: "Файл «{name}» не прикреплён: читать можно только файлы, выбранные в окне выбора или перетащенные в окно.",
    en: "{name} was not attached: only files chosen in the file dialog or dropped on the window can be read.",
  },
  "attach.tooLarge": {
    ru: "Файл «{name}» не прикреплён: он больше 20 МБ.",
    en: "{name} was not attached: it is larger than 20 MB.",
  },
  "attach.tooMany": {
    ru: "Файл «{name}» не прикреплён: можно прикрепить не больше 10 файлов.",
    en: "{name} was not attached: at most 10 files can be attached.",
  },
  "attach.overTotal": {
    ru: "Файл «{name}» не прикреплён: вместе с остальными файлами больше 20 МБ.",
    en: "{name} was not attached: together with the other files it comes to more than 20 MB.",
  },
  "attach.unreadable": { ru: "Файл «{name}» не прикреплён: {reason}", en: "{name} was not attached: {reason}" },
  "attach.alsoNotAttached": { ru: "Также не прикреплены: {names}.", en: "Also not attached: {names}." },
  "attach.andMore": { ru: "{names} и ещё {count}", en: "{names} and {count} more" },
  "code.open": { ru: "Откройте", en: "Open a" },
  "code.project": { ru: "проект", en: "project" },
  "code.chooseFolder": { ru: "Выбрать папку", en: "Choose folder" },
  "code.chooseFolderDesc": { ru: "Выберите папку с кодом для работы.", en: "Choose a project folder to start working." },
  "code.addProject": { ru: "Добавить проект", en: "Add project" },
  "sidebar.devices": { ru: "Устройства", en: "Devices" },
  "sidebar.chats": { ru: "Чаты", en: "Chats" },
  "sidebar.projects": { ru: "Проекты", en: "Projects" },
  "status.ready": { ru: "Агент готов", en: "Agent ready" },
  "status.device": { ru: "устройство", en: "device" },
  "status.devices": { ru: "устройств", en: "devices" },
  "auth.signOut": { ru: "Выйти", en: "Sign out" },
  "setup.starting": { ru: "Запуск службы", en: "Starting background service" },
  loading: { ru: "Загрузка...", en: "Loading..." },
  "settings.general": { ru: "Основное", en: "General" },
  "settings.agent": { ru: "Агент и разрешения", en: "Agent & Permissions" },
  "settings.account": { ru: "Аккаунт", en: "Account" },
  "settings.back": { ru: "Назад", en: "Back" },
  "settings.notifications": { ru: "Уведомления", en: "Desktop notifications" },
  "settings.notificationsDesc": {
    ru: "Показывать уведомления, когда агент завершает задачу или требует внимания.",
    en: "Show notifications when the agent completes a task or needs your attention.",
  },
  "settings.theme": { ru: "Тема", en: "Theme" },
  "settings.themeDesc": { ru: "Цветовая схема.", en: "App color scheme." },
  "settings.dark": { ru: "Тёмная", en: "Dark" },
  "settings.light": { ru: "Светлая", en: "Light" },
  "settings.system": { ru: "Как в системе", en: "System" },
  "settings.language": { ru: "Язык", en: "Language" },
  "settings.languageDesc": { ru: "Язык интерфейса.", en: "Interface language." },
  "settings.behaviorDesc": { ru: "Поведение и внешний вид приложения.", en: "App behavior and appearance." },
  "settings.agentDesc": { ru: "Управление возможностями агента.", en: "Control what the agent can do." },
  "settings.accountDesc": { ru: "Управление аккаунтом.", en: "Manage your account." },
  "settings.freePlan": { ru: "Бесплатный план", en: "Free plan" },
  "settings.plan": { ru: "План", en: "Plan" },
  "settings.freeBeta": {
    ru: "Бесплатная бета — в пределах квот из раздела «Использование».",
    en: "Free beta — usage within the quotas shown under Usage.",
  },
  "settings.upgradeSoon": { ru: "Платные планы скоро", en: "Upgrade coming soon" },
  // The title bar's window buttons.
  "window.minimize": { ru: "Свернуть", en: "Minimize" },
  "window.maximize": { ru: "Развернуть", en: "Maximize" },
  "window.close": { ru: "Закрыть", en: "Close" },
  // Effort levels: the word a thinking row and the effort picker show for each level.
  "effort.auto": { ru: "авто", en: "auto" },
  "effort.min": { ru: "минимум", en: "min" },
  "effort.low": { ru: "низкое", en: "low" },
  "effort.medium": { ru: "среднее", en: "medium" },
  "effort.high": { ru: "высокое", en: "high" },
  "effort.max": { ru: "максимум", en: "max" },
  "delete.title": { ru: "Удалить этот чат?", en: "Delete this chat?" },
  "delete.desc": { ru: "Это действие нельзя отменить.", en: "This action cannot be undone." },
  "delete.cancel": { ru: "Отмена", en: "Cancel" },
  "delete.confirm": { ru: "Удалить", en: "Delete" },
  // The offline screen and the texts that every screen shows for a service it cannot reach.
  // "{origin}", "{seconds}" and "{count}" are filled in by the views.
  "offline.eyebrow": { ru: "Нет связи", en: "Offline" },
  "offline.title": { ru: "Сервис недоступен", en: "Service unavailable" },
  "offline.network": {
    ru: "Не удаётся связаться с сервисом Velkari. Вы по-прежнему вошли в аккаунт: чат откроется сам, как только сервис ответит.",
    en: "The Velkari service cannot be reached. You are still signed in: the chat opens by itself as soon as the service answers.",
  },
  "offline.service": {
    ru: "Сервис Velkari отвечает ошибкой. Вы по-прежнему вошли в аккаунт: чат откроется сам, когда сервис заработает.",
    en: "The Velkari service is answering with an error. You are still signed in: the chat opens by itself once it works again.",
  },
  "offline.origin": { ru: "Адрес", en: "Address" },
  "offline.answer": { ru: "Ответ сервиса", en: "Service answer" },
  "offline.checking": { ru: "Проверяем связь...", en: "Checking the connection..." },
  "offline.next": { ru: "Следующая попытка через {seconds} с", en: "Next attempt in {seconds} s" },
  "offline.attempts": { ru: "Попыток: {count}", en: "Attempts: {count}" },
  "offline.retry": { ru: "Повторить", en: "Retry" },
  "network.unreachable": {
    ru: "Нет связи с сервисом ({origin}). Проверьте подключение к сети и попробуйте снова.",
    en: "The service cannot be reached ({origin}). Check your network connection and try again.",
  },
  "network.stillTrying": {
    ru: "Нет связи с сервисом, продолжаем попытки...",
    en: "The service cannot be reached, still trying...",
  },
};

/**
 * Adds texts of a screen's own to the table. Screens loaded on first use keep their texts beside
 * their code and register them when their module loads; a key already in the table keeps its text.
 */
export function addStrings(entries: Record<string, Entry>): void {
  for (const [key, entry] of Object.entries(entries)) {
    if (!Object.hasOwn(STRINGS, key)) STRINGS[key] = entry;
  }
}

/** The text of a key in the current language; the key itself when the table has no such text. */
export function translate(key: string): string {
  return translateIn(useLanguageStore.getState().lang, key);
}

/** The text of a key in a given language, for pure code that is handed its language. */
export function translateIn(lang: Lang, key: string): string {
  const entry = Object.hasOwn(STRINGS, key) ? STRINGS[key] : undefined;
  return entry?.[lang] ?? key;
}

/** A text of the table with its "{name}" places filled in. */
export function translateWith(key: string, values: Record<string, string | number>): string {
  return translate(key).replace(/\{(\w+)\}/g, (place, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : place,
  );
}

/** A noun's forms: Russian for one, a few (2 to 4) and many; English for one and more. */
export type CountForms = { ru: readonly [string, string, string]; en: readonly [string, string] };

/**
 * Which form a count takes: in Russian 0 for one (1, 21, 101), 1 for a few (2 to 4, 22 to 24)
 * and 2 for many (0, 5 to 20, 25 to 30, 111); in English 0 for exactly one and 1 for the rest.
 * Every plural of the interface goes through here.
 */
export function pluralForm(count: number, lang: Lang): 0 | 1 | 2 {
  if (lang !== "ru") return count === 1 ? 0 : 1;
  const tens = Math.abs(count) % 100;
  const ones = Math.abs(count) % 10;
  if (tens >= 11 && tens <= 14) return 2;
  if (ones === 1) return 0;
  return ones >= 2 && ones <= 4 ? 1 : 2;
}

/** A number with its noun in the current language: "1 call", "2 calls", "1 вызов", "3 вызова", "11 вызовов". */
export function countText(count: number, forms: CountForms): string {
  return countTextIn(useLanguageStore.getState().lang, count, forms);
}

/** `countText` in a given language, for pure code that is handed its language. */
export function countTextIn(lang: Lang, count: number, forms: CountForms): string {
  const form = pluralForm(count, lang);
  return `${count} ${lang === "ru" ? forms.ru[form] : forms.en[form === 0 ? 0 : 1]}`;
}

/** The word of an effort level in the current language; a level the table lacks shows as it is. */
export function effortWord(level: string): string {
  const key = `effort.${level}`;
  return Object.hasOwn(STRINGS, key) ? translate(key) : level;
}

/** The greeting for the local hour: morning until 11:59, afternoon until 17:59, then evening. */
export function greeting(): string {
  const hour = new Date().getHours();
  if (hour < 12) return translate("greeting.morning");
  if (hour < 18) return translate("greeting.afternoon");
  return translate("greeting.evening");
}

export const PLACEHOLDERS: Record<Lang, readonly string[]> = {
  ru: [
    "Это твой мир, будь креативным...",
    "Что строим сегодня?",
    "Опиши — я сделаю...",
    "Думай масштабно, начни здесь...",
    "Есть идея? Поехали...",
    "О чём думаешь?",
    "Мечтай, пиши, готово...",
    "Твой ход...",
    "Скажи что нужно...",
    "Давай создадим что-нибудь...",
    "Холст твой...",
    "Готов, когда скажешь...",
  ],
  en: [
    "It's your world, be creative...",
    "What are we building today?",
    "Describe it, I'll make it happen...",
    "Think big, start here...",
    "Got an idea? Let's go...",
    "What's on your mind?",
    "Dream it, type it, done...",
    "Your move...",
    "Tell me what you need...",
    "Let's create something...",
    "The canvas is yours...",
    "Ready when you are...",
  ],
};

/** One inviting phrase for the empty composer, drawn at random from the current language's pool. */
export function randomPlaceholder(): string {
  const pool = useLanguageStore.getState().lang === "ru" ? PLACEHOLDERS.ru : PLACEHOLDERS.en;
  return pool[Math.floor(Math.random() * pool.length)];
}
