// What a message from the relay does to the conversation, as a pure function: the state change,
// the messages to send back, and what the store's engines must do (apply a session event, drop
// text waiting for its frame, send a waiting first message). The routing record remembers which
// session answer the store waits for, so that only the request the user made last is adopted.

import { mayApproveAutomatically } from "./automatic-approval";
import { autoPermissionResponse, type RelayIncoming } from "./protocol";
import type { StateChange } from "./session-reducer";
import { errorKindOf, type ConversationState } from "./state";
import type { InterruptReason, PendingPermission, SessionEvent } from "./types";

/**
 * The session answer the store waits for. `continuing` marks a session asked for to carry on a
 * conversation whose session went away with its computer: the messages on screen stay.
 */
export type AwaitedSession =
  { kind: "create"; continuing?: boolean } | { kind: "resume"; dbSessionId: string; continuing?: boolean } | null;

export type RelayRouting = {
  awaited: AwaitedSession;
  /**
   * Requests the user has walked away from. The relay answers in order on one connection, so the
   * next answer after an abandoned creation is that creation's; a resume's answer names its id.
   */
  staleCreate: boolean;
  staleResumes: readonly string[];
};

export const initialRouting: RelayRouting = { awaited: null, staleCreate: false, staleResumes: [] };

/** The user asked for a session: its answer is the one to adopt. */
export function awaitSession(routing: RelayRouting, awaited: Exclude<AwaitedSession, null>): RelayRouting {
  return { ...leaveRequests(routing), awaited };
}

/** The user left the conversation: an answer still on its way will be dropped. */
export function leaveRequests(routing: RelayRouting): RelayRouting {
  const { awaited } = routing;
  if (awaited === null) return routing;
  return {
    awaited: null,
    staleCreate: routing.staleCreate || awaited.kind === "create",
    staleResumes: awaited.kind === "resume" ? [...routing.staleResumes, awaited.dbSessionId] : routing.staleResumes,
  };
}

/** Requests in flight are lost with the connection; no answer will come for them. */
export const connectionLost = (_routing: RelayRouting): RelayRouting => initialRouting;

export type RelayOutcome = {
  change: StateChange;
  routing: RelayRouting;
  send: Record<string, unknown>[];
  /** An event of the current session, for the session event engine. */
  sessionEvent?: SessionEvent;
  /** The session ended: text still waiting for its frame is not shown later. */
  dropBufferedText?: boolean;
  /** The session the store asked for now exists. */
  sessionReady?: boolean;
  /** The relay refused the session the store asked for. */
  sessionRefused?: boolean;
  /** The turn in flight ends here with this mark; text still waiting for its frame is kept. */
  interrupt?: InterruptReason;
  /** The relay refused the message in flight: it never reached the agent. */
  messageRefused?: boolean;
};

/** Relay refusals that mean the session itself is gone, not just one request. */
const SESSION_GONE_ERRORS: ReadonlySet<string> = new Set(["Session not found", "Machine is offline"]);

/**
 * The current session no longer runs (its computer or daemon went away). The conversation stays
 * on screen with its project and stored id, so that the next message carries it on in a new
 * session; the requests of the old session can no longer be answered.
 */
function sessionGone(state: ConversationState, dbSessionId?: string | null): Partial<ConversationState> {
  return {
    currentSessionId: null,
    sessionEnded: true,
    currentDbSessionId: dbSessionId ?? state.currentDbSessionId,
    pendingPermissions: state.pendingPermissions.filter((p) => p.sessionId !== state.currentSessionId),
  };
}

