// The single place where the interface keeps the conversation: the relay connection and its
// state, the current session, the finished messages and the one still streaming, the requests
// waiting for the user, the machines, the attachments and the user's choices. Views read it
// through the hook; code outside React uses getState(). The store's collaborators (relay client,
// service operations, cloud stream, storage, display frames, clock) are injectable so that each
// rule can be exercised in a test without a network.

import { create } from "zustand";
import * as serviceApi from "../shell/api";
import { buildCloudHistory, streamCloudMessages, type CloudStreamEvent } from "./cloud-stream";
import {
  autoPermissionResponse,
  cancelSessionMessage,
  createSessionMessage,
  permissionResponse,
  readRelayMessage,
  resumeSessionMessage,
  undoSessionMessage,
  userMessage,
  type RelayImage,
  type RelayIncoming,
} from "./protocol";
import { RelayClient } from "./relay-client";
import {
  defaultFrameScheduler,
  SessionEventEngine,
  systemClock,
  type EngineClock,
  type FrameScheduler,
} from "./session-engine";
import { appendText, hasLastingContent, newStreamingMessage } from "./session-reducer";
import { useLanguageStore, type Lang } from "../shell/i18n";
import { storedMessagesToConversation } from "./stored-session";
import {
  errorKindOf,
  initialConversationState,
  STORAGE_KEYS,
  type ConversationState,
  type ErrorKind,
  type KeyValueStorage,
} from "./state";
import type { Attachment, ChatMessage, ConnectionState, MessageBlock, PendingPermission } from "./types";

export type { ConversationState } from "./state";

export type ConversationActions = {
  setMode: (mode: ConversationState["mode"]) => void;
  setChatMode: (chatMode: ConversationState["chatMode"]) => void;
  sendCloudMessage: (text: string, userToken: string) => void;
  initClient: (userToken: string) => void;
  disposeClient: () => void;
  selectMachine: (machineId: string) => void;
  createSession: (projectPath: string) => void;
  setModel: (model: string) => void;
  setYoloMode: (on: boolean) => void;
  setThinking: (on: boolean) => void;
  addAttachments: (attachments: Attachment[]) => void;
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
  /** Opens a stored conversation as listed by the service; a later open or another conversation
   *  wins over an answer still on its way. Resolves false when it was not opened. */
  openStoredSession: (session: StoredSession, userToken: string) => Promise<boolean>;
  /** Asks the relay to resume the stored Code-mode conversation; only its answer is adopted. */
  resumeSession: (dbSessionId: string) => void;
  /** Forgets the proposed next message. */
  clearSuggestion: () => void;
  /** Shows an error found by a view (for example a refused microphone); `kind` picks the wording. */
  showError: (message: string, kind: ErrorKind) => void;
  /** Removes the error shown. */
  clearError: () => void;
  /** The store's part of signing out: ends the turn and the relay connection and forgets every
   *  account-bound field and the published user token. The view clears the host token and AppStore. */
  signOut: () => void;
};

/** The fields of a listed stored conversation that opening it reads. */
export type StoredSession = Pick<serviceApi.Session, "id" | "mode"> & { project_path?: string | null };

export type ConversationStore = ConversationState & ConversationActions;

export type ConversationService = {
  createSession: (token: string, record: Record<string, unknown>) => Promise<{ session: { id: string } }>;
  saveMessage: (token: string, sessionId: string, role: string, content: unknown) => Promise<void>;
  savePreferences: (token: string, preferences: serviceApi.Preferences) => Promise<void>;
  getSessionMessages: (token: string, sessionId: string) => Promise<{ messages: serviceApi.StoredMessage[] }>;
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
  logger: Pick<Console, "error">;
};

export const CONNECTION_LOST = "Connection lost. Reconnecting...";
export const MAX_ATTACHMENTS = 10;
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
const TITLE_LENGTH = 50;
const FIRST_MESSAGE_DELAY_MS = 300;
export const NOT_CONNECTED = "Not connected to the relay.";
export const EFFORT_LEVELS = ["min", "low", "medium", "high", "max"] as const;

const failure = (text: string, kind: ErrorKind = errorKindOf(text)) => ({ error: text, errorKind: kind });

