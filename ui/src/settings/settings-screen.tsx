// A stand-in for the settings screen until it is built: the language choice and the way back.
import { ArrowLeft } from "lucide-react";
import { useAppStore } from "../shell/app-store";
import { Button } from "../shell/controls";
import { translate, useLanguageStore, type Lang } from "../shell/i18n";

const LANGUAGES: { lang: Lang; label: string }[] = [
  { lang: "ru", label: "Русский" },
  { lang: "en", label: "English" },
];

export function SettingsScreen() {
  const lang = useLanguageStore((s) => s.lang);
  return (
    <div className="placeholder-screen" data-screen="settings">
      <h1 className="placeholder-title">{translate("settings.language")}</h1>
      <p className="placeholder-sub">{translate("settings.languageDesc")}</p>
      <div className="placeholder-row" role="radiogroup" aria-label={translate("settings.language")}>
        {LANGUAGES.map((l) => (
          <Button key={l.lang} role="radio" aria-checked={lang === l.lang}
            variant={lang === l.lang ? "default" : "secondary"}
            onClick={() => useLanguageStore.getState().setLang(l.lang)}>
            {l.label}
          </Button>
        ))}
      </div>
      <Button variant="secondary" onClick={() => useAppStore.getState().setScreen("chat")}>
        <ArrowLeft size={16} aria-hidden="true" />
        {translate("settings.back")}
      </Button>
    </div>
  );
}
