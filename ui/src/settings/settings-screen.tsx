// The settings screen: general behaviour and appearance, the agent, the account's usage quotas and
// the account itself. The language goes to LanguageStore, the usage figures come from AppStore,
// the two switches are kept in the web view's storage, and sign-out is the sidebar's sequence.
import { ArrowLeft, ChartColumn, Cpu, Keyboard, RefreshCw, UserRound, Zap, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { SignOutDialog } from "../conversation/sign-out-dialog";
import { notificationsEnabled, setNotificationsEnabled } from "../shared/preferences/notifications";
import { StatusBar } from "../conversation/status-bar";
import { TitleBar } from "../shared/chrome/title-bar";
import { isNetworkError } from "../shared/api/api";
import { useAppStore } from "../conversation/app-store";
import { addStrings, translate, useLanguageStore, type Lang } from "../shared/i18n/i18n";
import { ShortcutSheetHost } from "../shared/shortcuts/shortcut-sheet";
import { useShortcutState } from "../shared/shortcuts/shortcut-state";
import { ariaShortcut, withShortcut } from "../shared/shortcuts/shortcuts";
import { unreachableText } from "../shared/api/unreachable";
import { Select } from "../shared/controls/select";
import { themeController, useTheme, type ThemeChoice } from "../shared/preferences/theme";
import { keepDaemonRunning, setKeepDaemonRunning } from "../shared/host/keep-daemon";
import { menuMove } from "../shared/controls/roving-focus";
import { lastUpdateText, percentText, quotaColour, readQuota, retryDelay, timeUntilReset } from "./usage-format";
import "./settings-screen.css";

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

export type TabId = "general" | "agent" | "usage" | "account";

const TABS: { id: TabId; icon: LucideIcon; label: string }[] = [
  { id: "general", icon: Zap, label: "settings.general" },
  { id: "agent", icon: Cpu, label: "settings.agent" },
  { id: "usage", icon: ChartColumn, label: "settings.usage" },
  { id: "account", icon: UserRound, label: "settings.account" },
];

const LANGUAGES: { lang: Lang; label: string }[] = [
  { lang: "ru", label: "Русский" },
  { lang: "en", label: "English" },
];

// ---- Rows ----

function RowText({ label, description }: { label: string; description: string }) {
  return (
    <div className="settings-row-text">
      <div className="settings-row-label">{label}</div>
      <div className="settings-row-desc">{description}</div>
    </div>
  );
}

function SwitchRow(props: { label: string; description: string; on: boolean; onChange: (on: boolean) => void; name: string }) {
  return (
    <div className="settings-card settings-row" data-row={props.name}>
      <RowText label={props.label} description={props.description} />
      <button
        type="button"
        role="switch"
        aria-checked={props.on}
        aria-label={props.label}
        className="settings-switch"
        data-on={props.on}
        onClick={() => props.onChange(!props.on)}
      >
        <span className="settings-switch-knob" />
      </button>
    </div>
  );
}

function ChoiceRow(props: {
  label: string;
  description: string;
  value: string;
  options: { value: string; label: string; disabled?: boolean }[];
  onChange: (value: string) => void;
  name: string;
}) {
  return (
    <div className="settings-card settings-row" data-row={props.name}>
      <RowText label={props.label} description={props.description} />
      <Select
        className="settings-select"
        label={props.label}
        value={props.value}
        options={props.options}
        onChange={props.onChange}
      />
    </div>
  );
}

function TabHeading({ title, description }: { title: string; description: string }) {
  return (
    <header className="settings-tab-head">
      <h1 className="settings-tab-title">{title}</h1>
      <p className="settings-tab-desc">{description}</p>
    </header>
  );
}

// ---- Tabs ----

function GeneralTab() {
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

function AgentTab() {
  const [keep, setKeep] = useState(() => keepDaemonRunning());
  return (
    <>
      <TabHeading title={translate("settings.agent")} description={translate("settings.agentDesc")} />
      <div className="settings-rows">
        <SwitchRow
          name="keep-daemon"
          label={translate("settings.keepDaemon")}
          description={translate("settings.keepDaemonDesc")}
          on={keep}
          onChange={(on) => {
            setKeepDaemonRunning(on);
            setKeep(on);
          }}
        />
      </div>
    </>
  );
}

/**
 * Loads the usage figures while the usage tab shows none: at once the first time, then after a
 * failure with a growing pause, one request at a time. The last-update time is when the figures
 * shown last arrived, whoever asked for them: the status bar refreshes them on its own, and a
 * tab opened over those figures must not say they never came.
 */
export function useUsageLoad() {
  const usage = useAppStore((s) => s.usage);
  const updatedAt = useAppStore((s) => s.usageAt);
  const [loading, setLoading] = useState(false);
  // Counts finished loads: a quick load can start and end within one batch of updates, which
  // leaves `loading` looking unchanged, and the next attempt must still be planned.
  const [finished, setFinished] = useState(0);
  const failures = useRef(0);
  // Whether the last load failed because the service could not be reached, so that the tab
  // says so instead of "Loading..." while it keeps trying.
  const [unreachable, setUnreachable] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    const failure = await useAppStore.getState().refreshUsage();
    if (!mounted.current) return;
    setUnreachable(isNetworkError(failure));
    failures.current = useAppStore.getState().usage ? 0 : failures.current + 1;
    setLoading(false);
    setFinished((n) => n + 1);
  }, []);

  useEffect(() => {
    if (usage || loading) return;
    const timer = setTimeout(() => void load(), failures.current === 0 ? 0 : retryDelay(failures.current));
    return () => clearTimeout(timer);
  }, [usage, loading, finished, load]);

  return { usage, loading, updatedAt, load, unreachable };
}