export function routeRelayMessage(state: ConversationState, message: RelayIncoming, routing: RelayRouting): RelayOutcome {
  const unchanged: RelayOutcome = { change: state, routing, send: [] };
  switch (message.type) {
    case "machines": {
      const machines = message.machines;
      const selectedMachineId = state.selectedMachineId ?? machines.find((m) => m.online)?.id ?? machines[0]?.id ?? null;
      const selected = machines.find((m) => m.id === selectedMachineId);
      // A session lives on its computer: when that goes offline the session is gone with it,
      // even if the relay never said so.
      if (state.currentSessionId !== null && selected?.online !== true) {
        return { ...unchanged, change: { machines, selectedMachineId, ...sessionGone(state) }, interrupt: "daemon" };
      }
      return { ...unchanged, change: { machines, selectedMachineId } };
    }
    case "session_created": {
      const answeredId = message.db_session_id ?? null;
      if (answeredId !== null && routing.staleResumes.includes(answeredId)) {
        return { ...unchanged, routing: { ...routing, staleResumes: routing.staleResumes.filter((id) => id !== answeredId) } };
      }
      const { awaited } = routing;
      if (awaited?.kind === "resume" && answeredId !== awaited.dbSessionId) return unchanged;
      if (awaited?.kind !== "resume" && routing.staleCreate) return { ...unchanged, routing: { ...routing, staleCreate: false } };
      // A missing id never matches; a JSON null matches a conversation that has no stored id.
      const sameStored = message.hasDbSessionId && answeredId === state.currentDbSessionId;
      const continuing = awaited?.continuing === true;
      const keep = continuing || (state.messages.length > 0 && sameStored);
      return {
        change: {
          currentSessionId: message.session_id,
          sessionEnded: false,
          currentDbSessionId: answeredId ?? (continuing ? state.currentDbSessionId : null),
          messages: keep ? state.messages : [],
          streamingAssistant: null,
        },
        routing: { ...routing, awaited: null },
        send: [],
        sessionReady: awaited !== null,
      };
    }
    case "session_event":
      if (message.session_id !== state.currentSessionId) return unchanged;
      return { ...unchanged, sessionEvent: message.event };
    case "permission_request": {
      if (message.session_id !== state.currentSessionId) return unchanged;
      if (state.yoloMode && mayApproveAutomatically(message.tool_name, message.tool_input, state.currentProjectPath)) {
        return {
          ...unchanged,
          send: state.currentSessionId ? [autoPermissionResponse(state.currentSessionId, message.request_id)] : [],
        };
      }
      const request: PendingPermission = {
        requestId: message.request_id,
        sessionId: message.session_id,
        toolName: message.tool_name,
        toolInput: message.tool_input,
        requiredPermission: message.required_permission,
      };
      return { ...unchanged, change: { pendingPermissions: [...state.pendingPermissions, request] } };
    }
    case "session_ended":
      if (message.session_id !== state.currentSessionId) return unchanged;
      // What the agent streamed before it went away stays, marked as cut short.
      return { ...unchanged, change: sessionGone(state, message.db_session_id), interrupt: "daemon" };
    case "error": {
      const change = { error: message.message, errorKind: errorKindOf(message.message) };
      const current = state.currentSessionId;
      if (current !== null && routing.awaited === null) {
        const named = message.session_id !== undefined;
        if (named && message.session_id !== current) return { ...unchanged, change };
        if (SESSION_GONE_ERRORS.has(message.message)) {
          return {
            ...unchanged,
            change: { ...change, ...sessionGone(state), errorKind: "connection" },
            interrupt: "daemon",
            messageRefused: true,
          };
        }
        // Any other failure of the session ends the turn in flight instead of leaving it waiting
        // for an answer that will not come.
        if (state.isSending) return { ...unchanged, change, interrupt: "error", messageRefused: true };
      }
      // An error while a session is awaited is taken as that request's refusal; the relay
      // answers in order, so an abandoned creation's refusal comes first.
      if (routing.staleCreate) return { ...unchanged, change, routing: { ...routing, staleCreate: false } };
      if (routing.awaited !== null) {
        return {
          ...unchanged,
          change,
          routing: { ...routing, awaited: null },
          sessionRefused: routing.awaited.kind === "create" || routing.awaited.continuing === true,
        };
      }
      return { ...unchanged, change };
    }
  }
}
