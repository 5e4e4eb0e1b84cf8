// The bar above the composer where the agent's requests wait for the user: its questions first,
// each answerable on its own, then the actions it wants to take. Every action shows in full what
// would run or which file would change, because the user's approval is only worth as much as
// what they could see when they gave it: a command is drawn inert, with hidden characters as
// escapes, and until all of it has been in view its Allow buttons stay disabled.
import { Shield } from "lucide-react";
import { useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { PendingPermission } from "../../conversation/types";
import { addStrings, translate, useLanguageStore } from "../../shared/i18n/i18n";
import { useAttentionNotifications } from "../notifications";
import { approvableRequests, isQuestion, permissionDetail, permissionSummary } from "./permission-text";
import { text } from "./strings";
import { useSettled, type PermissionBarViewProps } from "./request-answers";
import { ApprovalDetail } from "./approval-detail";
import { PermissionButtons } from "./permission-buttons";
import { PermissionList } from "./permission-list";
import { QuestionPrompt } from "./question-prompt";
import "./permissions.css";

export { ALLOW_DELAY_MS, type PermissionBarViewProps, type PermissionScope } from "./request-answers";
export { PermissionButtons } from "./permission-buttons";
export { QuestionPrompt } from "./question-prompt";

addStrings({
  "permission.waitingForConnection": {
    ru: "Ответ ждёт соединения и будет отправлен, когда оно восстановится",
    en: "Answer waiting for connection; it will be sent when the link is back",
  },
});

/** The bar bound to the conversation store, as the chat screen places it. */
export function PermissionBar() {
  const permissions = useConversationStore((s) => s.pendingPermissions);
  const projectPath = useConversationStore((s) => s.currentProjectPath);
  const waiting = useConversationStore((s) => s.waitingAnswers);
  // The bar sits in the chat screen for as long as a conversation can ask anything, which is
  // exactly as long as the user should hear about requests while looking elsewhere.
  useAttentionNotifications();
  return (
    <PermissionBarView
      permissions={permissions}
      projectPath={projectPath}
      waiting={waiting}
      onAllow={(id, scope, reason) => useConversationStore.getState().resolvePermission(id, true, scope, reason)}
      onDeny={(id) => useConversationStore.getState().resolvePermission(id, false)}
      onAllowAll={(ids) => allowAllActions(ids)}
    />
  );
}

/**
 * Allows once, in list order, each of the given requests that still waits and is an action;
 * questions are left for the user. A request that arrived after the user looked is not among
 * the ids, so it keeps waiting.
 */
export function allowAllActions(requestIds: readonly string[]): void {
  const wanted = new Set(requestIds);
  const store = useConversationStore.getState();
  for (const permission of approvableRequests(store.pendingPermissions)) {
    if (wanted.has(permission.requestId)) useConversationStore.getState().resolvePermission(permission.requestId, true, "once");
  }
}

export function PermissionBarView({
  permissions,
  projectPath = null,
  onAllow,
  onDeny,
  onAllowAll,
  waiting = [],
}: PermissionBarViewProps) {
  // Texts of the bar follow a change of language at once.
  useLanguageStore((s) => s.lang);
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
        <SingleRequest
          key={actions[0].requestId}
          permission={actions[0]}
          projectPath={projectPath}
          onAllow={onAllow}
          onDeny={onDeny}
        />
      )}
      {actions.length > 1 && (
        <PermissionList actions={actions} projectPath={projectPath} onAllow={onAllow} onDeny={onDeny} onAllowAll={onAllowAll} />
      )}
    </div>
  );
}

function SingleRequest({
  permission,
  projectPath,
  onAllow,
  onDeny,
}: {
  permission: PendingPermission;
  projectPath: string | null;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
}) {
  const [seen, setSeen] = useState(false);
  const settled = useSettled(permission.requestId);
  // The box below holds the whole command, so the line above names the action instead of
  // repeating the command's first line.
  const heading =
    permissionDetail(permission)?.kind === "command" ? text("permissions.runCommand") : permissionSummary(permission);
  return (
    <div className="permission-single" data-request={permission.requestId}>
      <div className="permission-line">
        <Shield className="permission-shield" size={14} aria-hidden="true" />
        <span className="permission-summary">{heading}</span>
        <PermissionButtons
          permission={permission}
          onAllow={onAllow}
          onDeny={onDeny}
          canAllow={seen && settled}
          waitHint={seen ? undefined : text("permissions.scrollToAllow")}
        />
      </div>
      <ApprovalDetail permission={permission} projectPath={projectPath} seen={seen} onSeen={setSeen} />
    </div>
  );
}
