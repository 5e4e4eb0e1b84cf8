// The one store of the window. It is born with the page holding the application's slice
// (screen, account, usage), so that the sign-in and setup screens draw without the conversation
// engine; conversation-store.ts adds the conversation's slices to this same store when the chat
// or settings screen first loads. Views select only the fields they read; code outside React
// uses getState().
import { create } from "zustand";
import { createAppSlice, type AppState } from "./store/app-slice";

export { SCREENS, type AppState, type OfflineReason, type Screen } from "./store/app-slice";

export const useAppStore = create<AppState>()((set, get) => createAppSlice(set, get));

/** The store itself, for code outside React. */
export const AppStore = useAppStore;
