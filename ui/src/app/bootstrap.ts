// The start-up sequence: decides the first real screen from what the host has stored. It runs
// when the router is first mounted and again from the offline screen, each time from the top,
// so that a token changed or removed meanwhile is read afresh.
import { ApiError, getMe, isAuthRefusal, isNetworkError } from "../shared/api/api";
import { useAppStore, type OfflineReason } from "../conversation/app-store";
import { clearUserToken, hasMachineToken, hasUserToken, readUserToken } from "../shared/host/host";
import { startDaemon } from "../conversation/daemon-start";

/** The screen a run of the sequence ended on. */
export type StartupOutcome = "login" | "setup" | "chat" | "offline";

/**
 * How long the check of the stored token may wait for the service's answer. A service whose
 * packets vanish never fails the request by itself, and the user would watch the loading view
 * for good; after this long the offline screen takes over and retries.
 */
export const TOKEN_CHECK_TIMEOUT_MS = 10_000;

/**
 * What a failed check of the stored token means. Only a 401 is the service saying that the
 * token is no good; every other failure says nothing about the token, so the user stays signed
 * in and waits on the offline screen instead of being sent to a sign-in that cannot work
 * either. A 500 or a proxy's error page is treated like an outage for the same reason: the
 * service is there but cannot vouch for the token now, and it usually recovers by itself.
 */
export function tokenCheckOutcome(error: unknown): "refused" | OfflineReason {
  if (isAuthRefusal(error)) return "refused";
  if (isNetworkError(error)) return { kind: "network" };
  // A 2xx answer that is not JSON (a captive portal's page, say) fails parsing with a text
  // that would mean nothing to the user, so only the service's own error text is kept.
  return { kind: "service", message: error instanceof ApiError ? error.message : null };
}

export type BootstrapOptions = {
  /** Told as soon as a stored sign-in is found, before the service has checked it. */
  onStoredSignIn?: () => void;
};

export async function bootstrap(options: BootstrapOptions = {}): Promise<StartupOutcome> {
  const app = useAppStore.getState();
  try {
    // The token is read while the host is still asked whether one is stored, so that a stored
    // one (read from the keyring, which takes a while) arrives a round trip sooner. Without one
    // the read fails, and nothing is made of that failure.
    const stored = hasUserToken();
    const reading = readUserToken();
    reading.catch(() => {});
    if (!(await stored)) {
      // Nobody has signed in on this computer: nothing to ask the service.
      app.setOffline(null);
      app.setScreen("login");
      return "login";
    }
    options.onStoredSignIn?.();
    const token = await reading;

    let user;
    try {
      ({ user } = await getMe(token, { timeoutMs: TOKEN_CHECK_TIMEOUT_MS }));
    } catch (error) {
      const outcome = tokenCheckOutcome(error);
      if (outcome === "refused") {
        await clearUserToken();
        app.setOffline(null);
        app.setScreen("login");
        return "login";
      }
      app.setOffline(outcome);
      app.setScreen("offline");
      return "offline";
    }
    app.setOffline(null);
    // A retry from the offline screen has reached the service; what follows can take seconds
    // (the daemon's restart), and the loading view says so rather than the offline screen.
    if (useAppStore.getState().screen === "offline") app.setScreen("loading");
    app.setAuth(token, user);
    return await enterSignedIn();
  } catch (error) {
    console.error("Bootstrap failed:", error);
    app.setOffline(null);
    app.setError(error instanceof Error ? error.message : String(error));
    app.setScreen("login");
    return "login";
  }
}

/**
 * The steps after a sign-in was confirmed: pairing if needed, then the chat, with the daemon's
 * restart running behind it. Chat mode needs no daemon; Code mode's requests wait for the
 * restart to end (daemon-start.ts), so that none goes to the daemon being replaced.
 */
async function enterSignedIn(): Promise<StartupOutcome> {
  const app = useAppStore.getState();
  const machineTokenStored = await hasMachineToken();
  app.setMachineToken(machineTokenStored === true);
  if (machineTokenStored !== true) {
    app.setScreen("setup");
    return "setup";
  }

  void startDaemon();
  app.setScreen("chat");
  return "chat";
}
