// The bar above the composer where the agent's requests wait for the user: its questions first,
// each answerable on its own, then the actions it wants to take. Every action shows in full what
// would run or which file would change, because the user's approval is only worth as much as
// what they could see when they gave it.
import { Check, ChevronDown, ChevronUp, CircleHelp, Shield, X } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { addStrings, translate } from "../../shell/i18n";
import type { PendingPermission } from "../../conversation/types";
import { useAttentionNotifications } from "../notifications";
import {
  approvableRequests,
  isQuestion,
  permissionDetail,
  permissionSummary,
  questionInput,
  scopeSubject,
} from "./permission-text";
import "./permissions.css";

addStrings({
  "permission.waitingForConnection": {
    ru: "Ответ ждёт соединения и будет отправлен, когда оно восстановится",
    en: "Answer waiting for connection; it will be sent when the link is back",
  },
});

export type PermissionScope = "once" | "session";

export type PermissionBarViewProps = {
  permissions: PendingPermission[];
  onAllow: (requestId: string, scope?: PermissionScope, reason?: string) => void;
  onDeny: (requestId: string) => void;
  onAllowAll: () => void;
  /** Requests whose answer waits for the relay link to come back. */
  waiting?: readonly string[];
};

/** The bar bound to the conversation store, as the chat screen places it. */
export function PermissionBar() {
  const permissions = useConversationStore((s) => s.pendingPermissions);
  const waiting = useConversationStore((s) => s.waitingAnswers);
  // The bar sits in the chat screen for as long as a conversation can ask anything, which is
  // exactly as long as the user should hear about requests while looking elsewhere.
  useAttentionNotifications();
  return (
    <PermissionBarView
      permissions={permissions}
      waiting={waiting}
      onAllow={(id, scope, reason) => useConversationStore.getState().resolvePermission(id, true, scope, reason)}
      onDeny={(id) => useConversationStore.getState().resolvePermission(id, false)}
      onAllowAll={() => allowAllActions()}
    />
  );
}

/** Allows every waiting action once, in list order, and leaves questions for the user. */
export function allowAllActions(): void {
  const store = useConversationStore.getState();
  for (const permission of approvableRequests(store.pendingPermissions)) {
    useConversationStore.getState().resolvePermission(permission.requestId, true, "once");
  }
}

export function PermissionBarView({ permissions, onAllow, onDeny, onAllowAll, waiting = [] }: PermissionBarViewProps) {
  if (!Array.isArray(permissions) || permissions.length === 0) return null;
  // An answer given while the link is down is kept with its request until it can be sent.
  const unsent = permissions.filter((p) => waiting.includes(p.requestId));
  const questions = permissions.filter(isQuestion);
  const actions = approvableRequests(permissions);
  return (
    <div className="permission-bar" data-testid="permission-bar">
      {unsent.length > 0 && (
        <div className="permission-waiting" role="status" data-waiting={unsent.map((p) => p.requestId).join(" ")}>
          {translate("permission.waitingForConnection")}
        </div>
      )}
      {questions.map((permission) => (
        <QuestionPrompt key={permission.requestId} permission={permission} onAllow={onAllow} onDeny={onDeny} />
      ))}
      {actions.length === 1 && (
        <div className="permission-single" data-request={actions[0].requestId}>
          <div className="permission-line">
            <Shield className="permission-shield" size={14} aria-hidden="true" />
            <span className="permission-summary">{permissionSummary(actions[0])}</span>
            <PermissionButtons key={actions[0].requestId} permission={actions[0]} onAllow={onAllow} onDeny={onDeny} />
          </div>
          <PermissionDetail permission={actions[0]} />
        </div>
      )}
      {actions.length > 1 && <PermissionList actions={actions} onAllow={onAllow} onDeny={onDeny} onAllowAll={onAllowAll} />}
    </div>
  );
}

function PermissionDetail({ permission }: { permission: PendingPermission }) {
  const detail = permissionDetail(permission);
  if (!detail) return null;
  return (
    <pre className={`permission-detail permission-detail-${detail.kind}`} data-testid="permission-detail">
      {detail.text}
    </pre>
  );
}

