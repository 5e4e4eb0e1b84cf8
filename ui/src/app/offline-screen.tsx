// Stands in for the chat when the stored sign-in could not be checked because the service is
// out of reach. The user stays signed in: the screen runs the start-up sequence again on the
// relay's back-off and on "Retry", and the sequence itself moves on to the chat (or, on a 401,
// to sign-in) as soon as the service answers.
import { LoaderCircle, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useAppStore } from "../conversation/app-store";
import { retryDelay } from "./backoff";
import { bootstrap } from "./bootstrap";
import { serviceOrigin } from "../shared/api/config";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "../shared/controls/controls";
import { translate, translateWith, useLanguageStore } from "../shared/i18n/i18n";

/** The countdown is redrawn this often; a whole-second step would skip or repeat a second. */
const TICK_MS = 250;

/** A service's error text is outside input: it is shown as text, and only its start. */
const ANSWER_SHOWN = 200;

type Phase = { kind: "waiting"; at: number } | { kind: "checking" };

export function OfflineScreen() {
  useLanguageStore((s) => s.lang);
  const reason = useAppStore((s) => s.offline);
  // The start-up sequence failed once already before this screen was shown.
  const [failures, setFailures] = useState(1);
  const [phase, setPhase] = useState<Phase>(() => ({ kind: "waiting", at: Date.now() + retryDelay(1) }));
  const [now, setNow] = useState(() => Date.now());
  const mounted = useRef(true);
  const checking = useRef(false);
  const failureCount = useRef(1);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const attempt = useCallback(async () => {
    // One attempt at a time: a click during a timed attempt must not start a second one.
    if (checking.current) return;
    checking.current = true;
    setPhase({ kind: "checking" });
    const outcome = await bootstrap();
    checking.current = false;
    // Any other outcome has moved the router to another screen, which unmounts this one.
    if (outcome !== "offline" || !mounted.current) return;
    failureCount.current += 1;
    setFailures(failureCount.current);
    setPhase({ kind: "waiting", at: Date.now() + retryDelay(failureCount.current) });
    setNow(Date.now());
  }, []);

  useEffect(() => {
    if (phase.kind !== "waiting") return;
    const timer = setTimeout(() => void attempt(), Math.max(0, phase.at - Date.now()));
    const tick = setInterval(() => setNow(Date.now()), TICK_MS);
    // The system saying that the network is back is worth an attempt at once.
    const online = () => void attempt();
    window.addEventListener("online", online);
    return () => {
      clearTimeout(timer);
      clearInterval(tick);
      window.removeEventListener("online", online);
    };
  }, [phase, attempt]);

  const seconds = phase.kind === "waiting" ? Math.max(1, Math.ceil((phase.at - now) / 1000)) : 0;
  const answer = reason?.kind === "service" ? reason.message?.slice(0, ANSWER_SHOWN) : null;

  return (
    <main className="offline-screen" data-screen="offline" data-reason={reason?.kind ?? "network"}>
      <Card className="offline-card">
        <CardHeader>
          <div className="offline-eyebrow">
            <span className="offline-eyebrow-dot" aria-hidden="true" />
            <span>{translate("offline.eyebrow")}</span>
          </div>
          <CardTitle>{translate("offline.title")}</CardTitle>
          <CardDescription>{translate(reason?.kind === "service" ? "offline.service" : "offline.network")}</CardDescription>
        </CardHeader>
        <CardContent className="offline-content">
          <dl className="offline-facts">
            <div>
              <dt>{translate("offline.origin")}</dt>
              <dd className="selectable">{serviceOrigin()}</dd>
            </div>
            {answer && (
              <div>
                <dt>{translate("offline.answer")}</dt>
                <dd className="selectable">{answer}</dd>
              </div>
            )}
          </dl>
          <div className="offline-status" data-phase={phase.kind}>
            {phase.kind === "checking" ? (
              <>
                <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
                <span>{translate("offline.checking")}</span>
              </>
            ) : (
              <span className="offline-next">{translateWith("offline.next", { seconds })}</span>
            )}
            <span className="offline-attempts">{translateWith("offline.attempts", { count: failures })}</span>
          </div>
          <Button onClick={() => void attempt()} disabled={phase.kind === "checking"} style={{ gap: "0.5rem" }}>
            <RefreshCw size={16} aria-hidden="true" />
            {translate("offline.retry")}
          </Button>
        </CardContent>
      </Card>
    </main>
  );
}
