// The shape of the conversation store that its slices are bound into, what each slice is handed, and the collaborators they use (relay client, service, cloud stream, storage, display
// frames, clock), which are injectable so that every rule can be exercised without a network.
import type { StoreApi } from "zustand";
import type * as serviceApi from "../../shared/api/api";
import type { Lang } from "../../shared/i18n/i18n";
import type { AttachmentRefusal } from "../attachment-rules";
import type { streamCloudMessages } from "../cloud-stream";
import type { RelayClient } from "../relay-client";
import type { EngineClock, FrameScheduler } from "../session-engine";
import type { ConversationState, ErrorKind, KeyValueStorage } from "../state";
import type { Attachment } from "../types";
import type { ConversationRuntime } from "./runtime";

export type ConversationActions = {
  setMode: (mode: ConversationState["mode"]) => void;
  setChatMode: (chatMode: ConversationState["chatMode"]) => void;
  sendCloudMessage: (text: string, userToken: string) => void;
  /** Sends a Chat-mode question marked as not sent again, as it was; false when refused. */
  resendMessage: (messageId: string, userToken: string) => boolean;
  /** Chat mode: sends a question again with edited text; the answers after it are replaced once
   *  the new one is complete (see edit-turn.ts). False when refused. */
  editMessage: (messageId: string, text: string, userToken: string) => boolean;
  /** Chat mode: asks the last question again for a new answer in place of the last one. */
  regenerateAnswer: (userToken: string) => boolean;
  initClient: (userToken: string) => void;
  /** What the chat screen does when it is shown to a signed-in user: publishes the token's copy
   *  on the window, starts the relay unless a client exists, and loads the stored preferences.
   *  Returns what the screen calls when it leaves or the token changes: a late answer is ignored. */
  startConversation: (userToken: string) => () => void;
  /** Copies the service's stored preferences in, checking every field's type first; the service
   *  already holds them, so the effort is not saved back. */
  applyStoredPreferences: (preferences: unknown) => void;
  disposeClient: () => void;
  selectMachine: (machineId: string) => void;
  createSession: (projectPath: string) => void;
  setModel: (model: string) => void;
  setYoloMode: (on: boolean) => void;
  setThinking: (on: boolean) => void;
  /** Adds the files that fit within the limits and names the rest in `error`; answers the ones
   *  left out, so that a caller with refusals of its own can say them all in one notice. */
  addAttachments: (attachments: Attachment[]) => AttachmentRefusal[];
  removeAttachment: (index: number) => void;
  clearAttachments: () => void;
  sendMessage: (text: string) => void;
  resolvePermission: (requestId: string, allowed: boolean, scope?: "once" | "session", reason?: string) => void;
  cancelSession: () => void;
  reset: () => void;
  /** Sets the effort level ("auto", "" or null for automatic; "med" means "medium"); stores it,
   *  saves the preference unless `save` is false, adds the "Effort set to" notice when `announce`;
   *  returns false and changes nothing for an unknown level. */
  setEffort: (level: string | null, options?: { announce?: boolean; save?: boolean }) => boolean;
  /** Keeps the first and the last 8 messages and adds a notice of what was removed (local only). */
  compactConversation: () => void;
  /** Asks the agent session to revert its last file changes; does nothing without a session. */
  undoLastChanges: () => void;
  /** The Stop button in Chat mode: aborts the cloud request and keeps (and saves) what came. */
  stopCloudTurn: () => void;
  /** Creates a Code-mode session and sends `text` as its first message once it exists; if the
   *  session cannot be created the text comes back in `returnedDraft`. False when refused at once. */
  startSessionWithMessage: (projectPath: string, text: string) => boolean;
  /** Hands back (and forgets) a first message whose session could not be created. */
  takeReturnedDraft: () => string | null;
  /** Opens a stored conversation as listed by the service (token: the signed-in one when absent);
   *  a later open or another conversation wins over an answer still on its way. Resolves false
   *  when it was not opened. */
  openStoredSession: (session: StoredSession, userToken?: string | null) => Promise<boolean>;
  /** Asks the relay to resume the stored Code-mode conversation; only its answer is adopted. */
  resumeSession: (dbSessionId: string) => void;
  /** Forgets the proposed next message. */
  clearSuggestion: () => void;
  /** Shows an error found by a view (for example a refused microphone); `kind` picks the wording. */
  showError: (message: string, kind: ErrorKind) => void;
  /** Removes the error shown. */
  clearError: () => void;
  /** "Retry now": the relay client makes the attempt its back-off waits for at once. */
  retryConnection: () => void;
  /** The store's part of signing out: ends the turn and the relay connection and forgets every
   *  account-bound field and the published copy of the user token. sign-out.ts runs the rest. */
  signOut: () => void;
};

/** The fields of a listed stored conversation that opening it reads. */
export type StoredSession = Pick<serviceApi.Session, "id" | "mode"> & { project_path?: string | null };

export type ConversationStore = ConversationState & ConversationActions;

export type ConversationService = {
  createSession: (token: string, record: Record<string, unknown>) => Promise<{ session: { id: string } }>;
  saveMessage: (token: string, sessionId: string, role: string, content: unknown, clientId?: string) => Promise<void>;
  savePreferences: (token: string, preferences: serviceApi.Preferences) => Promise<void>;
  getSessionMessages: (token: string, sessionId: string) => Promise<{ messages: serviceApi.StoredMessage[] }>;
  getPreferences?: (token: string) => Promise<{ preferences: serviceApi.Preferences }>;
  /** Removes a stored conversation that an edited one replaces. */
  deleteSession?: (token: string, sessionId: string) => Promise<unknown>;
};

export type ConversationDeps = {
  storage: KeyValueStorage | null;
  makeRelayClient: (userToken: string) => RelayClient;
  service: ConversationService;
  stream: typeof streamCloudMessages;
  frames: FrameScheduler;
  clock: EngineClock;
  /** The signed-in user's token, which lives in AppStore only. */
  userToken: () => string | null;
  /** The signed-in account (its e-mail address), which queued Chat-mode saves belong to. */
  account: () => string | null;
  /** Publishes the copy of the user token that outside code reads from the window. */
  publishToken: (token: string) => void;
  /** Removes the copy of the user token that the chat screen publishes, at sign-out. */
  forgetPublishedToken: () => void;
  /** The interface language, for the local notices the store writes. */
  language: () => Lang;
  logger: Pick<Console, "error">;
  /** Whether the daemon on this computer is being (re)started right now. */
  daemonStarting: () => boolean;
  /** Resolves once the daemon start sequence running now has ended. */
  daemonReady: () => Promise<void>;
};

/** What every slice of the conversation is built with. */
export type SliceContext = {
  set: StoreApi<ConversationStore>["setState"];
  get: () => ConversationStore;
  api: StoreApi<ConversationStore>;
  deps: ConversationDeps;
  /** The engine's live values that no view reads (see runtime.ts). */
  rt: ConversationRuntime;
};
