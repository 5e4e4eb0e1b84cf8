// Builders for every message the client sends over the relay, and one reader for what it
// receives. Builders write the fields in wire order and leave optional fields out entirely when
// they have no value: the relay treats a present null differently from an absent key.

import type { Machine, SessionEvent } from "./types";

export type RelayImage = { base64: string; mimeType: string };

export const clientHello = (userToken: string) => ({ type: "client_hello", user_token: userToken });

export type CreateSessionFields = {
  machineId: string;
  projectPath: string;
  mode: string;
  model: string;
  thinking: boolean;
};

export const createSessionMessage = (f: CreateSessionFields) => ({
  type: "create_session",
  machine_id: f.machineId,
  project_path: f.projectPath,
  mode: f.mode,
  model: f.model,
  thinking: f.thinking,
});

export const resumeSessionMessage = (dbSessionId: string) => ({ type: "resume_session", db_session_id: dbSessionId });

export type UserMessageFields = {
  sessionId: string;
  content: string;
  images?: RelayImage[];
  thinking: boolean;
  effort?: string | null;
  yolo?: boolean;
};

export function userMessage(f: UserMessageFields): Record<string, unknown> {
  const message: Record<string, unknown> = { type: "user_message", session_id: f.sessionId, content: f.content };
  if (f.images && f.images.length > 0) message.images = f.images.map((i) => ({ base64: i.base64, mimeType: i.mimeType }));
  message.thinking = f.thinking;
  if (f.effort) message.effort = f.effort;
  if (f.yolo) message.yolo = true;
  return message;
}

export type PermissionResponseFields = {
  sessionId: string;
  requestId: string;
  allowed: boolean;
  reason?: string;
  scope: "once" | "session";
  toolName?: string;
};

export function permissionResponse(f: PermissionResponseFields): Record<string, unknown> {
  const message: Record<string, unknown> = {
    type: "permission_response",
    session_id: f.sessionId,
    request_id: f.requestId,
    allowed: f.allowed,
  };
  if (f.reason !== undefined) message.reason = f.reason;
  message.scope = f.scope;
  if (f.toolName !== undefined) message.tool_name = f.toolName;
  return message;
}

/** The answer sent on the user's behalf while automatic approval is on: no scope, no tool name. */
export const autoPermissionResponse = (sessionId: string, requestId: string) => ({
  type: "permission_response",
  session_id: sessionId,
  request_id: requestId,
  allowed: true,
});

export const cancelSessionMessage = (sessionId: string) => ({ type: "cancel_session", session_id: sessionId });

export const undoSessionMessage = (sessionId: string) => ({ type: "undo_session", session_id: sessionId });

/** What the client understands of a received frame; anything else reads as null and is ignored. */
export type RelayIncoming =
  | { type: "machines"; machines: Machine[] }
  | { type: "session_created"; session_id: string; db_session_id?: string | null; hasDbSessionId: boolean }
  | { type: "session_event"; session_id: string; event: SessionEvent }
  | {
      type: "permission_request";
      session_id: string;
      request_id: string;
      tool_name: string;
      tool_input: Record<string, unknown>;
      required_permission: unknown;
    }
  | { type: "session_ended"; session_id: string; db_session_id?: string }
  | { type: "error"; message: string; session_id?: string };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Reads a parsed relay frame. Messages of a known type whose required fields are missing or of
 * the wrong kind read as null: acting on half a message (a machine list that is not a list, an
 * event without a kind) would only move the fault into the views.
 */
export function readRelayMessage(raw: unknown): RelayIncoming | null {
  if (!isObject(raw)) return null;
  switch (raw.type) {
    case "machines": {
      if (!Array.isArray(raw.machines)) return null;
      const machines = raw.machines
        .filter(isObject)
        .filter((m) => typeof m.id === "string")
        .map((m) => ({ id: m.id as string, name: typeof m.name === "string" ? m.name : "", online: m.online === true }));
      return { type: "machines", machines };
    }
    case "session_created":
      if (typeof raw.session_id !== "string") return null;
      return {
        type: "session_created",
        session_id: raw.session_id,
        db_session_id: raw.db_session_id as string | null | undefined,
        hasDbSessionId: "db_session_id" in raw,
      };
    case "session_event": {
      if (typeof raw.session_id !== "string") return null;
      const event = readSessionEvent(raw.event);
      return event ? { type: "session_event", session_id: raw.session_id, event } : null;
    }
    case "permission_request":
      if (typeof raw.session_id !== "string" || typeof raw.request_id !== "string") return null;
      return {
        type: "permission_request",
        session_id: raw.session_id,
        request_id: raw.request_id,
        tool_name: typeof raw.tool_name === "string" ? raw.tool_name : "",
        tool_input: isObject(raw.tool_input) ? raw.tool_input : {},
        required_permission: raw.required_permission,
      };
    case "session_ended":
      if (typeof raw.session_id !== "string") return null;
      return typeof raw.db_session_id === "string"
        ? { type: "session_ended", session_id: raw.session_id, db_session_id: raw.db_session_id }
        : { type: "session_ended", session_id: raw.session_id };
    case "error": {
      const text = typeof raw.message === "string" ? raw.message : String(raw.message ?? "");
      return typeof raw.session_id === "string"
        ? { type: "error", message: text, session_id: raw.session_id }
        : { type: "error", message: text };
    }
    default:
      return null;
  }
}

