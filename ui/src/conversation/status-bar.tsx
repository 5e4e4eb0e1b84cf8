// The strip at the foot of the window: relay connection, machines online, the project, and on
// the right the session's cost, the context estimate and the account's quota.
import { useEffect } from "react";
import { useAppStore } from "./app-store";
import { translate, translateWith, useLanguageStore } from "../shared/i18n/i18n";
import { useConversationStore } from "./conversation-store";
import { deviceWordKey, lastPathComponent } from "./context-estimate";
import { ContextMeter } from "./context-meter";
import { CostBadge } from "./cost-badge";
import { computerUnavailable } from "./relay-recovery";
import "./strings";
import "./status-bar.css";

export const USAGE_REFRESH_MS = 60_000;

function Quota() {
  const percent = useAppStore((s) => s.usage?.window?.percent);
  if (typeof percent !== "number" || !(percent > 0)) return null;
  return (
    <span className="status-quota" data-part="quota" data-high={percent > 80 ? "true" : undefined}>
      {translateWith("status.quota", { percent })}
    </span>
  );
}

export function StatusBar() {
  const lang = useLanguageStore((s) => s.lang);
  const connectionState = useConversationStore((s) => s.connectionState);
  const machines = useConversationStore((s) => s.machines);
  const projectPath = useConversationStore((s) => s.currentProjectPath);
  const reconnectAttempt = useConversationStore((s) => s.reconnectAttempt);
  const unavailable = useConversationStore(computerUnavailable);
  const userToken = useAppStore((s) => s.userToken);

  // Usage figures are fetched when the bar appears or the account changes, then every minute.
  useEffect(() => {
    if (!userToken) return;
    const refresh = () => void useAppStore.getState().refreshUsage();
    refresh();
    const timer = setInterval(refresh, USAGE_REFRESH_MS);
    return () => clearInterval(timer);
  }, [userToken]);

  const online = machines.filter((m) => m.online).length;
  const connected = connectionState === "connected";
  const reconnecting = !connected && reconnectAttempt > 0;
  // A working link to the relay says little when the computer the agent runs on is away.
  const ready = connected && !unavailable;
  const label = ready
    ? translate("status.ready")
    : connected
      ? translate("status.computerUnavailable")
      : reconnecting
        ? `${translate("status.reconnecting")} (${translate("status.attempt")} ${reconnectAttempt})`
        : translate(`status.${connectionState}`);
  return (
    <footer className="status-bar" data-part="status-bar">
      <div className="status-group">
        {/* A live region: a lost or restored connection is told to a screen reader politely. */}
        <span
          aria-live="polite"
          className={ready ? "status-connection status-connected" : "status-connection status-waiting"}
          data-state={connected && unavailable ? "computer-unavailable" : reconnecting ? "reconnecting" : connectionState}
        >
          <span className="status-dot" aria-hidden="true" />
          {label}
        </span>
        {reconnecting && (
          <button
            type="button"
            className="status-retry"
            data-part="retry-now"
            onClick={() => useConversationStore.getState().retryConnection()}
          >
            {translate("status.retryNow")}
          </button>
        )}
        <span aria-hidden="true">·</span>
        <span data-part="devices">
          {online} {translate(deviceWordKey(online, lang))}
        </span>
        {projectPath !== null && (
          <>
            <span aria-hidden="true">·</span>
            <span className="status-project" data-part="project" title={projectPath}>
              {lastPathComponent(projectPath)}
            </span>
          </>
        )}
      </div>
      <div className="status-group">
        <CostBadge />
        <ContextMeter />
        <Quota />
      </div>
    </footer>
  );
}
