// The conversation engine's live values: what the slices share but no view reads. The relay
// client's listeners, the routing of session requests on their way, answers queued while the
// relay is away, the message held for its session, the text waiting for its display frame and
// the cloud turn in flight all live here, outside the state, so that no view re-renders for them
// and no setState can replace them by accident.
import type { StoreApi } from "zustand";
import type * as serviceApi from "../../shared/api/api";
import { CloudTurnEngine } from "../cloud-turn";
import { initialRouting, leaveRequests, type RelayRouting } from "../relay-routing";
import { SessionEventEngine } from "../session-engine";
import { appendText, newStreamingMessage, type StateChange } from "../session-reducer";
import type { ConversationState } from "../state";
import type { ChatMessage } from "../types";
import type { ConversationDeps, ConversationStore } from "./types";

/**
 * How long a session request that waited for the daemon's restart then waits for the computer
 * to be reported online again: the new daemon connects to the service just after it starts.
 * After that the request goes out anyway and the relay's answer says what is wrong.
 */
export const AGENT_ONLINE_WAIT_MS = 10_000;

export type ConversationRuntime = ReturnType<typeof createRuntime>;

export function createRuntime(api: StoreApi<ConversationStore>, deps: ConversationDeps) {
  const { getState: get, setState: set } = api;
  const { clock } = deps;
  // Handing zustand the state object itself means "nothing changed": no subscriber is woken.
  const apply = (change: StateChange | ((state: ConversationState) => StateChange)) =>
    set((state) => (typeof change === "function" ? change(state) : change) as Partial<ConversationStore>);
  const access = { getState: get, setState: apply };
  const sessionEvents = new SessionEventEngine({ getState: get, setState: (update) => apply(update) }, deps.frames, clock);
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
    sessionEvents,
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
      sessionEvents.dropBufferedText();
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

    /** Moves text still waiting for its frame into the streaming message without closing tools. */
    withBufferedText(streaming: ChatMessage | null): ChatMessage | null {
      const text = sessionEvents.takeBufferedText();
      if (text === "") return streaming;
      const message = streaming ?? newStreamingMessage(clock.now());
      return { ...message, blocks: appendText(message.blocks ?? [], text) };
    },
  };
  return rt;
}