const text = (value: unknown, fallback = ""): string => (typeof value === "string" ? value : fallback);
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const resultText = (value: unknown): string =>
  typeof value === "string" ? value : value === undefined || value === null ? "" : JSON.stringify(value);

/**
 * Reads one session event. The fields an event cannot do without (the text of a piece, the ids
 * that name a tool or an agent) must have their type, or the event reads as null and changes
 * nothing; optional fields of the wrong type take their neutral value.
 */
export function readSessionEvent(raw: unknown): SessionEvent | null {
  if (!isObject(raw)) return null;
  const e = raw;
  switch (e.kind) {
    case "text_delta":
    case "thinking_delta":
      return typeof e.text === "string" && e.text !== "" ? { kind: e.kind, text: e.text } : null;
    case "tool_use_start":
      if (typeof e.toolUseId !== "string") return null;
      return { kind: "tool_use_start", toolUseId: e.toolUseId, name: text(e.name, "tool"), input: e.input };
    case "tool_use_result":
      if (typeof e.toolUseId !== "string") return null;
      return { kind: "tool_use_result", toolUseId: e.toolUseId, result: resultText(e.result), isError: e.isError === true };
    case "permission_denied":
      if (typeof e.toolUseId !== "string") return null;
      return { kind: "permission_denied", toolUseId: e.toolUseId, reason: text(e.reason) };
    case "turn_complete":
    case "waiting_for_agents":
    case "agent_child_text_delta":
      return { kind: e.kind };
    case "error":
      return { kind: "error", message: text(e.message) || "Error" };
    case "agent_spawned":
      if (typeof e.agentId !== "string") return null;
      return {
        kind: "agent_spawned",
        agentId: e.agentId,
        agentType: text(e.agentType),
        description: text(e.description),
        background: e.background === true,
      };
    case "agent_completed":
      if (typeof e.agentId !== "string") return null;
      return {
        kind: "agent_completed",
        agentId: e.agentId,
        isError: e.isError === true,
        durationMs: count(e.durationMs),
        toolUseCount: count(e.toolUseCount),
      };
    case "agent_cancelled":
      return typeof e.agentId === "string" ? { kind: "agent_cancelled", agentId: e.agentId } : null;
    case "agent_child_tool_start":
      if (typeof e.agentId !== "string" || typeof e.toolUseId !== "string") return null;
      return {
        kind: "agent_child_tool_start",
        agentId: e.agentId,
        toolUseId: e.toolUseId,
        name: text(e.name, "tool"),
        input: e.input,
      };
    case "agent_child_tool_result":
      if (typeof e.agentId !== "string" || typeof e.toolUseId !== "string") return null;
      return {
        kind: "agent_child_tool_result",
        agentId: e.agentId,
        toolUseId: e.toolUseId,
        result: resultText(e.result),
        isError: e.isError === true,
      };
    case "token_budget_update": {
      const event: SessionEvent = {
        kind: "token_budget_update",
        budgetPercent: count(e.budgetPercent),
        outputTokens: count(e.outputTokens),
      };
      if ("effortSetting" in e) event.effortSetting = typeof e.effortSetting === "string" ? e.effortSetting : null;
      return event;
    }
    case "prompt_suggestion":
      return typeof e.suggestion === "string" ? { kind: "prompt_suggestion", suggestion: e.suggestion } : null;
    case "cost_update":
      return {
        kind: "cost_update",
        totalCostUsd: count(e.totalCostUsd),
        totalInputTokens: count(e.totalInputTokens),
        totalOutputTokens: count(e.totalOutputTokens),
        calls: count(e.calls),
      };
    default:
      return null;
  }
}
