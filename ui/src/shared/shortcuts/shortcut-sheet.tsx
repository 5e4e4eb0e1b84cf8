// The list of keyboard shortcuts, opened with Ctrl+/ or from the settings. It is a modal sheet:
// focus moves to its close button, Escape or a press outside closes it, and focus goes back to
// whatever had it before, so that a user who opened it from the composer can keep typing.
import { X } from "lucide-react";
import { useEffect, useRef } from "react";
import { addStrings, translate, useLanguageStore } from "../i18n/i18n";
import { useShortcutState } from "./shortcut-state";
import { SHORTCUTS, shortcutText, type ShortcutAction } from "./shortcuts";
import "./shortcut-sheet.css";

addStrings({
  "shortcuts.title": { ru: "Сочетания клавиш", en: "Keyboard shortcuts" },
  "shortcuts.close": { ru: "Закрыть", en: "Close" },
  "shortcuts.newChat": { ru: "Новый чат", en: "New chat" },
  "shortcuts.focusComposer": { ru: "Перейти к полю сообщения", en: "Focus the message field" },
  "shortcuts.searchChats": { ru: "Поиск по чатам", en: "Search chats" },
  "shortcuts.nextChat": { ru: "Следующий чат", en: "Next chat" },
  "shortcuts.previousChat": { ru: "Предыдущий чат", en: "Previous chat" },
  "shortcuts.settings": { ru: "Настройки", en: "Settings" },
  "shortcuts.copyLastAnswer": { ru: "Копировать последний ответ", en: "Copy the last answer" },
  "shortcuts.stop": { ru: "Остановить ответ", en: "Stop the answer" },
  "shortcuts.toggleSidebar": { ru: "Показать или скрыть боковую панель", en: "Show or hide the sidebar" },
  "shortcuts.showShortcuts": { ru: "Сочетания клавиш", en: "Keyboard shortcuts" },
  "shortcuts.copied": { ru: "Последний ответ скопирован.", en: "Last answer copied." },
  "shortcuts.copyFailed": {
    ru: "Не удалось скопировать последний ответ.",
    en: "Couldn't copy the last answer.",
  },
  "shortcuts.nothingToCopy": { ru: "В этом чате ещё нет ответа.", en: "This chat has no answer yet." },
});

/** The name of an action in the current language. */
export function shortcutName(action: ShortcutAction): string {
  return translate(`shortcuts.${action}`);
}

export function ShortcutSheet() {
  useLanguageStore((s) => s.lang);
  const close = useShortcutState((s) => s.closeSheet);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    closeButton.current?.focus();
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  return (
    <div className="shortcut-sheet-backdrop" onClick={close}>
      <div
        className="shortcut-sheet"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcut-sheet-title"
        data-part="shortcut-sheet"
        onClick={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          // The sheet takes the Escape for itself, so that it does not also stop an answer.
          event.preventDefault();
          event.stopPropagation();
          close();
        }}
      >
        <div className="shortcut-sheet-head">
          <h2 id="shortcut-sheet-title" className="shortcut-sheet-title">
            {translate("shortcuts.title")}
          </h2>
          <button
            ref={closeButton}
            type="button"
            className="shortcut-sheet-close"
            aria-label={translate("shortcuts.close")}
            title={translate("shortcuts.close")}
            onClick={close}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <dl className="shortcut-sheet-list">
          {SHORTCUTS.map((s) => (
            <div key={s.action} className="shortcut-sheet-row" data-action={s.action}>
              <dt>{shortcutName(s.action)}</dt>
              <dd>
                {shortcutText(s.action)
                  .split("+")
                  .map((part, i) => (
                    <kbd key={i}>{part}</kbd>
                  ))}
              </dd>
            </div>
          ))}
        </dl>
      </div>
    </div>
  );
}

/** The sheet, drawn while it is open; each screen that offers it places this once. */
export function ShortcutSheetHost() {
  const open = useShortcutState((s) => s.sheetOpen);
  return open ? <ShortcutSheet /> : null;
}
