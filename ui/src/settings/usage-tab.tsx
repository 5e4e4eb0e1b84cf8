// Usage: the account's quotas, loaded when the tab opens, with the time since the last figures.
import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { isNetworkError } from "../shared/api/api";
import { useAppStore } from "../conversation/app-store";
import { translate, useLanguageStore, type Lang } from "../shared/i18n/i18n";
import { unreachableText } from "../shared/api/unreachable";
import { lastUpdateText, percentText, quotaColour, readQuota, retryDelay, timeUntilReset } from "./usage-format";
import { TabHeading } from "./settings-rows";
import "./strings";
import "./settings-screen.css";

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

export function UsageTab() {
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
