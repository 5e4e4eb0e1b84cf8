// The single place where the interface keeps the conversation: the relay connection and its
// state, the current session, the finished messages and the one still streaming, the requests
// waiting for the user, the machines, the attachments and the user's choices. Views read it
// through the hook and change it only through its actions; code outside React uses getState().
//
// The store composes pieces that each own one concern: the session event engine (relay turns,
// text batched per display frame), the cloud turn engine (Chat-mode requests and saving), the
// relay routing (what a relay message changes), and small pure rules for attachments, notices and
// automatic approval. Its collaborators (relay client, service, cloud stream, storage, display
// frames, clock) are injectable so that each rule can be exercised without a network.

import { create } from "zustand";
import * as serviceApi from "../shared/api/api";
import { useAppStore } from "./app-store";
import { whenDaemonReady } from "./daemon-start";
import { useLanguageStore, type Lang } from "../shared/i18n/i18n";
import { admitAttachments, attachmentLimitError, refusalNotice, relayContent, type AttachmentRefusal } from "./attachment-rules";
import { streamCloudMessages } from "./cloud-stream";
import { CloudTurnEngine } from "./cloud-turn";
import { compactMessages, localNotice, readEffort } from "./local-notices";
import {
  cancelSessionMessage,
  createSessionMessage,
  permissionResponse,
  readRelayMessage,
  resumeSessionMessage,
  undoSessionMessage,
  userMessage,
} from "./protocol";
import { RelayClient } from "./relay-client";
import { COMPUTER_GONE_TEXT, interruptTurn } from "./relay-recovery";
import {
  awaitSession,
  connectionLost,
  initialRouting,
  leaveRequests,
  routeRelayMessage,
  type RelayRouting,
} from "./relay-routing";
import { defaultFrameScheduler, SessionEventEngine, systemClock, type EngineClock, type FrameScheduler } from "./session-engine";
import { appendText, newStreamingMessage, type StateChange } from "./session-reducer";
import {
  errorKindOf,
  initialConversationState,
  STORAGE_KEYS,
  type ConversationState,
  type ErrorKind,
  type KeyValueStorage,
} from "./state";
import { storedMessagesToConversation } from "./stored-session";
import type { Attachment, ChatMessage, ConnectionState, InterruptReason } from "./types";

export type { ConversationState, ErrorKind } from "./state";
export { isReadOnlyCommand, mayApproveAutomatically } from "./automatic-approval";
export { attachmentSize, MAX_ATTACHMENT_BYTES, MAX_ATTACHMENTS } from "./attachment-rules";
export { storedContent } from "./cloud-turn";
export { EFFORT_LEVELS } from "./local-notices";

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
  /** Opens a stored conversation as listed by the service (token: the published one when absent);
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
   *  account-bound field and the published user token. The view clears the host token and AppStore. */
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
  /** The user token the chat screen publishes for preference saves, if any. */
  publishedToken: () => string | null | undefined;
  /** Removes the token the chat screen published, at sign-out. */
  forgetPublishedToken: () => void;
  /** The interface language, for the local notices the store writes. */
  language: () => Lang;
  /** The signed-in account (its e-mail address), which queued Chat-mode saves belong to. */
  account: () => string | null;
  logger: Pick<Console, "error">;
  /** Whether the daemon on this computer is being (re)started right now. */
  daemonStarting: () => boolean;
  /** Resolves once the daemon start sequence running now has ended. */
  daemonReady: () => Promise<void>;
};

/**
 * How long a session request that waited for the daemon's restart then waits for the computer
 * to be reported online again: the new daemon connects to the service just after it starts.
 * After that the request goes out anyway and the relay's answer says what is wrong.
 */
export const AGENT_ONLINE_WAIT_MS = 10_000;

export const CONNECTION_LOST = "Connection lost. Reconnecting...";
export const NOT_CONNECTED = "Not connected to the relay.";
export const COMPUTER_UNAVAILABLE = COMPUTER_GONE_TEXT;

/** The relay form of a user message already shown in the conversation. */
function relayMessageFor(message: ChatMessage, sessionId: string, state: ConversationState): Record<string, unknown> {
  const { content, images } = relayContent(message.text ?? "", message.attachments ?? []);
  return userMessage({
    sessionId,
    content,
    images,
    thinking: state.thinkingEnabled,
    effort: state.currentEffort,
    yolo: state.yoloMode,
  });
}
const FIRST_MESSAGE_DELAY_MS = 300;

