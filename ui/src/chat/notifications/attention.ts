// When the user is looking elsewhere, tells them that the agent waits for them (a permission
// request or a question) or that a Code-mode turn has finished. The decision is a pure function
// of two store snapshots, the focus and the user's switch, so that it can be tested as a table;
// `AttentionNotifier` wires it to the store, the window and the desktop.
import type { ConversationState } from "../../conversation/state";
import type { ChatMessage, PendingPermission } from "../../conversation/types";
import { isQuestion, permissionSummary, questionInput } from "../permissions/permission-text";
import { textOf } from "../tools/tool-text";
import { translate } from "../../shared/i18n/i18n";
import "./strings";

export type AttentionSnapshot = Pick<ConversationState, "pendingPermissions" | "isSending" | "mode" | "messages">;

export type DesktopNotice = { title: string; body: string; tag: string };

export const NOTICE_TITLE = "Velkari";
/** Notices of one kind replace each other on the desktop instead of piling up. */
export const REQUEST_TAG = "velkari-request";
export const TURN_TAG = "velkari-turn";
const BODY_LIMIT = 160;

export type AttentionContext = { focused: boolean; enabled: boolean };

/** Remembers across snapshots whether the running turn has already been announced. */
export type AttentionMemory = { turnAnnounced: boolean };

function cut(text: string): string {
  const single = text.replace(/\s+/g, " ").trim();
  return single.length > BODY_LIMIT ? `${single.slice(0, BODY_LIMIT - 1)}…` : single;
}

/**
 * What a notice says about a request. A notice can be read over the user's shoulder and stays in
 * the desktop's history, so it names the action but never carries the command line itself, which
 * may hold a password or a key; the window shows that in full.
 */
function requestBody(permission: PendingPermission): string {
  if (isQuestion(permission)) return cut(questionInput(permission.toolInput).question);
  if (permission.toolName === "bash") {
    const description = textOf(permission.toolInput, "description");
    return cut(description !== "" ? translate("notify.runDescribed") + description : translate("notify.runCommand"));
  }
  const summary = permissionSummary(permission);
  return cut(summary !== "" ? translate("notify.action") + summary : translate("notify.permission"));
}

/** The first line with words of an answer's text, without Markdown's heading and emphasis marks. */
export function firstAnswerLine(message: ChatMessage | undefined): string {
  const blocks = Array.isArray(message?.blocks) ? message.blocks : [];
  for (const block of blocks) {
    if (block.type !== "text" || typeof block.text !== "string") continue;
    for (const line of block.text.split("\n")) {
      const plain = line
        .replace(/^\s*#{1,6}\s+/, "")
        .replace(/[*`]/g, "")
        .trim();
      if (plain !== "") return cut(plain);
    }
  }
  return "";
}

function newestAnswer(prev: AttentionSnapshot, next: AttentionSnapshot): ChatMessage | undefined {
  const known = new Set(prev.messages.map((m) => m.id));
  const added = next.messages.filter((m) => !known.has(m.id) && m.role === "assistant");
  for (let i = added.length - 1; i >= 0; i--) {
    if (firstAnswerLine(added[i]) !== "") return added[i];
  }
  return added[added.length - 1];
}

export function decideAttention(
  prev: AttentionSnapshot,
  next: AttentionSnapshot,
  context: AttentionContext,
  memory: AttentionMemory,
): { notices: DesktopNotice[]; memory: AttentionMemory } {
  let turnAnnounced = memory.turnAnnounced;
  if (!prev.isSending && next.isSending) turnAnnounced = false;
  const notices: DesktopNotice[] = [];
  const quiet = context.focused || !context.enabled;

  const waiting = new Set(prev.pendingPermissions.map((p) => p.requestId));
  const arrived = next.pendingPermissions.filter((p) => !waiting.has(p.requestId));
  if (arrived.length > 0 && !quiet) {
    // Several requests in one step make one notice: the newest stands for them all.
    notices.push({ title: NOTICE_TITLE, body: requestBody(arrived[arrived.length - 1]), tag: REQUEST_TAG });
  }

  const turnEnded = prev.isSending && !next.isSending;
  if (turnEnded && next.mode === "code" && !turnAnnounced) {
    turnAnnounced = true;
    if (!quiet) {
      const line = firstAnswerLine(newestAnswer(prev, next));
      notices.push({ title: NOTICE_TITLE, body: line || translate("notify.finished"), tag: TURN_TAG });
    }
  }
  return { notices, memory: { turnAnnounced } };
}

/** Whether the window should carry the desktop's "needs attention" mark. */
export function wantsUrgency(state: Pick<AttentionSnapshot, "pendingPermissions">, focused: boolean): boolean {
  return !focused && state.pendingPermissions.length > 0;
}

export type AttentionDeps = {
  getState: () => AttentionSnapshot;
  subscribe: (listener: (next: AttentionSnapshot, prev: AttentionSnapshot) => void) => () => void;
  isFocused: () => boolean;
  /** Calls back whenever the window gains or loses focus; returns the unsubscribe. */
  onFocusChange: (listener: () => void) => () => void;
  enabled: () => boolean;
  show: (notice: DesktopNotice) => void;
  requestAttention: (on: boolean) => void;
};

export class AttentionNotifier {
  private memory: AttentionMemory = { turnAnnounced: false };
  private urgent = false;
  private stops: (() => void)[] = [];

  constructor(private readonly deps: AttentionDeps) {}

  start(): void {
    if (this.stops.length > 0) return;
    // A turn already running when the notifier starts has not been announced yet.
    this.memory = { turnAnnounced: false };
    this.stops.push(this.deps.subscribe((next, prev) => this.onChange(next, prev)));
    this.stops.push(this.deps.onFocusChange(() => this.syncUrgency()));
    this.syncUrgency();
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
    this.setUrgency(false);
  }

  private onChange(next: AttentionSnapshot, prev: AttentionSnapshot): void {
    const context = { focused: this.deps.isFocused(), enabled: this.deps.enabled() };
    const { notices, memory } = decideAttention(prev, next, context, this.memory);
    this.memory = memory;
    for (const notice of notices) this.deps.show(notice);
    this.syncUrgency();
  }

  private syncUrgency(): void {
    this.setUrgency(wantsUrgency(this.deps.getState(), this.deps.isFocused()));
  }

  private setUrgency(on: boolean): void {
    if (on === this.urgent) return;
    this.urgent = on;
    this.deps.requestAttention(on);
  }
}