export const SINCE_TICK_MS = 10_000;

/** Redraws every few seconds while shown, so that "just now" does not stay on screen for an hour. */
function useTick(ms: number) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), ms);
    return () => clearInterval(timer);
  }, [ms]);
}

function QuotaCard({ title, figure, name, lang }: { title: string; figure: unknown; name: string; lang: Lang }) {
  const { percent, resetsAt } = readQuota(figure);
  return (
    <div className="settings-card settings-quota" data-quota={name}>
      <div className="settings-quota-line">
        <span className="settings-quota-title">{title}</span>
        <span className="settings-quota-percent">{percentText(percent)}</span>
      </div>
      <div className="settings-quota-reset">
        {translate("settings.resetsIn")} {timeUntilReset(resetsAt, Date.now(), lang)}
      </div>
      <div
        className="settings-quota-track"
        role="progressbar"
        aria-label={title}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
      >
        <div className="settings-quota-fill" style={{ width: `${percent ?? 0}%`, background: quotaColour(percent) }} />
      </div>
    </div>
  );
}

function UsageTab() {
  const { usage, loading, updatedAt, load, unreachable } = useUsageLoad();
  const lang = useLanguageStore((s) => s.lang);
  useTick(SINCE_TICK_MS);
  return (
    <>
      <TabHeading title={translate("settings.usage")} description={translate("settings.usageDesc")} />
      {usage ? (
        <div className="settings-quotas">
          <QuotaCard
            lang={lang}
            name="window"
            title={translate("settings.currentSession")}
            figure={(usage as { window?: unknown }).window}
          />
          <QuotaCard
            lang={lang}
            name="weekly"
            title={translate("settings.weeklyLimit")}
            figure={(usage as { weekly?: unknown }).weekly}
          />
          <div className="settings-usage-foot">
            {unreachable ? (
              // The figures above are the last ones that arrived; the refresh that just failed
              // must not read as "updated now".
              <span className="settings-last-update" role="status">
                {unreachableText()}
              </span>
            ) : (
              <span className="settings-last-update">{lastUpdateText(updatedAt, Date.now(), lang)}</span>
            )}
            <button
              type="button"
              className="settings-refresh"
              aria-label={translate("settings.refresh")}
              title={translate("settings.refresh")}
              disabled={loading}
              data-spinning={loading}
              onClick={() => void load()}
            >
              <RefreshCw size={14} aria-hidden="true" />
            </button>
          </div>
        </div>
      ) : unreachable ? (
        <p className="settings-loading" role="status">
          {translate("network.stillTrying")}
        </p>
      ) : (
        <p className="settings-loading">{translate("settings.loading")}</p>
      )}
    </>
  );
}