const failure = (text: string, kind: ErrorKind = errorKindOf(text)) => ({ error: text, errorKind: kind });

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
    publishedToken: () => (globalThis as Published).__velkari_userToken,
    forgetPublishedToken: () => {
      delete (globalThis as Published).__velkari_userToken;
    },
    language: () => useLanguageStore.getState().lang,
    account: () => useAppStore.getState().user?.email ?? null,
    logger: console,
    daemonStarting: () => useAppStore.getState().daemonStarting,
    daemonReady: whenDaemonReady,
  };
}

const hasBlocks = (message: ChatMessage | null): message is ChatMessage => (message?.blocks ?? []).length > 0;

/** What every new conversation starts from. Automatic approval was granted for the old one only. */
const clearedConversation = {
  currentSessionId: null,
  currentDbSessionId: null,
  currentProjectPath: null,
  streamingAssistant: null,
  error: null,
  errorKind: null,
  messages: [],
  pendingPermissions: [],
  pendingFirstMessage: null,
  yoloMode: false,
  waitingAnswers: [],
  sessionEnded: false,
  // The agent's suggestion is for the conversation it came with, never for the next one.
  promptSuggestion: null,
} satisfies Partial<ConversationState>;

/**
 * Each mode keeps the attachments of its own draft: what was added in Chat never goes with a Code
 * message, and comes back when the user returns to Chat.
 */
function enterMode(state: ConversationState, mode: ConversationState["mode"]): Partial<ConversationState> {
  if (mode === state.mode) return {};
  return { mode, pendingAttachments: state.otherModeAttachments, otherModeAttachments: state.pendingAttachments };
}

/** Everything that belonged to a signed-in account, beyond the conversation itself. */
const signedOut = {
  ...clearedConversation,
  relayClient: null,
  connectionState: "disconnected",
  isSending: false,
  cloudAbortController: null,
  pendingAttachments: [],
  otherModeAttachments: [],
  machines: [],
  selectedMachineId: null,
  activeAgents: {},
  promptSuggestion: null,
  tokenBudgetPercent: 0,
  tokenBudgetUsed: 0,
  sessionCostUsd: 0,
  sessionInputTokens: 0,
  sessionOutputTokens: 0,
  sessionCalls: 0,
  returnedDraft: null,
  reconnectAttempt: 0,
  waitingForAgent: false,
} satisfies Partial<ConversationState>;

