// Allow, Deny and Allow for the session, as one request's answer.
import { useState } from "react";
import type { PendingPermission } from "../../conversation/types";
import { scopeSubject } from "./permission-text";
import { text } from "./strings";
import type { PermissionBarViewProps } from "./request-answers";
import "./permissions.css";

/**
 * Deny, allow once, and a two-step button that allows this kind of action for the session. The
 * two that allow stay disabled until `canAllow`, that is until the user has seen the request whole;
 * `waitHint` says what they wait for.
 */
export function PermissionButtons({
  permission,
  onAllow,
  onDeny,
  canAllow = true,
  waitHint: hint,
}: {
  permission: PendingPermission;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
  canAllow?: boolean;
  waitHint?: string;
}) {
  const [armed, setArmed] = useState(false);
  const subject = scopeSubject(typeof permission.toolName === "string" ? permission.toolName : "");
  const waitHint = canAllow ? undefined : hint;
  return (
    <span className="permission-buttons">
      <button type="button" className="permission-btn permission-deny" onClick={() => onDeny(permission.requestId)}>
        {text("permissions.deny")}
      </button>
      <button
        type="button"
        className="permission-btn permission-allow"
        disabled={!canAllow}
        title={waitHint}
        onClick={() => onAllow(permission.requestId, "once")}
      >
        {text("permissions.allow")}
      </button>
      <button
        type="button"
        className={`permission-btn permission-scope${armed ? " permission-scope-armed" : ""}`}
        title={waitHint ?? text("permissions.allowAllFor", { subject })}
        aria-label={armed ? undefined : text("permissions.allowAllFor", { subject })}
        disabled={!canAllow}
        onClick={() => (armed ? onAllow(permission.requestId, "session") : setArmed(true))}
      >
        {armed ? text("permissions.allowAll", { subject }) : "···"}
      </button>
    </span>
  );
}
