// The relay connection: making and closing the client, the machines it lists and the one chosen.
import { initialRouting } from "../relay-routing";
import { createRelayHandlers } from "./relay-handlers";
import type { ConversationActions, SliceContext } from "./types";

export type ConnectionActions = Pick<
  ConversationActions,
  "initClient" | "startConversation" | "disposeClient" | "selectMachine" | "retryConnection"
>;

export function createConnectionSlice(ctx: SliceContext): ConnectionActions {
  const { set, get, deps, rt } = ctx;
  const { onConnectionState, onRelayMessage } = createRelayHandlers(ctx);
  return {
    initClient: (userToken) => {
      const client = deps.makeRelayClient(userToken);
      const offState = client.onStateChange(onConnectionState);
      const offMessage = client.onMessage(onRelayMessage);
      rt.unsubscribeClient = () => {
        offState();
        offMessage();
      };
      client.connect();
      set({ relayClient: client });
      // The window has its token: Chat-mode saves left waiting by an earlier run can go out.
      rt.cloud.useToken(userToken);
    },

    startConversation: (userToken) => {
      deps.publishToken(userToken);
      if (!get().relayClient) get().initClient(userToken);
      let current = true;
      deps.service.getPreferences?.(userToken).then(
        (answer) => {
          // A later token (another account) has its own preferences.
          if (current) get().applyStoredPreferences(answer?.preferences);
        },
        () => {
          // Without the stored preferences the local ones stand, as they were.
        },
      );
      return () => {
        current = false;
      };
    },

    disposeClient: () => {
      const client = get().relayClient;
      // The store stops listening first: the closing socket's notifications describe a sign-out,
      // not a lost connection, and must not reach whoever signs in next. So this action ends
      // the turn in flight itself.
      rt.unsubscribeClient?.();
      rt.unsubscribeClient = null;
      client?.disconnect();
      rt.startNewConversation();
      rt.routing = initialRouting;
      set({
        relayClient: null,
        currentSessionId: null,
        currentDbSessionId: null,
        streamingAssistant: null,
        connectionState: "disconnected",
        messages: [],
        pendingPermissions: [],
        pendingFirstMessage: null,
        isSending: false,
        activeAgents: {},
      });
    },

    selectMachine: (selectedMachineId) => set({ selectedMachineId }),

    retryConnection: () => get().relayClient?.retryNow(),
  };
}
