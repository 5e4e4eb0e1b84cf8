// The start-up sequence: decides the first real screen from what the host has stored.
import { getMe, isAuthRefusal } from "./api";
import { useAppStore } from "./app-store";
import { clearUserToken, hasMachineToken, hasUserToken, readUserToken } from "./host";
import { ensureWatchdog } from "./watchdog";

export async function bootstrap(): Promise<void> {
  const app = useAppStore.getState();
  try {
    if (!(await hasUserToken())) {
      // Nobody has signed in on this computer: nothing to ask the service.
      app.setScreen("login");
      return;
    }
    const token = await readUserToken();

    let user;
    try {
      ({ user } = await getMe(token));
    } catch (error) {
      // Only a token that the service itself refuses is thrown away. When the service cannot
      // be reached or fails on its side, the token stays on disk so that a network blip at
      // start-up does not sign the user out for good; the sign-in screen is shown either way.
      if (isAuthRefusal(error)) await clearUserToken();
      app.setScreen("login");
      return;
    }
    app.setAuth(token, user);

    const machineTokenStored = await hasMachineToken();
    app.setMachineToken(machineTokenStored === true);
    if (machineTokenStored !== true) {
      app.setScreen("setup");
      return;
    }

    app.setWatchdogRunning(await ensureWatchdog());
    app.setScreen("chat");
  } catch (error) {
    console.error("Bootstrap failed:", error);
    app.setError(error instanceof Error ? error.message : String(error));
    app.setScreen("login");
  }
}