/** Substrings of a lower-cased command that keep a request waiting for the user in YOLO mode. */
export const DESTRUCTIVE_PATTERNS = [
  "rm ",
  "rm -",
  "del ",
  "rmdir",
  "format ",
  "fdisk",
  "mkfs",
  "dd if=",
  "shred",
  "::{",
  "deltree",
  "rd /s",
  "remove-item -recurse",
  "drop table",
  "drop database",
  "truncate ",
  "delete from",
] as const;

export function isDestructiveCommand(command: unknown): boolean {
  const text = typeof command === "string" ? command.toLowerCase() : "";
  return DESTRUCTIVE_PATTERNS.some((pattern) => text.includes(pattern));
}

export function attachmentSize(attachment: Attachment): number {
  if (attachment.base64) return Math.ceil(0.75 * attachment.base64.length);
  if (attachment.textContent) return attachment.textContent.length;
  return 0;
}

/** The form in which the service keeps a message. */
export function storedContent(message: ChatMessage): Record<string, unknown> {
  if (message.role === "user") {
    const content: Record<string, unknown> = { text: message.text ?? "" };
    if (message.attachments) content.attachments = message.attachments;
    return content;
  }
  return { blocks: message.blocks ?? [] };
}

function defaultStorage(): KeyValueStorage | null {
  try {
    return (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

function defaultDeps(): ConversationDeps {
  return {
    storage: defaultStorage(),
    makeRelayClient: (token) => new RelayClient(token),
    service: serviceApi,
    stream: streamCloudMessages,
    frames: defaultFrameScheduler(),
    clock: systemClock,
    publishedToken: () => (globalThis as { __velkari_userToken?: string | null }).__velkari_userToken,
    forgetPublishedToken: () => {
      delete (globalThis as { __velkari_userToken?: string | null }).__velkari_userToken;
    },
    language: () => useLanguageStore.getState().lang,
    logger: console,
  };
}

const hasBlocks = (message: ChatMessage | null): message is ChatMessage => (message?.blocks ?? []).length > 0;

const isCancellation = (error: unknown, signal: AbortSignal) =>
  signal.aborted || (error instanceof Error && error.name === "AbortError");

/** A chat-mode turn in flight; `epoch` names the conversation it belongs to. */
type CloudTurn = {
  epoch: number;
  userMessage: ChatMessage;
  streamingId: string;
  controller: AbortController;
  token: string;
  /** Set at "message_stop": the turn is over for the user even if its response is still closing. */
  ended: boolean;
};

/** The creation of a stored conversation that the service has not answered yet. */
type PendingCreation = { held: ChatMessage[] };

export function createConversationStore(overrides: Partial<ConversationDeps> = {}) {
  const deps: ConversationDeps = { ...defaultDeps(), ...overrides };
  const { clock, service } = deps;

  return create<ConversationStore>()((set, get) => {
    const engine = new SessionEventEngine(
      { getState: get, setState: (update) => set((state) => update(state) as Partial<ConversationStore>) },
      deps.frames,
      clock,
    );

    // Values of the engine that no view reads.
    let unsubscribeClient: (() => void) | null = null;
    let epoch = 0;
    let cloudTurn: CloudTurn | null = null;
    let cloudSaveGuard = false;
    let creation: PendingCreation | null = null;
    let saveQueue: Promise<void> = Promise.resolve();
    // The relay answer the store waits for: only the session it asked for last becomes current.
    let openRequest = 0;
    let awaited: { kind: "create" } | { kind: "resume"; dbSessionId: string } | null = null;
    // Requests the user has walked away from. The relay answers in order on one connection, so
    // the next answer after an abandoned creation is that creation's; a resume names its id.
    let staleCreate = false;
    const staleResumes = new Set<string>();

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

    /**
     * Every action that starts another conversation comes through here. Text still waiting for
     * its display frame belongs to the conversation being left, and a stored-conversation id
     * that is still on its way must not be attached to the new one.
     */
    const startNewConversation = () => {
      epoch += 1;
      cloudSaveGuard = false;
      creation = null;
      if (awaited?.kind === "create") staleCreate = true;
      if (awaited?.kind === "resume") staleResumes.add(awaited.dbSessionId);
      awaited = null;
      engine.dropBufferedText();
    };

    /** A notice of this program's own, shown as an answer; its id marks it as local. */
    const localNotice = (text: string): ChatMessage => {
      const now = clock.now();
      return {
        id: `system-${now}`,
        role: "assistant",
        blocks: [{ type: "text", text }],
        createdAt: new Date(now),
        completedAt: new Date(now),
      };
    };

    const appendNotice = (text: string) => set((state) => ({ messages: [...state.messages, localNotice(text)] }));

    /** A first message that will not be sent goes back to the composer. */
    const returnFirstMessage = () => {
      const text = get().pendingFirstMessage;
      if (text !== null) set({ pendingFirstMessage: null, returnedDraft: text });
    };

    /** Moves text still waiting for its frame into the streaming message without closing tools. */
    const withBufferedText = (streaming: ChatMessage | null): ChatMessage | null => {
      const text = engine.takeBufferedText();
      if (text === "") return streaming;
      const message = streaming ?? newStreamingMessage(clock.now());
      return { ...message, blocks: appendText(message.blocks ?? [], text) };
    };

    // ---- Saving chat-mode conversations ----

    const enqueueSave = (token: string, dbSessionId: string, message: ChatMessage) => {
      // One queue for every save keeps each conversation's messages in the order they were made,
      // also when a slow save of one turn is still running as the next turn ends.
      saveQueue = saveQueue
        .then(() => service.saveMessage(token, dbSessionId, message.role, storedContent(message)))
        .catch(() => {});
    };

    const saveConversation = (turn: CloudTurn, appended: ChatMessage | null) => {
      const state = get();
      const turnMessages = appended ? [turn.userMessage, appended] : [turn.userMessage];
      if (state.currentDbSessionId === null && !cloudSaveGuard && state.messages.length > 0) {
        cloudSaveGuard = true;
        const list = state.messages;
        const firstUser = list.find((m) => m.role === "user");
        const title = (firstUser ? (firstUser.text ?? "") : "Chat").slice(0, TITLE_LENGTH);
        const pending: PendingCreation = { held: [] };
        creation = pending;
        service.createSession(turn.token, { mode: "cloud", title }).then(
          (answer) => {
            const id = answer?.session?.id;
            const stillCurrent = creation === pending;
            if (stillCurrent) creation = null;
            if (typeof id !== "string" || id === "") return;
            // The id belongs to the conversation that asked for it: when the user has moved on,
            // its messages are still saved under it, but the new conversation does not adopt it.
            if (stillCurrent) set({ currentDbSessionId: id });
            for (const message of [...list, ...pending.held]) enqueueSave(turn.token, id, message);
          },
          () => {
            // A failed creation ends saving for this conversation; the guard stays set.
            if (creation === pending) creation = null;
          },
        );
      } else if (state.currentDbSessionId !== null) {
        for (const message of turnMessages) enqueueSave(turn.token, state.currentDbSessionId, message);
      } else if (creation !== null) {
        // The stored conversation is still being created: these messages follow its first ones.
        creation.held.push(...turnMessages);
      }
    };

    // ---- Chat-mode events ----

    const updateCloudStreaming = (turn: CloudTurn, update: (blocks: MessageBlock[]) => MessageBlock[]) => {
      set((state) => {
        const streaming = state.streamingAssistant ?? {
          id: turn.streamingId,
          role: "assistant" as const,
          blocks: [],
          createdAt: new Date(clock.now()),
        };
        return { streamingAssistant: { ...streaming, blocks: update(streaming.blocks ?? []) } };
      });
    };

    /** A turn whose conversation the user has left only releases the sending state it holds. */
    const releaseOrphanTurn = (turn: CloudTurn) => {
      const state = get();
      if (state.cloudAbortController !== turn.controller) return;
      set(state.currentSessionId === null ? { isSending: false, cloudAbortController: null } : { cloudAbortController: null });
    };

    const onCloudEvent = (turn: CloudTurn, event: CloudStreamEvent) => {
      if (turn.ended) return;
      if (turn.epoch !== epoch) {
        if (event.type === "message_stop" || event.type === "error") releaseOrphanTurn(turn);
        if (event.type === "message_stop") {
          turn.ended = true;
          if (cloudTurn === turn) cloudTurn = null;
        }
        return;
      }
      const now = clock.now();
      switch (event.type) {
        case "text_delta":
          if (event.text) updateCloudStreaming(turn, (blocks) => appendText(blocks, event.text));
          return;
        case "thinking_delta":
          if (!event.text) return;
          updateCloudStreaming(turn, (blocks) => {
            const last = blocks[blocks.length - 1];
            if (last?.type === "thinking") return [...blocks.slice(0, -1), { ...last, thinking: last.thinking + event.text }];
            return [...blocks, { type: "thinking", thinking: event.text, startedAt: now }];
          });
          return;
        case "tool_use_start":
          if (!event.toolUseId) return;
          updateCloudStreaming(turn, (blocks) => [
            ...blocks,
            {
              type: "tool_use",
              toolUseId: event.toolUseId,
              name: event.toolName ?? "tool",
              input: event.toolInput,
              status: "running",
              startedAt: now,
            },
          ]);
          return;
        case "tool_result":
          if (!event.toolUseId) return;
          updateCloudStreaming(turn, (blocks) =>
            blocks.map((b) => {
              if (b.type !== "tool_use" || b.toolUseId !== event.toolUseId) return b;
              const next = { ...b, status: event.toolIsError === true ? ("error" as const) : ("success" as const) };
              next.result = event.toolResult;
              if (b.startedAt) next.durationMs = now - b.startedAt;
              else delete next.durationMs;
              return next;
            }),
          );
          return;
        case "sandbox_image":
          if (event.image) updateCloudStreaming(turn, (blocks) => [...blocks, { type: "image", imageUrl: event.image }]);
          return;
        case "ask_user":
          if (event.question) {
            updateCloudStreaming(turn, (blocks) => [...blocks, { type: "ask_user", question: event.question, options: event.options }]);
          }
          return;
        case "message_start":
          return;
        case "message_stop": {
          let appended: ChatMessage | null = null;
          set((state) => {
            if (!state.streamingAssistant) return { isSending: false, cloudAbortController: null };
            appended = { ...state.streamingAssistant, completedAt: new Date(now) };
            return { messages: [...state.messages, appended], streamingAssistant: null, isSending: false, cloudAbortController: null };
          });
          saveConversation(turn, appended);
          // The answer is complete and shown as such, so the next message must be accepted at
          // once rather than dropped while the response's last bytes are still arriving.
          turn.ended = true;
          if (cloudTurn === turn) cloudTurn = null;
          return;
        }
        case "error":
          set({ ...failure(event.error || "Cloud error"), isSending: false, streamingAssistant: null, cloudAbortController: null });
          return;
      }
    };

    // ---- Relay handlers ----

    const onConnectionState = (connectionState: ConnectionState) => {
      const snapshot = get();
      set({ connectionState });
      if (connectionState === "disconnected") {
        // Requests in flight are lost with the connection; no answer will come for them.
        awaited = null;
        staleCreate = false;
        staleResumes.clear();
        if (snapshot.pendingFirstMessage !== null) {
          returnFirstMessage();
          set(failure(CONNECTION_LOST, "connection"));
        }
      }
      if (connectionState !== "disconnected" || !snapshot.isSending) return;
      // A chat-mode turn does not travel over the relay, so losing the relay does not end it.
      if (cloudTurn !== null && cloudTurn.epoch === epoch) return;
      const streaming = withBufferedText(snapshot.streamingAssistant);
      const now = clock.now();
      set((state) => ({
        messages: hasLastingContent(streaming) ? [...state.messages, { ...streaming, completedAt: new Date(now) }] : state.messages,
        streamingAssistant: null,
        isSending: false,
        error: CONNECTION_LOST,
        errorKind: "connection",
      }));
    };

    const onRelayMessage = (raw: Record<string, unknown>) => {
      const message: RelayIncoming | null = readRelayMessage(raw);
      if (!message) return;
      const snapshot = get();
      switch (message.type) {
        case "machines": {
          const machines = message.machines;
          const selectedMachineId =
            snapshot.selectedMachineId ?? machines.find((m) => m.online)?.id ?? machines[0]?.id ?? null;
          set({ machines, selectedMachineId });
          return;
        }
        case "session_created": {
          const answeredId = message.db_session_id ?? null;
          if (answeredId !== null && staleResumes.delete(answeredId)) return;
          if (awaited?.kind === "resume" && answeredId !== awaited.dbSessionId) return;
          if (awaited?.kind !== "resume" && staleCreate) {
            staleCreate = false;
            return;
          }
          awaited = null;
          // A missing id never matches; a JSON null matches a conversation that has no stored id.
          const sameStored = message.hasDbSessionId && (message.db_session_id ?? null) === snapshot.currentDbSessionId;
          const keep = snapshot.messages.length > 0 && sameStored;
          set({
            currentSessionId: message.session_id,
            currentDbSessionId: message.db_session_id ?? null,
            messages: keep ? snapshot.messages : [],
            streamingAssistant: null,
          });
          sendFirstMessageLater();
          return;
        }
        case "session_event":
          if (message.session_id !== snapshot.currentSessionId) return;
          engine.handle(message.event);
          return;
        case "permission_request": {
          if (message.session_id !== snapshot.currentSessionId) return;
          if (snapshot.yoloMode && !isDestructiveCommand(message.tool_input.command)) {
            if (snapshot.relayClient && snapshot.currentSessionId) {
              snapshot.relayClient.send(autoPermissionResponse(snapshot.currentSessionId, message.request_id));
            }
            return;
          }
          const request: PendingPermission = {
            requestId: message.request_id,
            sessionId: message.session_id,
            toolName: message.tool_name,
            toolInput: message.tool_input,
            requiredPermission: message.required_permission,
          };
          set((state) => ({ pendingPermissions: [...state.pendingPermissions, request] }));
          return;
        }
        case "session_ended":
          if (message.session_id !== snapshot.currentSessionId) return;
          // The session is over; text that had not reached the screen yet is not shown later.
          engine.dropBufferedText();
          set({ isSending: false, streamingAssistant: null });
          return;
        case "error":
          // A refusal while a session was being created means no session will come.
          if (staleCreate) {
            staleCreate = false;
          } else if (awaited?.kind === "create") {
            awaited = null;
            returnFirstMessage();
          }
          set(failure(message.message));
          return;
      }
    };

    /** The pending first message goes out 300 ms after its session exists. */
    const sendFirstMessageLater = () => {
      const text = get().pendingFirstMessage;
      if (text === null) return;
      set({ pendingFirstMessage: null });
      const sessionEpoch = epoch;
      clock.setTimeout(() => {
        if (sessionEpoch === epoch) get().sendMessage(text);
      }, FIRST_MESSAGE_DELAY_MS);
    };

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
    } satisfies Partial<ConversationState>;

    return {
      ...initialConversationState(deps.storage),

      setMode: (mode) => {
        startNewConversation();
        set({ mode, ...clearedConversation });
      },

      setChatMode: (chatMode) => {
        startNewConversation();
        set((state) => ({ chatMode, mode: chatMode === "cloud" ? "chat" : state.mode, ...clearedConversation }));
      },

      sendCloudMessage: (text, userToken) => {
        if (cloudTurn !== null) return;
        const state = get();
        const now = clock.now();
        const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
        if (state.pendingAttachments.length > 0) user.attachments = [...state.pendingAttachments];
        const messages = [...state.messages, ...(hasBlocks(state.streamingAssistant) ? [state.streamingAssistant] : []), user];
        const turn: CloudTurn = {
          epoch,
          userMessage: user,
          streamingId: `streaming-${now}`,
          controller: new AbortController(),
          token: userToken,
          ended: false,
        };
        cloudTurn = turn;
        set({
          messages,
          isSending: true,
          error: null,
          errorKind: null,
          promptSuggestion: null,
          pendingAttachments: [],
          cloudAbortController: turn.controller,
          streamingAssistant: { id: turn.streamingId, role: "assistant", blocks: [], createdAt: new Date(now) },
        });
        const history = buildCloudHistory(messages);
        const { thinkingEnabled, selectedModel } = get();
        const signal = turn.controller.signal;
        void (async () => {
          try {
            await deps.stream(userToken, history, selectedModel, (event) => onCloudEvent(turn, event), signal, thinkingEnabled);
          } catch (error) {
            if (!turn.ended && !isCancellation(error, signal)) {
              if (turn.epoch !== epoch) {
                releaseOrphanTurn(turn);
              } else {
                const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
                set({ ...failure(message || "Cloud error"), isSending: false, streamingAssistant: null, cloudAbortController: null });
              }
            }
          } finally {
            if (cloudTurn === turn) cloudTurn = null;
          }
        })();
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
      },

      disposeClient: () => {
        const client = get().relayClient;
        // The store stops listening first: the closing socket's notifications describe a sign-out,
        // not a lost connection, and must not reach whoever signs in next.
        unsubscribeClient?.();
        unsubscribeClient = null;
        client?.disconnect();
        startNewConversation();
        set({
          relayClient: null,
          currentSessionId: null,
          currentDbSessionId: null,
          streamingAssistant: null,
          connectionState: "disconnected",
          messages: [],
          pendingPermissions: [],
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
        awaited = { kind: "create" };
        state.relayClient.send(
          createSessionMessage({
            machineId: state.selectedMachineId,
            projectPath,
            mode: state.mode,
            model: state.selectedModel,
            thinking: state.thinkingEnabled,
          }),
        );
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
        if (waiting.length + attachments.length > MAX_ATTACHMENTS) {
          set({ error: "Maximum 10 files allowed", errorKind: "validation" });
          return;
        }
        const total = [...waiting, ...attachments].reduce((sum, a) => sum + attachmentSize(a), 0);
        if (total > MAX_ATTACHMENT_BYTES) {
          set({ error: "Total size exceeds 20MB limit", errorKind: "validation" });
          return;
        }
        set({ pendingAttachments: [...waiting, ...attachments], error: null, errorKind: null });
      },

      removeAttachment: (index) =>
        set((state) => ({ pendingAttachments: state.pendingAttachments.filter((_, i) => i !== index) })),

      clearAttachments: () => set({ pendingAttachments: [] }),

      sendMessage: (text) => {
        const state = get();
        if (!state.relayClient || !state.currentSessionId) return;
        const now = clock.now();
        const attachments = state.pendingAttachments.length > 0 ? [...state.pendingAttachments] : undefined;
        let content = text;
        const images: RelayImage[] = [];
        for (const attachment of attachments ?? []) {
          if (attachment.type === "text" && attachment.textContent) {
            content += `\n\n[File: ${attachment.name}]\n${attachment.textContent}`;
          } else if (attachment.type === "image" && attachment.base64) {
            images.push({ base64: attachment.base64, mimeType: attachment.mimeType });
          }
        }
        const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
        if (attachments) user.attachments = attachments;
        set({
          messages: [...state.messages, ...(hasBlocks(state.streamingAssistant) ? [state.streamingAssistant] : []), user],
          isSending: true,
          error: null,
          errorKind: null,
          promptSuggestion: null,
          pendingAttachments: [],
          streamingAssistant: newStreamingMessage(now),
        });
        if (state.relayClient.getState() !== "connected") return;
        const current = get();
        try {
          state.relayClient.sendRaw(
            JSON.stringify(
              userMessage({
                sessionId: state.currentSessionId,
                content,
                images,
                thinking: current.thinkingEnabled,
                effort: current.currentEffort,
                yolo: current.yoloMode,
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
        state.relayClient.send(
          permissionResponse({
            sessionId: state.currentSessionId,
            requestId,
            allowed,
            reason,
            scope: scope ?? "once",
            toolName: found?.toolName,
          }),
        );
        set((s) => ({ pendingPermissions: s.pendingPermissions.filter((p) => p.requestId !== requestId) }));
      },

      cancelSession: () => {
        const state = get();
        if (!state.relayClient || !state.currentSessionId) return;
        state.relayClient.send(cancelSessionMessage(state.currentSessionId));
        // Text that arrived in the last frame before Stop belongs to the stopped answer.
        const streaming = withBufferedText(get().streamingAssistant);
        set((s) => ({
          messages: hasBlocks(streaming) ? [...s.messages, streaming] : s.messages,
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
        const word = (level ?? "").trim().toLowerCase();
        const mapped = word === "med" ? "medium" : word;
        const effort = mapped === "" || mapped === "auto" ? null : mapped;
        if (effort !== null && !(EFFORT_LEVELS as readonly string[]).includes(effort)) return false;
        writeStored(STORAGE_KEYS.effort, effort ?? "");
        set({ currentEffort: effort });
        if (options.save !== false) savePreference({ effort: effort as serviceApi.Effort | null });
        if (options.announce) appendNotice(`Effort set to **${effort ?? "auto"}**`);
        return true;
      },

      compactConversation: () => {
        const messages = get().messages;
        const russian = deps.language() === "ru";
        if (messages.length < 4) {
          appendNotice(russian ? "Слишком мало сообщений для сжатия." : "Too few messages to compact.");
          return;
        }
        const kept = [messages[0], ...messages.slice(Math.max(1, messages.length - 8))];
        const removed = messages.length - kept.length;
        const text = russian
          ? `Контекст сжат: ${removed} сообщений удалено, ${kept.length} осталось.`
          : `Context compacted: ${removed} messages removed, ${kept.length} remaining.`;
        set({ messages: [...kept, localNotice(text)] });
      },

      undoLastChanges: () => {
        const { relayClient, currentSessionId } = get();
        if (relayClient && currentSessionId) relayClient.send(undoSessionMessage(currentSessionId));
      },

      stopCloudTurn: () => {
        const state = get();
        state.cloudAbortController?.abort();
        const now = clock.now();
        const streaming = state.streamingAssistant;
        const appended = hasBlocks(streaming) ? { ...streaming, completedAt: new Date(now) } : null;
        set({
          messages: appended ? [...state.messages, appended] : state.messages,
          streamingAssistant: null,
          isSending: false,
          cloudAbortController: null,
        });
        const turn = cloudTurn;
        if (turn !== null && !turn.ended) {
          turn.ended = true;
          cloudTurn = null;
          // The user's question and what came of the answer stay part of the stored conversation.
          if (turn.epoch === epoch) saveConversation(turn, appended);
        }
      },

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

      openStoredSession: async (session, userToken) => {
        if (!userToken) return false;
        const target = session.mode === "code" ? "code" : "chat";
        if (target !== get().mode) get().setMode(target);
        const request = ++openRequest;
        const requestEpoch = epoch;
        let answer: { messages: serviceApi.StoredMessage[] };
        try {
          answer = await service.getSessionMessages(userToken, session.id);
        } catch {
          return false;
        }
        // The user opened another conversation, or left this one, while the answer travelled.
        if (request !== openRequest || requestEpoch !== epoch) return false;
        const messages = storedMessagesToConversation(answer?.messages);
        get().reset();
        set({ currentDbSessionId: session.id, currentProjectPath: session.project_path ?? null, messages });
        if (target === "code") get().resumeSession(session.id);
        return true;
      },

      resumeSession: (dbSessionId) => {
        const client = get().relayClient;
        if (!client) return;
        awaited = { kind: "resume", dbSessionId };
        client.send(resumeSessionMessage(dbSessionId));
      },

      clearSuggestion: () => set({ promptSuggestion: null }),

      showError: (message, kind) => set({ error: message, errorKind: kind }),

      clearError: () => set({ error: null, errorKind: null }),

      signOut: () => {
        get().cloudAbortController?.abort();
        if (cloudTurn !== null) {
          cloudTurn.ended = true;
          cloudTurn = null;
        }
        openRequest += 1;
        get().disposeClient();
        deps.forgetPublishedToken();
        set({
          isSending: false,
          cloudAbortController: null,
          currentProjectPath: null,
          error: null,
          errorKind: null,
          yoloMode: false,
          pendingAttachments: [],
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
          pendingFirstMessage: null,
          returnedDraft: null,
        });
      },
    };
  });
}

export type ConversationStoreApi = ReturnType<typeof createConversationStore>;

/** The application's conversation store. */
export const useConversationStore = createConversationStore();

/** The store itself, for code outside React. */
export const ConversationStore = useConversationStore;
