// Pairs the computer with the signed-in account when no machine token is stored. When the service
// could not be reached a "Retry" button tries again without a restart; at any time "Back to
// sign-in" stops the pairing and signs out, so that a failed or unwanted pairing never traps the
// user on this screen. Its texts follow the interface language like every other screen's.
import { useCallback, useEffect, useRef, useState } from "react";
import { isNetworkError, pairClaim, pairInit } from "../shared/api/api";
import { useAppStore } from "../conversation/app-store";
import { Alert, Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "../shared/controls/controls";
import { clearUserToken, getDeviceId, writeMachineToken } from "../shared/host/host";
import { addStrings, translate } from "../shared/i18n/i18n";
import { confirmedMachineToken, machineName, waitForPairing } from "./pairing";
import { unreachableText } from "../shared/api/unreachable";
import { startDaemon } from "../conversation/daemon-start";

export type SetupStep = "starting" | "initializing" | "claiming" | "polling" | "saving" | "starting_watchdog" | "done";

const STEPS: { key: Exclude<SetupStep, "starting">; label: () => string }[] = [
  { key: "initializing", label: () => translate("setup.initializing") },
  { key: "claiming", label: () => translate("setup.claiming") },
  { key: "polling", label: () => translate("setup.polling") },
  { key: "saving", label: () => translate("setup.saving") },
  { key: "starting_watchdog", label: () => translate("setup.starting") },
  { key: "done", label: () => translate("setup.done") },
];

export const DONE_DELAY_MS = 500;

addStrings({
  "setup.back": { ru: "Назад ко входу", en: "Back to sign-in" },
  "setup.initializing": { ru: "Инициализация", en: "Initializing" },
  "setup.claiming": { ru: "Привязка к аккаунту", en: "Linking to the account" },
  "setup.polling": { ru: "Ожидание подтверждения", en: "Waiting for confirmation" },
  "setup.saving": { ru: "Сохранение", en: "Saving" },
  "setup.done": { ru: "Готово", en: "Done" },
  "setup.title": { ru: "Настройка", en: "Setup" },
  "setup.description": { ru: "Привязываем компьютер к аккаунту.", en: "Linking this computer to your account." },
  "setup.noToken": { ru: "Нет токена пользователя", en: "No user token" },
  "setup.failed": { ru: "Не удалось выполнить настройку", en: "Setup failed" },
});

/** Thrown inside the sequence once the user has left it, to stop it between its steps. */
class Left extends Error {}

export function SetupScreen() {
  const [step, setStep] = useState<SetupStep>("starting");
  const [error, setError] = useState<string | null>(null);
  // Whether the failure was the service being out of reach, the one failure that trying again
  // without a restart can mend.
  const [unreachable, setUnreachable] = useState(false);
  // The sequence pairs at most once per display of the screen, even if effects run twice; only
  // "Retry" after a network failure runs it again.
  const started = useRef(false);
  const mounted = useRef(false);
  const doneTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Set by "Back to sign-in": the sequence then stops at its next step and writes nothing.
  const left = useRef(false);

  const run = useCallback(async () => {
    // Every step starts only while the user is still here: a pairing confirmed after the user
    // went back must not store a machine token for the account that was just signed out.
    const show = (next: SetupStep) => {
      if (left.current || !mounted.current) throw new Left();
      setStep(next);
    };
    const app = useAppStore.getState();
    const token = app.userToken;
    if (token === null) {
      setError(translate("setup.noToken"));
      return;
    }
    setError(null);
    setUnreachable(false);
    try {
      show("initializing");
      const { pairing_code, pairing_token } = await pairInit();

      show("claiming");
      const deviceId = await getDeviceId();
      await pairClaim(token, pairing_code, machineName(), deviceId);

      show("polling");
      const answer = await waitForPairing(pairing_token);
      const machineToken = confirmedMachineToken(answer);
      if (machineToken === null) throw new Error(`Pairing failed: ${answer.status}`);

      show("saving");
      await writeMachineToken(machineToken);
      app.setMachineToken(true);

      show("starting_watchdog");
      await startDaemon();

      show("done");
      {
        doneTimer.current = setTimeout(() => useAppStore.getState().setScreen("chat"), DONE_DELAY_MS);
      }
    } catch (failure) {
      if (failure instanceof Left || left.current || !mounted.current) return;
      if (isNetworkError(failure)) {
        setUnreachable(true);
        setError(unreachableText());
        return;
      }
      // Host commands fail with a bare text that carries no message of its own.
      setError(failure instanceof Error && failure.message ? failure.message : translate("setup.failed"));
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    if (!started.current) {
      started.current = true;
      void run();
    }
    return () => {
      mounted.current = false;
      clearTimeout(doneTimer.current);
    };
  }, [run]);

  const current = STEPS.findIndex((s) => s.key === step);

  const back = async () => {
    left.current = true;
    clearTimeout(doneTimer.current);
    try {
      await clearUserToken();
    } catch (failure) {
      // The stored sign-in is still there, so leaving would bring the user back here at the
      // next start; the screen stays and says why.
      if (mounted.current) setError(typeof failure === "string" && failure !== "" ? failure : translate("setup.failed"));
      left.current = false;
      return;
    }
    const app = useAppStore.getState();
    app.clearAuth();
    app.setScreen("login");
  };

  return (
    <main className="setup-screen" data-screen="setup">
      <Card className="setup-card">
        <CardHeader>
          <div className="setup-eyebrow">
            <span className="setup-eyebrow-mark">§</span>
            <span>{translate("setup.title")}</span>
          </div>
          <CardTitle>{translate("setup.title")}</CardTitle>
          <CardDescription>{translate("setup.description")}</CardDescription>
        </CardHeader>
        <CardContent className="setup-content">
          {STEPS.map((s, index) => {
            const state = current === -1 || index > current ? "after" : index === current ? "current" : "done";
            return (
              <div key={s.key} className="setup-step" data-state={state} data-step={s.key}>
                <span className="setup-step-dot" />
                <span className="setup-step-label">
                  {s.label()}
                  {state === "done" ? " ✓" : ""}
                </span>
              </div>
            );
          })}
          {error !== null && <Alert>{error}</Alert>}
          {unreachable && (
            <Button variant="secondary" onClick={() => void run()}>
              {translate("offline.retry")}
            </Button>
          )}
          {step !== "done" && (
            <button type="button" className="setup-back" onClick={() => void back()}>
              {translate("setup.back")}
            </button>
          )}
        </CardContent>
      </Card>
    </main>
  );
}