function PermissionList({
  actions,
  onAllow,
  onDeny,
  onAllowAll,
}: {
  actions: PendingPermission[];
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
  onAllowAll: () => void;
}) {
  // The list starts open: several actions are about to be approved together, and the user
  // should see what they are before pressing "Approve All".
  const [open, setOpen] = useState(true);
  return (
    <div className="permission-many">
      <div className="permission-line">
        <button type="button" className="permission-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <Shield className="permission-shield" size={14} aria-hidden="true" />
          {`${actions.length} actions need approval`}
          {open ? <ChevronUp size={12} aria-hidden="true" /> : <ChevronDown size={12} aria-hidden="true" />}
        </button>
        <button type="button" className="permission-btn permission-allow" onClick={onAllowAll}>
          {`Approve All (${actions.length})`}
        </button>
      </div>
      {open && (
        <div className="permission-list">
          {actions.map((permission) => (
            <div className="permission-row" key={permission.requestId} data-request={permission.requestId}>
              <div className="permission-row-line">
                <span className="permission-summary">{permissionSummary(permission)}</span>
                <span className="permission-row-buttons">
                  <button
                    type="button"
                    className="permission-icon-btn permission-row-deny"
                    title="Deny"
                    aria-label="Deny"
                    onClick={() => onDeny(permission.requestId)}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="permission-icon-btn permission-row-allow"
                    title="Allow"
                    aria-label="Allow"
                    onClick={() => onAllow(permission.requestId, "once")}
                  >
                    <Check size={12} aria-hidden="true" />
                  </button>
                </span>
              </div>
              <PermissionDetail permission={permission} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

/** Deny, allow once, and a two-step button that allows this kind of action for the session. */
export function PermissionButtons({
  permission,
  onAllow,
  onDeny,
}: {
  permission: PendingPermission;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
}) {
  const [armed, setArmed] = useState(false);
  const subject = scopeSubject(typeof permission.toolName === "string" ? permission.toolName : "");
  return (
    <span className="permission-buttons">
      <button type="button" className="permission-btn permission-deny" onClick={() => onDeny(permission.requestId)}>
        Deny
      </button>
      <button type="button" className="permission-btn permission-allow" onClick={() => onAllow(permission.requestId, "once")}>
        Allow
      </button>
      <button
        type="button"
        className={`permission-btn permission-scope${armed ? " permission-scope-armed" : ""}`}
        title={`Allow all ${subject} for this session`}
        onClick={() => (armed ? onAllow(permission.requestId, "session") : setArmed(true))}
      >
        {armed ? `Allow all ${subject}` : "···"}
      </button>
    </span>
  );
}

/** A question of the agent: its options, a field for an answer of the user's own, and Skip. */
export function QuestionPrompt({
  permission,
  onAllow,
  onDeny,
}: {
  permission: PendingPermission;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
}) {
  const [text, setText] = useState("");
  const { question, options } = questionInput(permission.toolInput);
  const answer = (reason: string) => onAllow(permission.requestId, "once", reason);
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing && text.trim() !== "") {
      event.preventDefault();
      answer(text.trim());
    }
  };
  return (
    <div className="question-prompt" data-request={permission.requestId}>
      <div className="question-prompt-line">
        <CircleHelp className="question-prompt-icon" size={14} aria-hidden="true" />
        <span className="question-prompt-text">{question}</span>
      </div>
      {options.length > 0 && (
        <div className="question-prompt-options">
          {options.map((option, i) => (
            <button type="button" key={i} className="question-option" onClick={() => answer(option)}>
              {option}
            </button>
          ))}
        </div>
      )}
      <div className="question-prompt-answer">
        <input
          className="question-input"
          value={text}
          placeholder="Type a custom response..."
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {text.trim() !== "" && (
          <button type="button" className="permission-btn permission-allow" onClick={() => answer(text.trim())}>
            Send
          </button>
        )}
        <button type="button" className="permission-btn permission-deny" onClick={() => onDeny(permission.requestId)}>
          <X size={12} aria-hidden="true" />
          Skip
        </button>
      </div>
    </div>
  );
}
