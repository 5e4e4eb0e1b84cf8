// The conversation store's actions that the composer and the screen call, read from the store at
// the moment of the call so that code outside React never holds a stale snapshot.
import { useConversationStore, type ConversationActions } from "../../conversation/conversation-store";

type ComposerActions = Pick<
  ConversationActions,
  | "setEffort"
  | "compactConversation"
  | "undoLastChanges"
  | "stopCloudTurn"
  | "startSessionWithMessage"
  | "takeReturnedDraft"
  | "clearSuggestion"
>;

const store = () => useConversationStore.getState();

export const storeActions: ComposerActions = {
  setEffort: (level, options) => store().setEffort(level, options),
  compactConversation: () => store().compactConversation(),
  undoLastChanges: () => store().undoLastChanges(),
  stopCloudTurn: () => store().stopCloudTurn(),
  startSessionWithMessage: (projectPath, text) => store().startSessionWithMessage(projectPath, text),
  takeReturnedDraft: () => store().takeReturnedDraft(),
  clearSuggestion: () => store().clearSuggestion(),
};
