// The account: who is signed in, signing out and deleting the account.
import { useState } from "react";
import { SignOutDialog } from "../conversation/sign-out-dialog";
import { useAppStore } from "../conversation/app-store";
import { translate } from "../shared/i18n/i18n";
import { TabHeading } from "./settings-rows";
import "./strings";
import "./settings-screen.css";

export function AccountTab() {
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
