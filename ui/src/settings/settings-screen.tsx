// The settings screen: general behaviour and appearance, the agent, the account's usage quotas and
// the account itself, one tab a file. The language goes to LanguageStore, the usage figures come
// from AppStore, the two switches are kept in the web view's storage, and sign-out is the
// sequence the sidebar uses too.
import { ArrowLeft, ChartColumn, Cpu, Keyboard, UserRound, Zap, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { StatusBar } from "../conversation/status-bar";
import { TitleBar } from "../shared/chrome/title-bar";
import { useAppStore } from "../conversation/app-store";
import { translate, useLanguageStore } from "../shared/i18n/i18n";
import { ShortcutSheetHost } from "../shared/shortcuts/shortcut-sheet";
import { useShortcutState } from "../shared/shortcuts/shortcut-state";
import { ariaShortcut, withShortcut } from "../shared/shortcuts/shortcuts";
import { menuMove } from "../shared/controls/roving-focus";
import { AccountTab } from "./account-tab";
import { AgentTab } from "./agent-tab";
import { GeneralTab } from "./general-tab";
import { UsageTab } from "./usage-tab";
import "./strings";
import "./settings-screen.css";

export type TabId = "general" | "agent" | "usage" | "account";

const TABS: { id: TabId; icon: LucideIcon; label: string }[] = [
  { id: "general", icon: Zap, label: "settings.general" },
  { id: "agent", icon: Cpu, label: "settings.agent" },
  { id: "usage", icon: ChartColumn, label: "settings.usage" },
  { id: "account", icon: UserRound, label: "settings.account" },
];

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
