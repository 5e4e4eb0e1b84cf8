// The conversation's message model and the shapes that cross the relay. The chat screen, the
// message views and the status bar read these types unchanged, so field names follow the wire
// and the stored form exactly.

export type ConnectionState = "disconnected" | "connecting" | "connected";

export type ToolStatus = "running" | "success" | "error";

export type TextBlock = { type: "text"; text: string };

export type ThinkingBlock = { type: "thinking"; thinking: string; startedAt: number };

export type ToolUseBlock = {
  type: "tool_use";
  toolUseId: string;
  name: string;
  input: unknown;
  status: ToolStatus;
  startedAt: number;
  result?: string;
  durationMs?: number;
};

export type ImageBlock = { type: "image"; imageUrl: string };

export type AskUserBlock = { type: "ask_user"; question: string; options?: string[] };

export type AgentStatus = "running" | "completed" | "failed" | "cancelled";

export type AgentBlock = {
  type: "agent";
  agentId: string;
  agentType: string;
  description: string;
  agentStatus: AgentStatus;
  agentDurationMs: number;
  agentToolUseCount: number;
  childBlocks: ToolUseBlock[];
  startedAt: number;
  // The views show these when a block carries them; this engine never sets them.
  background?: boolean;
  agentText?: string;
};

export type MessageBlock = TextBlock | ThinkingBlock | ToolUseBlock | ImageBlock | AskUserBlock | AgentBlock;

export type AttachmentType = "image" | "text" | "other";

export type Attachment = {
  name: string;
  type: AttachmentType;
  mimeType: string;
  base64?: string;
  textContent?: string;
};

export type ChatMessage = {
  id: string;
  role: "user" | "assistant";
  /** User messages only: the text as typed, without attached file contents. */
  text?: string;
  attachments?: Attachment[];
  /** Assistant messages only, in the order produced. */
  blocks?: MessageBlock[];
  createdAt: Date;
  completedAt?: Date;
  /**
   * Assistant messages only: set when the answer ended before it finished. Everything that arrived
   * stays in `blocks`; the views draw the mark and a Retry instead of presenting the text as whole.
   */
  interrupted?: InterruptReason;
  /** User messages only: set while the message could not be delivered (shown as "not sent"). */
  delivery?: "failed";
  /** A Chat-mode message opened from the service: the name the service stores it under, so that
   *  saving it again (a question sent again) replaces that copy instead of adding one. */
  clientId?: string;
};

/**
 * Why an answer stopped early: the network or service went away, the agent's computer went away,
 * the service or relay reported an error, or the user pressed Stop.
 */
export type InterruptReason = "connection" | "daemon" | "error" | "stopped";

export type Machine = { id: string; name: string; online: boolean };

export type PendingPermission = {
  requestId: string;
  sessionId: string;
  toolName: string;
  toolInput: Record<string, unknown>;
  requiredPermission: unknown;
};

export type ActiveAgent = {
  agentId: string;
  agentType: string;
  description: string;
  status: AgentStatus;
  startedAt: number;
  toolUseCount: number;
  childBlocks: ToolUseBlock[];
  notified: boolean;
  isBackgrounded: boolean;
  durationMs?: number;
  evictAfter?: number;
  currentToolName?: string;
  currentToolInput?: unknown;
};

/** One step of an agent session's work, as the daemon reports it through the relay. */
export type SessionEvent =
  | { kind: "text_delta"; text: string }
  | { kind: "thinking_delta"; text: string }
  | { kind: "tool_use_start"; toolUseId: string; name: string; input: unknown }
  | { kind: "tool_use_result"; toolUseId: string; result: string; isError: boolean }
  | { kind: "permission_denied"; toolUseId: string; reason: string }
  | { kind: "turn_complete" }
  | { kind: "error"; message: string }
  | { kind: "agent_spawned"; agentId: string; agentType: string; description: string; background: boolean }
  | { kind: "agent_completed"; agentId: string; isError: boolean; durationMs: number; toolUseCount: number }
  | { kind: "agent_cancelled"; agentId: string }
  | { kind: "agent_child_tool_start"; agentId: string; toolUseId: string; name: string; input: unknown }
  | { kind: "agent_child_tool_result"; agentId: string; toolUseId: string; result: string; isError: boolean }
  | { kind: "agent_child_text_delta" }
  | { kind: "waiting_for_agents" }
  | { kind: "token_budget_update"; budgetPercent: number; outputTokens: number; effortSetting?: string | null }
  | { kind: "prompt_suggestion"; suggestion: string }
  | { kind: "cost_update"; totalCostUsd: number; totalInputTokens: number; totalOutputTokens: number; calls: number };

export type SessionEventKind = SessionEvent["kind"];
