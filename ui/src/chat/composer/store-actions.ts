// The conversation store's actions that the composer calls, in one place. Some of them are
// newer than the screen; calling through here keeps every call site the same while the store
// grows, and a missing action does nothing rather than writing store fields from a view.
import { useConversationStore } from "../../conversation/conversation-store";

type ComposerActions = {
  setEffort: (level: string | null) => void;
  compactConversation: () => void;
  undoLastChanges: () => void;
  stopCloudTurn: () => void;
  startSessionWithMessage: (projectPath: string, text: string) => void;
  clearSuggestion: () => void;
};

function action<K extends keyof ComposerActions>(name: K): ComposerActions[K] | undefined {
  const value = (useConversationStore.getState() as unknown as Partial<ComposerActions>)[name];
  return typeof value === "function" ? value : undefined;
}

export const storeActions: ComposerActions = {
  setEffort: (level) => action("setEffort")?.(level),
  compactConversation: () => action("compactConversation")?.(),
  undoLastChanges: () => action("undoLastChanges")?.(),
  stopCloudTurn: () => action("stopCloudTurn")?.(),
  startSessionWithMessage: (projectPath, text) => action("startSessionWithMessage")?.(projectPath, text),
  clearSuggestion: () => action("clearSuggestion")?.(),
};
