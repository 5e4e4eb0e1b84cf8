// The single place where the interface keeps the conversation: the relay connection and its
// state, the current session, the finished messages and the one still streaming, the requests
// waiting for the user, the machines, the attachments and the user's choices. Views read it
// through the hook and change it only through its actions; code outside React uses getState().
//
// The store is bound from slices that each own one concern (store/*-slice.ts): the connection,
// the conversation's session, Code-mode turns, attachments, preferences and Chat-mode turns. The
// live values they share (relay listeners, routing, queued answers, the text waiting for its
// frame, the cloud turn) are kept outside the state in store/runtime.ts.
import { create } from "zustand";
import * as serviceApi from "../shared/api/api";
import { useLanguageStore } from "../shared/i18n/i18n";
import { useAppStore } from "./app-store";
import { streamCloudMessages } from "./cloud-stream";
import { whenDaemonReady } from "./daemon-start";
import { RelayClient } from "./relay-client";
import { defaultFrameScheduler, systemClock } from "./session-engine";
import { initialConversationState, type KeyValueStorage } from "./state";
import { createAttachmentsSlice } from "./store/attachments-slice";
import { createCloudTurnSlice } from "./store/cloud-turn-slice";
import { createConnectionSlice } from "./store/connection-slice";
import { createPreferencesSlice } from "./store/preferences-slice";
import { createRelayTurnSlice } from "./store/relay-turn-slice";
import { createRuntime } from "./store/runtime";
import { createSessionSlice } from "./store/session-slice";
import type { ConversationDeps, ConversationStore as StoreShape } from "./store/types";

export type { ConversationState, ErrorKind } from "./state";
export type { ConversationActions, ConversationDeps, ConversationService, StoredSession } from "./store/types";
export type ConversationStore = StoreShape;
export { COMPUTER_UNAVAILABLE, CONNECTION_LOST, NOT_CONNECTED } from "./store/common";
export { AGENT_ONLINE_WAIT_MS } from "./store/runtime";
export { isReadOnlyCommand, mayApproveAutomatically } from "./automatic-approval";
export { attachmentSize, MAX_ATTACHMENT_BYTES, MAX_ATTACHMENTS } from "./attachment-rules";
export { storedContent } from "./cloud-messages";
export { EFFORT_LEVELS } from "./local-notices";

function defaultStorage(): KeyValueStorage | null {
  try {
    return (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

type Published = { __velkari_userToken?: string | null };

function defaultDeps(): ConversationDeps {
  return {
    storage: defaultStorage(),
    makeRelayClient: (token) => new RelayClient(token),
    service: serviceApi,
    stream: streamCloudMessages,
    frames: defaultFrameScheduler(),
    clock: systemClock,
    userToken: () => useAppStore.getState().userToken,
    account: () => useAppStore.getState().user?.email ?? null,
    publishToken: (token) => {
      (globalThis as Published).__velkari_userToken = token;
    },
    forgetPublishedToken: () => {
      delete (globalThis as Published).__velkari_userToken;
    },
    language: () => useLanguageStore.getState().lang,
    logger: console,
    daemonStarting: () => useAppStore.getState().daemonStarting,
    daemonReady: whenDaemonReady,
  };
}

export function createConversationStore(overrides: Partial<ConversationDeps> = {}) {
  const deps: ConversationDeps = { ...defaultDeps(), ...overrides };
  return create<ConversationStore>()((set, get, api) => {
    const ctx = { set, get, api, deps, rt: createRuntime(api, deps) };
    return {
      ...initialConversationState(deps.storage),
      ...createConnectionSlice(ctx),
      ...createSessionSlice(ctx),
      ...createRelayTurnSlice(ctx),
      ...createAttachmentsSlice(ctx),
      ...createPreferencesSlice(ctx),
      ...createCloudTurnSlice(ctx),
    };
  });
}

export type ConversationStoreApi = ReturnType<typeof createConversationStore>;

/** The application's conversation store. */
export const useConversationStore = createConversationStore();

/** The store itself, for code outside React. */
export const ConversationStore = useConversationStore;
