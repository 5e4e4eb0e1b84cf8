// Sign-in by device code: the service's verification page opens in the system browser and the
// screen polls until the user approves this computer there. The screen's fixed texts are English
// whatever the interface language; the code and the address it shows while waiting have both
// forms, so that a user whose browser did not open can finish the sign-in by hand.
import { ExternalLink, LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { isNetworkError, pollDeviceToken, requestDeviceCode, type DeviceToken, type User } from "../shared/api/api";
import { useAppStore } from "../conversation/app-store";
import { Alert, Button, Card, CardContent, CardDescription, CardHeader, CardTitle } from "../shared/controls/controls";
import { openUrl, writeUserToken } from "../shared/host/host";
import { translate } from "../shared/i18n/i18n";
import { unreachableText } from "../shared/api/unreachable";
import { startDaemon } from "../conversation/daemon-start";
import { autoPair } from "./auto-pair";
import { DeviceCodeBox, readDeviceCode } from "./device-code-box";
import "./login-strings";

export { COPIED_MS } from "./device-code-box";

export const POLL_INTERVAL_MS = 2000;
export const ATTEMPT_LIMIT_MS = 10 * 60 * 1000;

type LoginState = "idle" | "waiting" | "error";

/** One press of "Sign in": its own code, its own polling and its own time limit. */
type Attempt = {
  active: boolean;
  code: string | null;
  poll?: ReturnType<typeof setInterval>;
  limit?: ReturnType<typeof setTimeout>;
};

function stopAttempt(attempt: Attempt | null) {
  if (!attempt) return;
  attempt.active = false;
  attempt.code = null;
  clearInterval(attempt.poll);
  clearTimeout(attempt.limit);
}

/**
 * The failure's message; host facilities fail with a bare text, which carries none. A service
 * out of reach gets the interface's own words instead of the web engine's.
 */
function messageOf(error: unknown, fallback: string): string {
  if (isNetworkError(error)) return unreachableText();
  return error instanceof Error && error.message ? error.message : fallback;
}

function isApproval(answer: DeviceToken): answer is DeviceToken & { token: string; user: User } {
  return (
    answer?.status === "approved" &&
    typeof answer.token === "string" &&
    answer.token !== "" &&
    typeof answer.user === "object" &&
    answer.user !== null
  );
}

export function LoginScreen() {
  const [state, setState] = useState<LoginState>("idle");
  const [error, setError] = useState<string | null>(null);
  // Whether the last poll of the current attempt could not reach the service: the attempt goes
  // on, but the user is told why the approval seems not to arrive.
  const [pollUnreachable, setPollUnreachable] = useState(false);
  // The current attempt's code and address, shown while waiting, and whether the system
  // browser refused to open the address.
  const [device, setDevice] = useState<{ code: string; url: string } | null>(null);
  const [browserFailed, setBrowserFailed] = useState(false);
  const attemptRef = useRef<Attempt | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    // Leaving the screen stops polling; late answers then find their attempt inactive.
    return () => {
      mounted.current = false;
      stopAttempt(attemptRef.current);
    };
  }, []);

  const fail = (attempt: Attempt, message: string) => {
    stopAttempt(attempt);
    if (attemptRef.current !== attempt || !mounted.current) return;
    setError(message);
    setState("error");
  };

  const complete = async (approval: { token: string; user: User }) => {
    const app = useAppStore.getState();
    try {
      await writeUserToken(approval.token);
    } catch (failure) {
      // Going on would sign the user in for this run only and lose the sign-in at the next
      // start without a word; the failure is shown instead so that the user can try again.
      if (mounted.current) {
        // The host's own text says why (no data directory, a full disk), so it is shown as is.
        setError(typeof failure === "string" && failure !== "" ? failure : messageOf(failure, translate("login.saveFailed")));
        setState("error");
      }
      return;
    }
    app.setAuth(approval.token, approval.user);
    await autoPair(approval.token);
    await startDaemon();
    app.setScreen("chat");
  };

  const signIn = async () => {
    stopAttempt(attemptRef.current);
    const attempt: Attempt = { active: true, code: null };
    attemptRef.current = attempt;
    setError(null);
    setPollUnreachable(false);
    setDevice(null);
    setBrowserFailed(false);
    setState("waiting");

    let url: string;
    try {
      const answer = readDeviceCode(await requestDeviceCode());
      if (!attempt.active) return;
      if (answer === null) throw new Error(translate("login.connectionError"));
      attempt.code = answer.code;
      url = answer.url;
      if (mounted.current) setDevice(answer);
    } catch (failure) {
      if (attempt.active) fail(attempt, messageOf(failure, translate("login.error")));
      return;
    }
    try {
      await openUrl(url);
    } catch (failure) {
      // Without a browser the sign-in can still be finished by hand: the code and the address
      // are on screen, so the attempt goes on and says why nothing opened.
      console.warn("Opening the sign-in page failed:", failure);
      if (attempt.active && mounted.current) setBrowserFailed(true);
    }
    if (!attempt.active) return;

    const poll = async () => {
      const code = attempt.code;
      if (!attempt.active || code === null) return;
      let answer: DeviceToken;
      try {
        answer = await pollDeviceToken(code);
      } catch (failure) {
        if (attempt.active) {
          console.warn("Poll error:", failure);
          if (mounted.current && isNetworkError(failure)) setPollUnreachable(true);
        }
        return;
      }
      // Polls overlap; only the first deciding answer of a live attempt counts.
      if (!attempt.active) return;
      if (mounted.current) setPollUnreachable(false);
      if (isApproval(answer)) {
        stopAttempt(attempt);
        await complete(answer);
      } else if (answer?.status === "expired") {
        fail(attempt, translate("login.expired"));
      }
    };
    attempt.poll = setInterval(() => void poll(), POLL_INTERVAL_MS);
    attempt.limit = setTimeout(() => {
      if (attempt.active) fail(attempt, translate("login.timeout"));
    }, ATTEMPT_LIMIT_MS);
  };

  const cancel = () => {
    stopAttempt(attemptRef.current);
    attemptRef.current = null;
    setState("idle");
  };

  const tryAgain = () => {
    setError(null);
    setState("idle");
  };

  return (
    <main className="login-screen" data-screen="login">
      <Card className="login-card">
        <CardHeader>
          <CardTitle>Velkari</CardTitle>
          <CardDescription>{translate("login.subtitle")}</CardDescription>
        </CardHeader>
        <CardContent className="login-content">
          {state === "idle" && (
            <Button onClick={() => void signIn()} style={{ gap: "0.5rem" }}>
              <ExternalLink size={16} aria-hidden="true" />
              {translate("login.signIn")}
            </Button>
          )}
          {state === "waiting" && (
            <div className="login-waiting">
              <div className="login-waiting-row">
                <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
                <span>{translate("login.waiting")}</span>
              </div>
              {browserFailed ? (
                <p className="login-waiting-trouble" role="status">
                  {translate("login.browserFailed")}
                </p>
              ) : (
                <p className="login-waiting-hint">{translate("login.completeInBrowser")}</p>
              )}
              {device !== null && <DeviceCodeBox code={device.code} url={device.url} />}
              {pollUnreachable && (
                <p className="login-waiting-trouble" role="status">
                  {translate("network.stillTrying")}
                </p>
              )}
              <button type="button" className="login-cancel" onClick={cancel}>
                {translate("login.cancel")}
              </button>
            </div>
          )}
          {state === "error" && (
            <div className="login-error">
              <Alert>{error}</Alert>
              <Button variant="secondary" onClick={tryAgain}>
                {translate("login.tryAgain")}
              </Button>
            </div>
          )}
        </CardContent>
      </Card>
    </main>
  );
}
