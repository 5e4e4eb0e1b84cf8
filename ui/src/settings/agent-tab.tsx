// The agent: what the daemon on this computer is and does.
import { useState } from "react";
import { translate } from "../shared/i18n/i18n";
import { keepDaemonRunning, setKeepDaemonRunning } from "../shared/host/keep-daemon";
import { SwitchRow, TabHeading } from "./settings-rows";
import "./strings";
import "./settings-screen.css";

export function AgentTab() {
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