export function createConversationStore(overrides: Partial<ConversationDeps> = {}) {
  const deps: ConversationDeps = { ...defaultDeps(), ...overrides };
  const { clock, service } = deps;

  return create<ConversationStore>()((set, get, api) => {
    // Handing zustand the state object itself means "nothing changed": no subscriber is woken.
    const access = {
      getState: get,
      setState: (change: StateChange | ((state: ConversationState) => StateChange)) =>
        set((state) => (typeof change === "function" ? change(state) : change) as Partial<ConversationStore>),
    };
    const sessionEvents = new SessionEventEngine(
      { getState: get, setState: (update) => access.setState(update) },
      deps.frames,
      clock,
    );
    const cloud = new CloudTurnEngine(access, service, deps.stream, clock, { storage: deps.storage, owner: deps.account });

    // Values of the engine that no view reads.
    let unsubscribeClient: (() => void) | null = null;
    let routing: RelayRouting = initialRouting;
    let conversation = 0;
    let openRequest = 0;
    /** Answers given while the relay was unreachable, by request id, in the order given. */
    let queuedAnswers = new Map<string, Record<string, unknown>>();
    /** A session whose turn was cut by a lost link; the agent may still be working on it. */
    let orphanedTurn: string | null = null;
    /** A message shown and waiting for the session that carries its conversation on. */
    let heldMessage: ChatMessage | null = null;
    /** The answer as it was when a lost link cut it, to go on from should the agent still work. */
    let cutAnswer: ChatMessage | null = null;
    /** Counts the session requests that waited for the daemon's restart. */
    let agentWait = 0;

    /**
     * Every action that starts another conversation comes through here: text still waiting for
     * its frame, a stored-conversation id and a session answer on their way belong to the old one.
     */
    const startNewConversation = () => {
      conversation += 1;
      queuedAnswers = new Map();
      orphanedTurn = null;
      heldMessage = null;
      cutAnswer = null;
      cloud.leaveConversation();
      routing = leaveRequests(routing);
      sessionEvents.dropBufferedText();
    };

    /**
     * Runs `send`, a request that starts or resumes a session on the daemon, at once, or, while
     * the daemon on this computer is being restarted, once the restart has ended and the computer
     * is online again: a request sent during the restart would reach the daemon being replaced
     * and die with it. A request whose conversation was left meanwhile is dropped.
     */
    const whenAgentReady = (send: () => void) => {
      if (!deps.daemonStarting()) return send();
      const forConversation = conversation;
      const wait = ++agentWait;
      set({ waitingForAgent: true });
      void deps
        .daemonReady()
        .then(() => machineOnline())
        .then(() => {
          // Only the latest request says whether something still waits.
          if (wait === agentWait) set({ waitingForAgent: false });
          if (forConversation === conversation) send();
        });
    };

    /** Resolves when the selected computer is reported online, or after AGENT_ONLINE_WAIT_MS. */
    const machineOnline = () =>
      new Promise<void>((resolve) => {
        const online = () => get().machines.some((m) => m.id === get().selectedMachineId && m.online);
        if (online()) return resolve();
        const unsubscribe = api.subscribe(() => {
          if (!online()) return;
          unsubscribe();
          resolve();
        });
        clock.setTimeout(() => {
          unsubscribe();
          resolve();
        }, AGENT_ONLINE_WAIT_MS);
      });

    const writeStored = (key: string, value: string) => {
      try {
        deps.storage?.setItem(key, value);
      } catch {
        // Storage that refuses writes leaves the choice for this run only.
      }
    };

    const savePreference = (preferences: serviceApi.Preferences) => {
      const token = deps.publishedToken();
      if (!token) return;
      service.savePreferences(token, preferences).catch(() => {});
    };

    /** Moves text still waiting for its frame into the streaming message without closing tools. */
    const withBufferedText = (streaming: ChatMessage | null): ChatMessage | null => {
      const text = sessionEvents.takeBufferedText();
      if (text === "") return streaming;
      const message = streaming ?? newStreamingMessage(clock.now());
      return { ...message, blocks: appendText(message.blocks ?? [], text) };
    };

    /** Puts the attachments of a message that may not have gone out back before any the user
     *  added since. When both together would go over the limits, the ones added since are kept: the
     *  earlier ones are still shown with their message in the conversation. */
    const restoreAttachments = (restored: Attachment[]) => {
      if (restored.length === 0) return;
      const waiting = get().pendingAttachments;
      if (waiting.length === 0 || attachmentLimitError(restored, waiting) === null) {
        set({ pendingAttachments: [...restored, ...waiting] });
      }
    };

    /** A first message that will not be sent goes back to the composer. */
    const returnFirstMessage = () => {
      const text = get().pendingFirstMessage;
      if (text !== null) set({ pendingFirstMessage: null, returnedDraft: text });
    };

    /** Ends the relay turn in flight with a mark; see relay-recovery.ts. */
    const endTurn = (reason: InterruptReason, refused: boolean) => {
      const snapshot = get();
      if (!snapshot.isSending || cloud.streaming) return;
      heldMessage = null;
      const streaming = withBufferedText(snapshot.streamingAssistant);
      const ending = interruptTurn(get(), streaming, reason, clock.now(), refused);
      cutAnswer = reason === "connection" ? (streaming ?? null) : null;
      access.setState(ending.change);
      if (ending.draft) set({ returnedDraft: ending.draft });
      restoreAttachments(ending.attachments);
    };

    /**
     * Sends what waited for the link. A turn cut by the loss goes on when the agent is waiting for
     * the user (its requests stay, and answers given meanwhile go out); otherwise the agent is told
     * to stop it, or its remaining work would run ahead of the next message and end that turn.
     */
    const afterReconnect = (client: RelayClient) => {
      const { currentSessionId: sessionId, pendingPermissions } = get();
      const answers = [...queuedAnswers.values()].filter((a) => a.session_id === sessionId);
      const answered = new Set(answers.map((a) => a.request_id));
      queuedAnswers = new Map();
      const orphaned = orphanedTurn !== null && orphanedTurn === sessionId;
      orphanedTurn = null;
      for (const answer of answers) client.send(answer);
      set({ pendingPermissions: pendingPermissions.filter((p) => !answered.has(p.requestId)), waitingAnswers: [] });
      if (!orphaned || sessionId === null) return;
      if (pendingPermissions.some((p) => p.sessionId === sessionId)) {
        if (get().isSending) return;
        // The part shown as cut off is the same answer going on: it streams on from where it was.
        const { messages } = get();
        const last = messages.at(-1);
        if (last?.role === "assistant" && last.interrupted === "connection") {
          // Its tools were shown as stopped; they run on, so the answer goes on as it was cut.
          const { interrupted: _mark, completedAt: _end, ...marked } = last;
          const resumed = cutAnswer?.id === last.id ? cutAnswer : marked;
          set({ messages: messages.slice(0, -1), streamingAssistant: resumed, isSending: true, error: null, errorKind: null });
        } else {
          set({ isSending: true, streamingAssistant: newStreamingMessage(clock.now()), error: null, errorKind: null });
        }
      } else {
        client.send(cancelSessionMessage(sessionId));
      }
    };

    /** The held message goes out now that its session exists. */
    const sendHeldMessage = () => {
      const message = heldMessage;
      heldMessage = null;
      const { relayClient, currentSessionId } = get();
      if (!message || !relayClient || !currentSessionId) return;
      relayClient.sendRaw(JSON.stringify(relayMessageFor(message, currentSessionId, get())));
    };

    /** The pending first message goes out 300 ms after its session exists. */
    const sendFirstMessageLater = () => {
      const text = get().pendingFirstMessage;
      if (text === null) return;
      set({ pendingFirstMessage: null });
      const forConversation = conversation;
      clock.setTimeout(() => {
        if (forConversation === conversation) get().sendMessage(text);
      }, FIRST_MESSAGE_DELAY_MS);
    };

    /**
     * A message for a conversation whose session went away (its computer or daemon stopped). It is
     * shown at once and waits for a new session on the same project, which resumes the stored
     * conversation when there is one, instead of going to an id the relay no longer knows.
     */
    const continueConversation = (client: RelayClient, text: string) => {
      const state = get();
      if (state.currentProjectPath === null || !state.sessionEnded || state.isSending) return;
      const machine = state.machines.find((m) => m.id === state.selectedMachineId);
      if (client.getState() !== "connected" || !machine?.online) {
        set({
          returnedDraft: text,
          ...failure(client.getState() !== "connected" ? NOT_CONNECTED : COMPUTER_UNAVAILABLE, "connection"),
        });
        return;
      }
      sessionEvents.flushNow();
      const now = clock.now();
      const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
      if (state.pendingAttachments.length > 0) user.attachments = [...state.pendingAttachments];
      heldMessage = user;
      set({
        messages: [...state.messages, user],
        promptSuggestion: null,
        pendingAttachments: [],
        isSending: true,
        error: null,
        errorKind: null,
        streamingAssistant: newStreamingMessage(now),
      });
      const dbSessionId = state.currentDbSessionId;
      if (dbSessionId !== null) {
        routing = awaitSession(routing, { kind: "resume", dbSessionId, continuing: true });
        client.send(resumeSessionMessage(dbSessionId));
      } else {
        routing = awaitSession(routing, { kind: "create", continuing: true });
        client.send(
          createSessionMessage({
            machineId: machine.id,
            projectPath: state.currentProjectPath,
            mode: state.mode,
            model: state.selectedModel,
            thinking: state.thinkingEnabled,
          }),
        );
      }
    };

    // ---- Relay handlers ----

    const onConnectionState = (connectionState: ConnectionState) => {
      const snapshot = get();
      const client = snapshot.relayClient;
      // While disconnected the attempt shown is the one the back-off waits for.
      const attempt = client?.reconnecting ? client.attempt + (connectionState === "disconnected" ? 1 : 0) : 0;
      set({ connectionState, reconnectAttempt: attempt });
      // The relay lives on the service's host: once it answers again, Chat-mode saves waiting from
      // an outage go out now rather than after the rest of their pause.
      if (connectionState === "connected") cloud.queue.retryNow();
      if (connectionState === "connected") {
        if (client) afterReconnect(client);
        return;
      }
      if (connectionState !== "disconnected") return;
      routing = connectionLost(routing);
      if (snapshot.pendingFirstMessage !== null) {
        returnFirstMessage();
        set(failure(CONNECTION_LOST, "connection"));
      }
      // A chat-mode turn does not travel over the relay, so losing the relay does not end it.
      if (!snapshot.isSending || cloud.streaming) return;
      // A message held for its session never left: it goes back whole.
      const held = heldMessage !== null;
      if (!held && snapshot.currentSessionId !== null) orphanedTurn = snapshot.currentSessionId;
      // When nothing of the answer came back the last message may never have reached the relay
      // (a link can die silently while the socket still looks open); its text and attachments go
      // back to the composer as well, so that the user can send it again without redoing either.
      endTurn("connection", held);
      set(failure(CONNECTION_LOST, "connection"));
    };

    const onRelayMessage = (raw: Record<string, unknown>) => {
      const message = readRelayMessage(raw);
      if (!message) return;
      const outcome = routeRelayMessage(get(), message, routing);
      routing = outcome.routing;
      if (outcome.dropBufferedText) sessionEvents.dropBufferedText();
      // The turn ends before the session's change lands, so that its text joins the right message.
      if (outcome.interrupt) endTurn(outcome.interrupt, outcome.messageRefused === true);
      access.setState(outcome.change);
      if (outcome.interrupt) {
        const gone = new Set(get().pendingPermissions.map((p) => p.requestId));
        queuedAnswers = new Map([...queuedAnswers].filter(([id]) => gone.has(id)));
        set({ waitingAnswers: [...queuedAnswers.keys()] });
      }
      const client = get().relayClient;
      for (const reply of outcome.send) client?.send(reply);
      if (outcome.sessionEvent) sessionEvents.handle(outcome.sessionEvent);
      if (outcome.sessionRefused) {
        returnFirstMessage();
        if (heldMessage) endTurn("error", true);
      }
      if (outcome.sessionReady) {
        if (heldMessage) sendHeldMessage();
        else sendFirstMessageLater();
      }
    };

    return {
      ...initialConversationState(deps.storage),

      setMode: (mode) => {
        startNewConversation();
        set((state) => ({ ...enterMode(state, mode), ...clearedConversation }));
      },

      setChatMode: (chatMode) => {
        startNewConversation();
        set((state) => ({
          chatMode,
          ...enterMode(state, chatMode === "cloud" ? "chat" : state.mode),
          ...clearedConversation,
        }));
      },

      sendCloudMessage: (text, userToken) => {
        const { thinkingEnabled, selectedModel } = get();
        cloud.start(text, userToken, thinkingEnabled, selectedModel);
      },

      resendMessage: (messageId, userToken) => {
        const { thinkingEnabled, selectedModel, mode } = get();
        // A Code-mode message that did not go out is already back in the composer; it never goes
        // to the cloud model.
        if (mode !== "chat") return false;
        return cloud.resend(messageId, userToken, thinkingEnabled, selectedModel);
      },

      // Code mode offers neither: the agent has already acted on the history.
      editMessage: (messageId, text, userToken) => {
        const { thinkingEnabled, selectedModel, mode } = get();
        return mode === "chat" && cloud.edit(messageId, text, userToken, thinkingEnabled, selectedModel);
      },

      regenerateAnswer: (userToken) => {
        const { thinkingEnabled, selectedModel, mode } = get();
        return mode === "chat" && cloud.regenerate(userToken, thinkingEnabled, selectedModel);
      },

      initClient: (userToken) => {
        const client = deps.makeRelayClient(userToken);
        const offState = client.onStateChange(onConnectionState);
        const offMessage = client.onMessage(onRelayMessage);
        unsubscribeClient = () => {
          offState();
          offMessage();
        };
        client.connect();
        set({ relayClient: client });
        // The window has its token: Chat-mode saves left waiting by an earlier run can go out.
        cloud.useToken(userToken);
      },

      disposeClient: () => {
        const client = get().relayClient;
        // The store stops listening first: the closing socket's notifications describe a sign-out,
        // not a lost connection, and must not reach whoever signs in next. So this action ends
        // the turn in flight itself.
        unsubscribeClient?.();
        unsubscribeClient = null;
        client?.disconnect();
        startNewConversation();
        routing = initialRouting;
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

      createSession: (projectPath) => {
        const state = get();
        if (!state.relayClient || !state.selectedMachineId) return;
        startNewConversation();
        set({
          ...clearedConversation,
          currentProjectPath: projectPath,
          tokenBudgetPercent: 0,
          tokenBudgetUsed: 0,
          isSending: false,
          activeAgents: {},
        });
        whenAgentReady(() => {
          const now = get();
          if (!now.relayClient || !now.selectedMachineId) return;
          routing = awaitSession(routing, { kind: "create" });
          now.relayClient.send(
            createSessionMessage({
              machineId: now.selectedMachineId,
              projectPath,
              mode: now.mode,
              model: now.selectedModel,
              thinking: now.thinkingEnabled,
            }),
          );
        });
      },

      setModel: (selectedModel) => {
        writeStored(STORAGE_KEYS.model, selectedModel);
        set({ selectedModel });
        savePreference({ model: selectedModel });
      },

      setYoloMode: (yoloMode) => set({ yoloMode }),

      setThinking: (thinkingEnabled) => {
        writeStored(STORAGE_KEYS.thinking, thinkingEnabled ? "true" : "false");
        set({ thinkingEnabled });
        savePreference({ thinking: thinkingEnabled });
      },

      addAttachments: (attachments) => {
        const waiting = get().pendingAttachments;
        const { accepted, refused } = admitAttachments(waiting, attachments);
        const notice = refusalNotice(refused);
        const pendingAttachments = accepted.length > 0 ? [...waiting, ...accepted] : waiting;
        if (notice !== null) set({ pendingAttachments, ...failure(notice, "validation") });
        else set({ pendingAttachments, error: null, errorKind: null });
        return refused;
      },

      removeAttachment: (index) =>
        set((state) => ({ pendingAttachments: state.pendingAttachments.filter((_, i) => i !== index) })),

      clearAttachments: () => set({ pendingAttachments: [] }),

      sendMessage: (text) => {
        const client = get().relayClient;
        if (!client) return;
        if (!get().currentSessionId) {
          continueConversation(client, text);
          return;
        }
        // Without the relay the message cannot go out, and the client queues nothing. Rather than
        // show it in the conversation as if the agent had it, the store refuses it and says so:
        // the text (and its attachments) stay with the user, to be sent again once connected.
        if (client.getState() !== "connected") {
          set({ returnedDraft: text, ...failure(NOT_CONNECTED, "connection") });
          return;
        }
        // Text that arrived before this message belongs to the answer it is moved into.
        sessionEvents.flushNow();
        const state = get();
        const sessionId = state.currentSessionId!;
        const now = clock.now();
        const attachments = state.pendingAttachments.length > 0 ? [...state.pendingAttachments] : undefined;
        const { content, images } = relayContent(text, attachments ?? []);
        const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
        if (attachments) user.attachments = attachments;
        const messages = [...state.messages, ...(hasBlocks(state.streamingAssistant) ? [state.streamingAssistant] : []), user];
        set({
          messages,
          promptSuggestion: null,
          pendingAttachments: [],
          isSending: true,
          error: null,
          errorKind: null,
          streamingAssistant: newStreamingMessage(now),
        });
        try {
          client.sendRaw(
            JSON.stringify(
              userMessage({
                sessionId,
                content,
                images,
                thinking: state.thinkingEnabled,
                effort: state.currentEffort,
                yolo: state.yoloMode,
              }),
            ),
          );
        } catch (error) {
          deps.logger.error("[chat] ws send failed:", error);
        }
      },

      resolvePermission: (requestId, allowed, scope, reason) => {
        const state = get();
        if (!state.relayClient || !state.currentSessionId) return;
        const found = state.pendingPermissions.find((p) => p.requestId === requestId);
        const answer = permissionResponse({
          sessionId: state.currentSessionId,
          requestId,
          allowed,
          reason,
          scope: scope ?? "once",
          toolName: found?.toolName,
        });
        // The client drops what it cannot send, and the agent would wait for ever: an answer
        // given while the link is down stays with its request until the link is back.
        if (state.relayClient.getState() !== "connected") {
          if (!found) return;
          queuedAnswers.set(requestId, answer);
          set({ waitingAnswers: [...queuedAnswers.keys()] });
          return;
        }
        state.relayClient.send(answer);
        set((s) => ({ pendingPermissions: s.pendingPermissions.filter((p) => p.requestId !== requestId) }));
      },

      cancelSession: () => {
        const state = get();
        if (!state.relayClient || !state.currentSessionId) return;
        state.relayClient.send(cancelSessionMessage(state.currentSessionId));
        // Text that arrived in the last frame before Stop belongs to the stopped answer.
        const streaming = withBufferedText(get().streamingAssistant);
        // A stopped answer says so, instead of looking finished.
        const stopped = hasBlocks(streaming) && state.isSending ? { ...streaming, interrupted: "stopped" as const } : streaming;
        set((s) => ({
          messages: hasBlocks(stopped) ? [...s.messages, stopped] : s.messages,
          streamingAssistant: null,
          isSending: false,
          activeAgents: {},
        }));
      },

      reset: () => {
        startNewConversation();
        set({ ...clearedConversation, tokenBudgetPercent: 0, tokenBudgetUsed: 0 });
      },

      setEffort: (level, options = {}) => {
        const effort = readEffort(level);
        if (effort === undefined) return false;
        writeStored(STORAGE_KEYS.effort, effort ?? "");
        set({ currentEffort: effort });
        if (options.save !== false) savePreference({ effort });
        if (options.announce) {
          const notice = localNotice(`Effort set to **${effort ?? "auto"}**`, clock.now());
          set((state) => ({ messages: [...state.messages, notice] }));
        }
        return true;
      },

      compactConversation: () => set((state) => ({ messages: compactMessages(state.messages, deps.language(), clock.now()) })),

      undoLastChanges: () => {
        const { relayClient, currentSessionId } = get();
        if (relayClient && currentSessionId) relayClient.send(undoSessionMessage(currentSessionId));
      },

      stopCloudTurn: () => cloud.stop(),

      startSessionWithMessage: (projectPath, text) => {
        const state = get();
        if (!state.relayClient || !state.selectedMachineId || state.relayClient.getState() !== "connected") {
          set({ returnedDraft: text, ...failure(NOT_CONNECTED, "connection") });
          return false;
        }
        get().createSession(projectPath);
        set({ pendingFirstMessage: text, returnedDraft: null });
        return true;
      },

      takeReturnedDraft: () => {
        const text = get().returnedDraft;
        if (text !== null) set({ returnedDraft: null });
        return text;
      },

      openStoredSession: async (session, givenToken) => {
        const userToken = givenToken ?? deps.publishedToken();
        if (!userToken) return false;
        const target = session.mode === "code" ? "code" : "chat";
        if (target !== get().mode) get().setMode(target);
        const request = ++openRequest;
        const forConversation = conversation;
        let answer: { messages: serviceApi.StoredMessage[] };
        try {
          answer = await service.getSessionMessages(userToken, session.id);
        } catch {
          return false;
        }
        // The user opened another conversation, or left this one, while the answer travelled.
        if (request !== openRequest || forConversation !== conversation) return false;
        const messages = storedMessagesToConversation(answer?.messages);
        get().reset();
        set({ currentDbSessionId: session.id, currentProjectPath: session.project_path ?? null, messages });
        if (target === "code") get().resumeSession(session.id);
        return true;
      },

      resumeSession: (dbSessionId) => {
        if (!get().relayClient) return;
        whenAgentReady(() => {
          const client = get().relayClient;
          if (!client) return;
          routing = awaitSession(routing, { kind: "resume", dbSessionId });
          client.send(resumeSessionMessage(dbSessionId));
        });
      },

      clearSuggestion: () => set({ promptSuggestion: null }),

      showError: (message, kind) => set(failure(message, kind)),

      clearError: () => set({ error: null, errorKind: null }),

      retryConnection: () => get().relayClient?.retryNow(),

      signOut: () => {
        cloud.abandon();
        openRequest += 1;
        get().disposeClient();
        deps.forgetPublishedToken();
        set(signedOut);
      },
    };
  });
}

export type ConversationStoreApi = ReturnType<typeof createConversationStore>;

/** The application's conversation store. */
export const useConversationStore = createConversationStore();

/** The store itself, for code outside React. */
export const ConversationStore = useConversationStore;
