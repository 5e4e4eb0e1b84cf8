// The application-wide state: which screen is shown and who is signed in. Every screen moves to
// another through setScreen; non-React code reads and acts through getState().
import { create } from "zustand";
import { getUsage, type Usage, type User } from "./api";

export const SCREENS = ["loading", "login", "register", "setup", "dashboard", "chat", "settings"] as const;
export type Screen = (typeof SCREENS)[number];

export type AppState = {
  screen: Screen;
  userToken: string | null;
  user: User | null;
  hasMachineToken: boolean;
  watchdogRunning: boolean;
  error: string | null;
  usage: Usage | null;

  setScreen: (screen: Screen) => void;
  setAuth: (token: string, user: User) => void;
  clearAuth: () => void;
  setMachineToken: (has: boolean) => void;
  setWatchdogRunning: (running: boolean) => void;
  setError: (error: string | null) => void;
  refreshUsage: () => Promise<void>;
};

export const useAppStore = create<AppState>()((set, get) => ({
  screen: "loading",
  userToken: null,
  user: null,
  hasMachineToken: false,
  watchdogRunning: false,
  error: null,
  usage: null,

  setScreen: (screen) => set({ screen }),
  setAuth: (userToken, user) => set({ userToken, user }),
  clearAuth: () => set({ userToken: null, user: null, usage: null }),
  setMachineToken: (hasMachineToken) => set({ hasMachineToken }),
  setWatchdogRunning: (watchdogRunning) => set({ watchdogRunning }),
  setError: (error) => set({ error }),

  refreshUsage: async () => {
    // The token is read now, so a refresh asked for after sign-out does nothing.
    const token = get().userToken;
    if (token === null) return;
    try {
      const usage = await getUsage(token);
      // A sign-out while the request was in flight must not bring the figures back.
      if (get().userToken === token) set({ usage });
    } catch {
      // Usage is background information: the previous figures stay and nothing is reported.
    }
  },
}));

/** The store itself, for code outside React. */
export const AppStore = useAppStore;
