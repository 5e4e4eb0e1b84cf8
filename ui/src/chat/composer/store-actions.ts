// The conversation store's actions that the composer calls, in one place. Some of them are
// newer than the screen; calling through here keeps every call site the same while the store
// grows, and a missing action does nothing rather than writing store fields from a view.
import { useConversationStore } from "../../conversation/conversation-store";

type EffortOptions = { announce?: boolean; save?: boolean };

type ComposerActions = {
  setEffort: (level: string | null, options?: EffortOptions) => boolean;
  compactConversation: () => void;
  undoLastChanges: () => void;
  stopCloudTurn: () => void;
  startSessionWithMessage: (projectPath: string, text: string) => boolean;
  takeReturnedDraft: () => string | null;
  clearSuggestion: () => void;
};

function action<K extends keyof ComposerActions>(name: K): ComposerActions[K] | undefined {
  const value = (useConversationStore.getState() as unknown as Partial<ComposerActions>)[name];
  return typeof value === "function" ? value : undefined;
}

export const storeActions: ComposerActions = {
  setEffort: (level, options) => action("setEffort")?.(level, options) ?? false,
  compactConversation: () => action("compactConversation")?.(),
  undoLastChanges: () => action("undoLastChanges")?.(),
  stopCloudTurn: () => action("stopCloudTurn")?.(),
  startSessionWithMessage: (projectPath, text) => action("startSessionWithMessage")?.(projectPath, text) ?? false,
  takeReturnedDraft: () => action("takeReturnedDraft")?.() ?? null,
  clearSuggestion: () => action("clearSuggestion")?.(),
};
