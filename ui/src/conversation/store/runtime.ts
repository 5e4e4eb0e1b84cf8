// The conversation engine's live values: what the slices share but no view reads. The relay
// client's listeners, the routing of session requests on their way, answers queued while the
// relay is away, the message held for its session, the text waiting for its display frame and
// the cloud turn in flight all live here, outside the state, so that no view re-renders for them
// and no setState can replace them by accident. Relay input goes through `transact`: its steps
// change a draft of the state, the draft is stored once, and the sends and timers that go with it
// run afterwards.
import type { StoreApi } from "zustand";
import type * as serviceApi from "../../shared/api/api";
import { CloudTurnEngine } from "../cloud-turn";
import { initialRouting, leaveRequests, type RelayRouting } from "../relay-routing";
import { stepSessionEvent, WaitingText } from "../session-engine";
import {
  AGENT_EVICT_CHECK_MS,
  appendText,
  applyTextFlush,
  evictAgent,
  newStreamingMessage,
  type StateChange,
} from "../session-reducer";
import type { ConversationState } from "../state";
import type { ChatMessage, SessionEvent } from "../types";
import type { ConversationDeps, ConversationStore } from "./types";

/**
 * How long a session request that waited for the daemon's restart then waits for the computer
 * to be reported online again: the new daemon connects to the service just after it starts.
 * After that the request goes out anyway and the relay's answer says what is wrong.
 */
export const AGENT_ONLINE_WAIT_MS = 10_000;

export type ConversationRuntime = ReturnType<typeof createRuntime>;

type Change = StateChange | ((state: ConversationState) => StateChange);

/** A draft of the state that one input changes step by step, and what is to run after it. */
export type Transaction = {
  readonly state: ConversationStore;
  apply(change: Change): void;
  /** Runs once the draft is stored: a send, a timer. */
  then(effect: () => void): void;
};

/** The streaming message with text that waited for its frame added, tools left as they are. */
export function withText(streaming: ChatMessage | null, text: string, now: number): ChatMessage | null {
  if (text === "") return streaming;
  const message = streaming ?? newStreamingMessage(now);
  return { ...message, blocks: appendText(message.blocks ?? [], text) };
}

export function createRuntime(api: StoreApi<ConversationStore>, deps: ConversationDeps) {
  const { getState: get, setState: set } = api;
  const { clock } = deps;
  // Handing zustand the state object itself means "nothing changed": no subscriber is woken.
  const apply = (change: StateChange | ((state: ConversationState) => StateChange)) =>
    set((state) => (typeof change === "function" ? change(state) : change) as Partial<ConversationStore>);
  const access = { getState: get, setState: apply };
  const waitingText = new WaitingText(deps.frames, (text) => apply((state) => applyTextFlush(state, text, clock.now())));
  const cloud = new CloudTurnEngine(access, deps.service, deps.stream, clock, { storage: deps.storage, owner: deps.account });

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

  const rt = {
    apply,
    waitingText,
    cloud,
    unsubscribeClient: null as (() => void) | null,
    routing: initialRouting as RelayRouting,
    /** Counts the conversations started, so that late work for an old one can tell. */
    conversation: 0,
    /** Counts the stored conversations asked for; only the latest answer is opened. */
    openRequest: 0,
    /** Counts the session requests that waited for the daemon's restart. */
    agentWait: 0,
    /** Answers given while the relay was unreachable, by request id, in the order given. */
    queuedAnswers: new Map<string, Record<string, unknown>>(),
    /** A session whose turn was cut by a lost link; the agent may still be working on it. */
    orphanedTurn: null as string | null,
    /** A message shown and waiting for the session that carries its conversation on. */
    heldMessage: null as ChatMessage | null,
    /** The answer as it was when a lost link cut it, to go on from should the agent still work. */
    cutAnswer: null as ChatMessage | null,

    /**
     * Every action that starts another conversation comes through here: text still waiting for
     * its frame, a stored-conversation id and a session answer on their way belong to the old one.
     */
    startNewConversation() {
      rt.conversation += 1;
      rt.queuedAnswers = new Map();
      rt.orphanedTurn = null;
      rt.heldMessage = null;
      rt.cutAnswer = null;
      cloud.leaveConversation();
      rt.routing = leaveRequests(rt.routing);
      waitingText.take();
    },

    /**
     * Runs `send`, a request that starts or resumes a session on the daemon, at once, or, while
     * the daemon on this computer is being restarted, once the restart has ended and the computer
     * is online again: a request sent during the restart would reach the daemon being replaced
     * and die with it. A request whose conversation was left meanwhile is dropped.
     */
    whenAgentReady(send: () => void) {
      if (!deps.daemonStarting()) return send();
      const forConversation = rt.conversation;
      const wait = ++rt.agentWait;
      set({ waitingForAgent: true });
      void deps
        .daemonReady()
        .then(() => machineOnline())
        .then(() => {
          // Only the latest request says whether something still waits.
          if (wait === rt.agentWait) set({ waitingForAgent: false });
          if (forConversation === rt.conversation) send();
        });
    },

    writeStored(key: string, value: string) {
      try {
        deps.storage?.setItem(key, value);
      } catch {
        // Storage that refuses writes leaves the choice for this run only.
      }
    },

    /** Saves a preference for the signed-in account; a failure leaves the local choice standing. */
    savePreference(preferences: serviceApi.Preferences) {
      const token = deps.userToken();
      if (!token) return;
      deps.service.savePreferences(token, preferences).catch(() => {});
    },

    /** Applies the text waiting for its frame at once, before a change that must come after it. */
    flushWaitingText() {
      const text = waitingText.take();
      if (text !== "") apply((state) => applyTextFlush(state, text, clock.now()));
    },

    /**
     * Runs one input (a relay message, a change of the connection): `step` changes a draft, the
     * draft is stored in one update, then the effects it asked for run in order.
     */
    transact(step: (tx: Transaction) => void) {
      const before = get();
      let draft = before;
      const effects: (() => void)[] = [];
      const tx: Transaction = {
        get state() {
          return draft;
        },
        apply(change) {
          const next = typeof change === "function" ? change(draft) : change;
          if (next !== draft) draft = { ...draft, ...next } as ConversationStore;
        },
        then: (effect) => void effects.push(effect),
      };
      step(tx);
      if (draft !== before) set(draft);
      for (const effect of effects) effect();
    },

    /** A session event: applied to the draft, its waiting text kept, its agent's eviction timed. */
    sessionEvent(tx: Transaction, event: SessionEvent) {
      const step = stepSessionEvent(tx.state, waitingText.value, event, clock.now());
      tx.apply(step.change);
      waitingText.update(step);
      const agentId = step.evictAgent;
      if (agentId === undefined) return;
      tx.then(() =>
        clock.setTimeout(() => {
          const now = clock.now();
          apply((state) => evictAgent(state, agentId, now));
        }, AGENT_EVICT_CHECK_MS),
      );
    },
  };
  return rt;
}
