// Several actions waiting at once: a list of rows, each opened to its detail, with Allow All for
// exactly the requests on screen.
import { Check, ChevronDown, ChevronUp, Shield, X } from "lucide-react";
import { useCallback, useRef, useState, type RefObject } from "react";
import type { PendingPermission } from "../../conversation/types";
import { countText } from "../../shared/i18n/i18n";
import { permissionSummary } from "./permission-text";
import { ACTIONS_NEED_APPROVAL, text } from "./strings";
import { useSettled, type PermissionBarViewProps } from "./request-answers";
import { ApprovalDetail } from "./approval-detail";
import "./permissions.css";

export function PermissionList({
  actions,
  projectPath,
  onAllow,
  onDeny,
  onAllowAll,
}: {
  actions: PendingPermission[];
  projectPath: string | null;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
  onAllowAll: PermissionBarViewProps["onAllowAll"];
}) {
  // The list starts open: several actions are about to be approved together, and the user
  // should see what they are before pressing "Approve All".
  const [open, setOpen] = useState(true);
  const [seen, setSeen] = useState<ReadonlySet<string>>(new Set());
  const list = useRef<HTMLDivElement>(null);
  const markSeen = useCallback((requestId: string, isSeen: boolean) => {
    setSeen((current) => {
      if (current.has(requestId) === isSeen) return current;
      const next = new Set(current);
      if (isSeen) next.add(requestId);
      else next.delete(requestId);
      return next;
    });
  }, []);
  // A request that joins the list starts the wait again: the user has not looked at it yet.
  const settled = useSettled(actions.map((permission) => permission.requestId).join("\n"));
  const allSeen = actions.every((permission) => seen.has(permission.requestId));
  const canAllowAll = allSeen && settled;
  return (
    <div className="permission-many">
      <div className="permission-line">
        <button type="button" className="permission-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          <Shield className="permission-shield" size={14} aria-hidden="true" />
          {countText(actions.length, ACTIONS_NEED_APPROVAL)}
          {open ? <ChevronUp size={12} aria-hidden="true" /> : <ChevronDown size={12} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className="permission-btn permission-allow"
          disabled={!canAllowAll}
          title={allSeen ? undefined : text("permissions.scrollToAllow")}
          onClick={() => onAllowAll(actions.map((permission) => permission.requestId))}
        >
          {text("permissions.approveAll", { count: actions.length })}
        </button>
      </div>
      {open && (
        <div className="permission-list" ref={list}>
          {actions.map((permission) => (
            <ListRow
              key={permission.requestId}
              permission={permission}
              projectPath={projectPath}
              list={list}
              seen={seen.has(permission.requestId)}
              onSeen={markSeen}
              onAllow={onAllow}
              onDeny={onDeny}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function ListRow({
  permission,
  projectPath,
  list,
  seen,
  onSeen,
  onAllow,
  onDeny,
}: {
  permission: PendingPermission;
  projectPath: string | null;
  list: RefObject<HTMLDivElement | null>;
  seen: boolean;
  onSeen: (requestId: string, seen: boolean) => void;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
}) {
  const { requestId } = permission;
  const settled = useSettled(requestId);
  const reportSeen = useCallback((isSeen: boolean) => onSeen(requestId, isSeen), [onSeen, requestId]);
  return (
    <div className="permission-row" data-request={requestId}>
      <div className="permission-row-line">
        <span className="permission-summary">{permissionSummary(permission)}</span>
        <span className="permission-row-buttons">
          <button
            type="button"
            className="permission-icon-btn permission-row-deny"
            title={text("permissions.deny")}
            aria-label={text("permissions.deny")}
            onClick={() => onDeny(requestId)}
          >
            <X size={12} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="permission-icon-btn permission-row-allow"
            title={seen ? text("permissions.allow") : text("permissions.scrollToAllow")}
            aria-label={text("permissions.allow")}
            disabled={!seen || !settled}
            onClick={() => onAllow(requestId, "once")}
          >
            <Check size={12} aria-hidden="true" />
          </button>
        </span>
      </div>
      <ApprovalDetail permission={permission} projectPath={projectPath} seen={seen} onSeen={reportSeen} container={list} />
    </div>
  );
}
