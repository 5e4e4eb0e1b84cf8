// The user's model, thinking, effort and automatic-approval choices. The first three are kept in
// the web view's storage and saved to the service for the signed-in account; automatic approval
// lasts for the conversation only.
import { EFFORT_LEVELS, effortNotice, localNotice, readEffort } from "../local-notices";
import { STORAGE_KEYS } from "../state";
import type { ConversationActions, SliceContext } from "./types";

export type PreferenceActions = Pick<
  ConversationActions,
  "setModel" | "setYoloMode" | "setThinking" | "setEffort" | "applyStoredPreferences"
>;

export function createPreferencesSlice({ set, get, deps, rt }: SliceContext): PreferenceActions {
  return {
    setModel: (selectedModel) => {
      rt.writeStored(STORAGE_KEYS.model, selectedModel);
      set({ selectedModel });
      rt.savePreference({ model: selectedModel });
    },

    setYoloMode: (yoloMode) => set({ yoloMode }),

    setThinking: (thinkingEnabled) => {
      rt.writeStored(STORAGE_KEYS.thinking, thinkingEnabled ? "true" : "false");
      set({ thinkingEnabled });
      rt.savePreference({ thinking: thinkingEnabled });
    },

    setEffort: (level, options = {}) => {
      const effort = readEffort(level);
      if (effort === undefined) return false;
      rt.writeStored(STORAGE_KEYS.effort, effort ?? "");
      set({ currentEffort: effort });
      if (options.save !== false) rt.savePreference({ effort });
      if (options.announce) {
        const notice = localNotice(effortNotice(effort, deps.language()), deps.clock.now());
        set((state) => ({ messages: [...state.messages, notice] }));
      }
      return true;
    },

    applyStoredPreferences: (preferences) => {
      if (!preferences || typeof preferences !== "object") return;
      const store = get();
      const { model, thinking, effort } = preferences as Record<string, unknown>;
      if (typeof model === "string" && model !== "" && model !== store.selectedModel) store.setModel(model);
      if (typeof thinking === "boolean" && thinking !== store.thinkingEnabled) store.setThinking(thinking);
      if (!Object.hasOwn(preferences, "effort")) return;
      // Only the known levels are taken; "auto" is kept as none and never arrives as a word.
      const known = typeof effort === "string" && (EFFORT_LEVELS as readonly string[]).includes(effort);
      const level = effort === null || effort === "" ? null : known ? effort : undefined;
      if (level !== undefined && level !== store.currentEffort) store.setEffort(level, { save: false });
    },
  };
}
