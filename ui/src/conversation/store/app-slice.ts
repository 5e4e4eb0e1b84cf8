// The application's part of the store: which screen is shown and who is signed in. Every screen
// moves to another through setScreen. The signed-in user's token lives here and nowhere else;
// the conversation's slices read it from the same state when they save a preference or open a
// stored conversation.
import type { StoreApi } from "zustand";
import { getUsage, type Usage, type User } from "../../shared/api/api";

export const SCREENS = ["loading", "login", "register", "setup", "offline", "dashboard", "chat", "settings"] as const;
export type Screen = (typeof SCREENS)[number];

/**
 * Why the stored sign-in could not be checked at start-up: the service could not be reached at
 * all, or it answered with an error that says nothing about the token (a 500, a proxy's page).
 * Either way the token is kept and the offline screen tries again.
 */
export type OfflineReason = { kind: "network" } | { kind: "service"; message: string | null };

export type AppFields = {
  screen: Screen;
  userToken: string | null;
  user: User | null;
  hasMachineToken: boolean;
  watchdogRunning: boolean;
  /** True while the daemon start sequence runs (daemon-start.ts); Code mode waits for it. */
  daemonStarting: boolean;
  error: string | null;
  usage: Usage | null;
  /** When `usage` last arrived (ms since the epoch), from whichever view asked for it. */
  usageAt: number | null;
  /** Set while the offline screen stands in for a start-up that could not check the sign-in. */
  offline: OfflineReason | null;
};

export type AppActions = {
  setScreen: (screen: Screen) => void;
  setAuth: (token: string, user: User) => void;
  clearAuth: () => void;
  setMachineToken: (has: boolean) => void;
  setWatchdogRunning: (running: boolean) => void;
  setDaemonStarting: (starting: boolean) => void;
  setError: (error: string | null) => void;
  setOffline: (offline: OfflineReason | null) => void;
  /** Yields the failure that it swallowed, or null, so that a view can say why nothing came. */
  refreshUsage: () => Promise<unknown>;
};

export type AppState = AppFields & AppActions;

/** The fields that belong to the signed-in account; clearAuth and sign-out forget them. */
export const signedOutAccount = { userToken: null, user: null, usage: null, usageAt: null } satisfies Partial<AppFields>;

export function createAppSlice(set: StoreApi<AppState>["setState"], get: () => AppState): AppState {
  return {
    screen: "loading",
    userToken: null,
    user: null,
    hasMachineToken: false,
    watchdogRunning: false,
    daemonStarting: false,
    error: null,
    usage: null,
    usageAt: null,
    offline: null,

    setScreen: (screen) => set({ screen }),
    setAuth: (userToken, user) => set({ userToken, user }),
    clearAuth: () => set(signedOutAccount),
    setMachineToken: (hasMachineToken) => set({ hasMachineToken }),
    setWatchdogRunning: (watchdogRunning) => set({ watchdogRunning }),
    setDaemonStarting: (daemonStarting) => set({ daemonStarting }),
    setError: (error) => set({ error }),
    setOffline: (offline) => set({ offline }),

    refreshUsage: async () => {
      // The token is read now, so a refresh asked for after sign-out does nothing.
      const token = get().userToken;
      if (token === null) return null;
      try {
        const usage = await getUsage(token);
        // A sign-out while the request was in flight must not bring the figures back.
        if (get().userToken === token) set({ usage, usageAt: Date.now() });
        return null;
      } catch (failure) {
        // Usage is background information: the previous figures stay and the store reports
        // nothing; the failure only goes back to the caller that asked.
        return failure;
      }
    },
  };
}
