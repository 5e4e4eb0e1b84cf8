// The chat screen's left column: the devices (the cloud model and every paired machine), the
// stored conversations of the current device and mode, the new-chat action, and the footer with
// the version, the settings button and sign-out.
import { LogOut, Plus, Settings } from "lucide-react";
import { useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { useAppStore } from "../../conversation/app-store";
import { translate, useLanguageStore } from "../../shared/i18n/i18n";
import { ariaShortcut, withShortcut } from "../../shared/shortcuts/shortcuts";
import { SignOutDialog } from "../../conversation/sign-out-dialog";
import { Devices } from "./devices";
import { SessionList } from "./session-list";
import "./strings";
import "./sidebar.css";

export const VERSION_LABEL = "v0.1.0";

// ---- The column ----

/** Starts a new conversation: in Code mode a new session in the open project, else an empty chat. */
export function startNewChat() {
  const store = useConversationStore.getState();
  if (store.mode === "code" && store.currentProjectPath) store.createSession(store.currentProjectPath);
  else store.reset();
}

function NewChat() {
  return (
    <button
      type="button"
      className="sidebar-entry sidebar-new-chat"
      title={withShortcut(translate("chat.newChat"), "newChat")}
      aria-keyshortcuts={ariaShortcut("newChat")}
      onClick={startNewChat}
    >
      <Plus size={14} className="sidebar-entry-icon" aria-hidden="true" />
      <span className="sidebar-entry-label">{translate("chat.newChat")}</span>
    </button>
  );
}

export function Sidebar() {
  // The labels are looked up while drawing, so a language change must redraw the column.
  useLanguageStore((s) => s.lang);
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  return (
    <nav className="sidebar" data-part="sidebar" aria-label={translate("sidebar.navigation")}>
      <div className="sidebar-scroll">
        <Devices />
        <SessionList />
      </div>
      <NewChat />
      <footer className="sidebar-footer">
        {/* Sign-out sits at the far side from the settings gear and asks first, so that a
            press meant for the gear cannot sign the user out. */}
        <span className="sidebar-footer-start">
          <button
            type="button"
            className="sidebar-footer-button sidebar-sign-out"
            aria-label={translate("auth.signOut")}
            title={translate("auth.signOut")}
            onClick={() => setConfirmingSignOut(true)}
          >
            <LogOut size={14} aria-hidden="true" />
          </button>
          <span className="sidebar-version">{VERSION_LABEL}</span>
        </span>
        <button
          type="button"
          className="sidebar-footer-button"
          aria-label={translate("sidebar.settings")}
          title={withShortcut(translate("sidebar.settings"), "settings")}
          aria-keyshortcuts={ariaShortcut("settings")}
          onClick={() => useAppStore.getState().setScreen("settings")}
        >
          <Settings size={14} aria-hidden="true" />
        </button>
      </footer>
      {confirmingSignOut && <SignOutDialog onCancel={() => setConfirmingSignOut(false)} />}
    </nav>
  );
}
