// Pairs the computer with the signed-in account when no machine token is stored. The screen has
// no way back: on failure it stays until the program is started again, except when the service
// could not be reached, which a "Retry" button mends without a restart. Its texts are Russian
// whatever the interface language, except the daemon step's label and the network texts.
import { useCallback, useEffect, useRef, useState } from "react";
import { isNetworkError, pairClaim, pairInit } from "./api";
import { useAppStore } from "./app-store";
import { Alert, Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "./controls";
import { getDeviceId, writeMachineToken } from "./host";
import { translate } from "./i18n";
import { confirmedMachineToken, machineName, waitForPairing } from "./pairing";
import { unreachableText } from "./unreachable";
import { startDaemon } from "./daemon-start";

export type SetupStep = "starting" | "initializing" | "claiming" | "polling" | "saving" | "starting_watchdog" | "done";

const STEPS: { key: Exclude<SetupStep, "starting">; label: () => string }[] = [
  { key: "initializing", label: () => "Инициализация" },
  { key: "claiming", label: () => "Привязка к аккаунту" },
  { key: "polling", label: () => "Ожидание подтверждения" },
  { key: "saving", label: () => "Сохранение" },
  { key: "starting_watchdog", label: () => translate("setup.starting") },
  { key: "done", label: () => "Готово" },
];

export const DONE_DELAY_MS = 500;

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

  const run = useCallback(async () => {
    const show = (next: SetupStep) => {
      if (mounted.current) setStep(next);
    };
    const app = useAppStore.getState();
    const token = app.userToken;
    if (token === null) {
      setError("No user token");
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
      if (mounted.current) {
        doneTimer.current = setTimeout(() => useAppStore.getState().setScreen("chat"), DONE_DELAY_MS);
      }
    } catch (failure) {
      if (!mounted.current) return;
      if (isNetworkError(failure)) {
        setUnreachable(true);
        setError(unreachableText());
        return;
      }
      // Host commands fail with a bare text that carries no message of its own.
      setError(failure instanceof Error && failure.message ? failure.message : "Setup failed");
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

  return (
    <div className="setup-screen" data-screen="setup">
      <Card className="setup-card">
        <CardHeader>
          <div className="setup-eyebrow">
            <span className="setup-eyebrow-mark">§</span>
            <span>Настройка</span>
          </div>
          <CardTitle>Настройка</CardTitle>
          <CardDescription>Привязываем компьютер к аккаунту.</CardDescription>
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
        </CardContent>
      </Card>
    </div>
  );
}
