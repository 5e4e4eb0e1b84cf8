// Chat-mode turns: one request to the cloud model per message, run by the cloud turn engine.
import type { ConversationActions, SliceContext } from "./types";

export type CloudTurnActions = Pick<
  ConversationActions,
  "sendCloudMessage" | "resendMessage" | "editMessage" | "regenerateAnswer" | "stopCloudTurn"
>;

export function createCloudTurnSlice({ get, rt }: SliceContext): CloudTurnActions {
  return {
    sendCloudMessage: (text, userToken) => {
      const { thinkingEnabled, selectedModel } = get();
      rt.cloud.start(text, userToken, thinkingEnabled, selectedModel);
    },

    resendMessage: (messageId, userToken) => {
      const { thinkingEnabled, selectedModel, mode } = get();
      // A Code-mode message that did not go out is already back in the composer; it never goes
      // to the cloud model.
      if (mode !== "chat") return false;
      return rt.cloud.resend(messageId, userToken, thinkingEnabled, selectedModel);
    },

    // Code mode offers neither: the agent has already acted on the history.
    editMessage: (messageId, text, userToken) => {
      const { thinkingEnabled, selectedModel, mode } = get();
      return mode === "chat" && rt.cloud.edit(messageId, text, userToken, thinkingEnabled, selectedModel);
    },

    regenerateAnswer: (userToken) => {
      const { thinkingEnabled, selectedModel, mode } = get();
      return mode === "chat" && rt.cloud.regenerate(userToken, thinkingEnabled, selectedModel);
    },

    stopCloudTurn: () => rt.cloud.stop(),
  };
}