function AccountTab() {
  const email = useAppStore((s) => s.user?.email);
  const address = typeof email === "string" ? email : "";
  const initial = address ? Array.from(address)[0].toUpperCase() : "U";
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  return (
    <>
      <TabHeading title={translate("settings.account")} description={translate("settings.accountDesc")} />
      <div className="settings-rows">
        <div className="settings-card settings-identity">
          <div className="settings-avatar" aria-hidden="true">
            {initial}
          </div>
          <div className="settings-identity-text">
            <div className="settings-email selectable">{address}</div>
            <div className="settings-row-desc">{translate("settings.freePlan")}</div>
          </div>
        </div>
        <div className="settings-card settings-plan">
          <div className="settings-row-label">{translate("settings.plan")}</div>
          <div className="settings-row-desc">{translate("settings.freeBeta")}</div>
          <div className="settings-upgrade">{translate("settings.upgradeSoon")}</div>
        </div>
        <button type="button" className="settings-sign-out" onClick={() => setConfirmingSignOut(true)}>
          {translate("auth.signOut")}
        </button>
        {/* There is no way to delete an account from here yet, so the control is inert and looks it. */}
        <div className="settings-delete-account" aria-disabled="true">
          {translate("settings.deleteAccount")}
        </div>
      </div>
      {confirmingSignOut && <SignOutDialog onCancel={() => setConfirmingSignOut(false)} />}
    </>
  );
}

// ---- The screen ----

export function SettingsScreen() {
  // The texts are looked up while drawing, so a language change must redraw the screen.
  useLanguageStore((s) => s.lang);
  const [tab, setTab] = useState<TabId>("general");
  return (
    <div className="settings-screen" data-screen="settings">
      <div className="settings-glow" aria-hidden="true" />
      <div className="settings-noise" aria-hidden="true" />
      <TitleBar />
      <div className="settings-body">
        <nav className="settings-nav">
          <button type="button" className="settings-back" onClick={() => useAppStore.getState().setScreen("chat")}>
            <ArrowLeft size={14} aria-hidden="true" />
            {translate("settings.back")}
          </button>
          <div
            className="settings-tabs"
            role="tablist"
            aria-orientation="vertical"
            aria-label={translate("settings.sections")}
            onKeyDown={(event) => {
              // The tab list is one Tab stop; the arrows move along it and show each tab at once.
              const at = TABS.findIndex((t) => t.id === tab);
              const next = menuMove(
                TABS.length,
                at,
                event.key === "ArrowRight" ? "ArrowDown" : event.key === "ArrowLeft" ? "ArrowUp" : event.key,
              );
              if (next === null) return;
              event.preventDefault();
              setTab(TABS[next].id);
              document.getElementById(`settings-tab-${TABS[next].id}`)?.focus();
            }}
          >
            {TABS.map(({ id, icon: Icon, label }) => (
              <button
                type="button"
                key={id}
                role="tab"
                id={`settings-tab-${id}`}
                aria-selected={tab === id}
                aria-controls="settings-panel"
                tabIndex={tab === id ? 0 : -1}
                className="settings-tab"
                data-tab={id}
                onClick={() => setTab(id)}
              >
                <Icon size={16} aria-hidden="true" />
                {translate(label)}
              </button>
            ))}
          </div>
          {/* The list of shortcuts is also reachable without knowing its own key. */}
          <button
            type="button"
            className="settings-back settings-shortcuts"
            aria-keyshortcuts={ariaShortcut("showShortcuts")}
            title={withShortcut(translate("shortcuts.title"), "showShortcuts")}
            onClick={() => useShortcutState.getState().openSheet()}
          >
            <Keyboard size={14} aria-hidden="true" />
            {translate("shortcuts.title")}
          </button>
          <div className="settings-version">Velkari v0.1.0</div>
        </nav>
        <main className="settings-pane">
          <div
            className="settings-content"
            data-tab={tab}
            id="settings-panel"
            role="tabpanel"
            aria-labelledby={`settings-tab-${tab}`}
          >
            {tab === "general" && <GeneralTab />}
            {tab === "agent" && <AgentTab />}
            {tab === "usage" && <UsageTab />}
            {tab === "account" && <AccountTab />}
          </div>
        </main>
      </div>
      <StatusBar />
      <ShortcutSheetHost />
    </div>
  );
}
