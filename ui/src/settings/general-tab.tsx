// General: language, theme, notifications, the daemon, the keyboard shortcuts.
import { useState } from "react";
import { notificationsEnabled, setNotificationsEnabled } from "../shared/preferences/notifications";
import { translate, useLanguageStore, type Lang } from "../shared/i18n/i18n";
import { themeController, useTheme, type ThemeChoice } from "../shared/preferences/theme";
import { ChoiceRow, SwitchRow, TabHeading } from "./settings-rows";
import "./strings";
import "./settings-screen.css";

const LANGUAGES: { lang: Lang; label: string }[] = [
  { lang: "ru", label: "Русский" },
  { lang: "en", label: "English" },
];

// ---- Rows ----

export function GeneralTab() {
  const lang = useLanguageStore((s) => s.lang);
  const [notifications, setNotifications] = useState(() => notificationsEnabled());
  const { choice: theme } = useTheme();
  return (
    <>
      <TabHeading title={translate("settings.general")} description={translate("settings.behaviorDesc")} />
      <div className="settings-rows">
        <SwitchRow
          name="notifications"
          label={translate("settings.notifications")}
          description={translate("settings.notificationsDesc")}
          on={notifications}
          onChange={(on) => {
            setNotificationsEnabled(on);
            setNotifications(on);
          }}
        />
        <ChoiceRow
          name="theme"
          label={translate("settings.theme")}
          description={translate("settings.themeDesc")}
          value={theme}
          options={[
            { value: "dark", label: translate("settings.dark") },
            { value: "light", label: translate("settings.light") },
            { value: "system", label: translate("settings.system") },
          ]}
          onChange={(value) => themeController().setChoice(value as ThemeChoice)}
        />
        <ChoiceRow
          name="language"
          label={translate("settings.language")}
          description={translate("settings.languageDesc")}
          value={lang}
          options={LANGUAGES.map((l) => ({ value: l.lang, label: l.label }))}
          onChange={(value) => {
            if (value === "ru" || value === "en") useLanguageStore.getState().setLang(value);
          }}
        />
      </div>
    </>
  );
}
