// The bar above the composer where the agent's requests wait for the user: its questions first,
// each answerable on its own, then the actions it wants to take. Every action shows in full what
// would run or which file would change, because the user's approval is only worth as much as
// what they could see when they gave it: a command is drawn inert, with hidden characters as
// escapes, and until all of it has been in view its Allow buttons stay disabled.
import { Check, ChevronDown, ChevronUp, CircleHelp, Shield, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { isInsideProject } from "../../conversation/automatic-approval";
import { useConversationStore } from "../../conversation/conversation-store";
import type { PendingPermission } from "../../conversation/types";
import { addStrings, countText, translate, useLanguageStore } from "../../shared/i18n/i18n";
import { useAttentionNotifications } from "../notifications";
import { toolResultView } from "../tools";
import { QuestionForm } from "../questions/question-form";
import { inertString, renderInert, type InertRendering } from "./inert-text";
import {
  approvableRequests,
  changePreview,
  isQuestion,
  otherInput,
  permissionDetail,
  permissionSummary,
  questionInput,
  scopeSubject,
} from "./permission-text";
import { ACTIONS_NEED_APPROVAL, counted, text } from "./strings";
import "./permissions.css";

addStrings({
  "permission.waitingForConnection": {
    ru: "Ответ ждёт соединения и будет отправлен, когда оно восстановится",
    en: "Answer waiting for connection; it will be sent when the link is back",
  },
});

export type PermissionScope = "once" | "session";

/**
 * How long a request must have been on screen before it can be allowed. A request that takes the
 * place of one just answered would otherwise receive the second click of a quick double click, or
 * a click aimed at the request before it.
 */
export const ALLOW_DELAY_MS = 500;

/** False until `ALLOW_DELAY_MS` after `key` was first drawn, and again after it changes. */
function useSettled(key: string): boolean {
  const [settled, setSettled] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(key), ALLOW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [key]);
  return settled === key;
}

export type PermissionBarViewProps = {
  permissions: PendingPermission[];
  /** The session's project folder, to say when a file change lies outside it. */
  projectPath?: string | null;
  onAllow: (requestId: string, scope?: PermissionScope, reason?: string) => void;
  onDeny: (requestId: string) => void;
  /** Allows the listed requests: exactly those the user had on screen when they clicked. */
  onAllowAll: (requestIds: string[]) => void;
  /** Requests whose answer waits for the relay link to come back. */
  waiting?: readonly string[];
};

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

/**
 * Tells whether all of a box's content has been in view: its end scrolled to, and, inside a list
 * that scrolls itself, its bottom inside the list's view. Once the user has scrolled through a box
 * it counts as seen for good; a box that merely fits counts for as long as it fits.
 */
function useSeenToEnd(
  box: RefObject<HTMLElement | null>,
  container: RefObject<HTMLElement | null> | null,
  onSeen: (seen: boolean) => void,
) {
  const report = useRef(onSeen);
  report.current = onSeen;
  useEffect(() => {
    const element = box.current;
    if (!element) {
      report.current(true);
      return;
    }
    const outer = container?.current ?? null;
    let scrolledThrough = false;
    const check = () => {
      const overflows = element.scrollHeight - element.clientHeight > 2;
      const atEnd = element.scrollHeight - element.clientHeight - element.scrollTop <= 2;
      const inView = outer === null || element.getBoundingClientRect().bottom <= outer.getBoundingClientRect().bottom + 2;
      if (overflows && atEnd && inView) scrolledThrough = true;
      report.current(scrolledThrough || (!overflows && inView));
    };
    check();
    element.addEventListener("scroll", check);
    outer?.addEventListener("scroll", check);
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(check) : null;
    resize?.observe(element);
    for (const child of Array.from(element.children)) resize?.observe(child);
    if (outer) resize?.observe(outer);
    return () => {
      element.removeEventListener("scroll", check);
      outer?.removeEventListener("scroll", check);
      resize?.disconnect();
    };
  }, [box, container]);
}

/** Beyond this many pieces the escapes are written into one text node, unmarked, so that a
 *  command made of a hundred thousand hidden characters costs one node instead of as many. */
const MARKED_PIECES = 2000;

function InertText({ rendering }: { rendering: InertRendering }) {
  if (rendering.pieces.length > MARKED_PIECES) return <>{inertString(rendering)}</>;
  return (
    <>
      {rendering.pieces.map((piece, i) =>
        piece.kind === "text" ? (
          piece.text
        ) : (
          <span key={i} className="permission-escape" title={piece.title}>
            {piece.text}
          </span>
        ),
      )}
    </>
  );
}

const blankLines = (count: number) => counted(count, "blankLines");

/**
 * Everything the user needs to judge a request, in one box that scrolls: the command, or the
 * path with what would be written there, or another tool's input. Warnings above it say what
 * the escapes and shortenings in it stand for.
 */
function ApprovalDetail({
  permission,
  projectPath,
  seen,
  onSeen,
  container = null,
}: {
  permission: PendingPermission;
  projectPath: string | null;
  seen: boolean;
  onSeen: (seen: boolean) => void;
  container?: RefObject<HTMLElement | null> | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const lang = useLanguageStore((s) => s.lang);
  const view = useMemo(() => {
    const detail = permissionDetail(permission);
    const input = otherInput(permission);
    return {
      detail,
      rendering: detail ? renderInert(detail.text, blankLines) : null,
      preview: changePreview(permission),
      input: input === null ? null : renderInert(input, blankLines),
    };
    // The blank-line count is worded in the current language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [permission, lang]);
  useSeenToEnd(box, container, onSeen);
  const { detail, rendering, preview, input } = view;
  // With nothing more to show than its name, the hook finds no box and counts it seen.
  if (!detail && !preview && !input) return null;
  const renderings = [rendering, input].filter((r): r is InertRendering => r !== null);
  const warnings: string[] = [];
  if (renderings.some((r) => r.invisible) || preview?.invisible) warnings.push(text("permissions.invisible"));
  if (renderings.some((r) => r.blank)) warnings.push(text("permissions.blank"));
  if (renderings.some((r) => r.rightToLeft) || preview?.rightToLeft) warnings.push(text("permissions.rightToLeft"));
  if (detail?.kind === "path" && projectPath && !isInsideProject(detail.text, projectPath))
    warnings.push(text("permissions.outside"));
  return (
    <div className="permission-approval">
      {warnings.map((warning) => (
        <div key={warning} className="permission-warning" role="note">
          <TriangleAlert size={12} aria-hidden="true" />
          {warning}
        </div>
      ))}
      {(detail?.kind === "command" || !seen) && (
        <div className="permission-meta">
          {detail?.kind === "command" && rendering && (
            <span className="permission-lines" data-testid="permission-lines">
              {counted(rendering.lineCount, "lines")}
            </span>
          )}
          {!seen && <span className="permission-hint">{text("permissions.scrollToAllow")}</span>}
        </div>
      )}
      <div className="permission-box" ref={box} tabIndex={0} data-testid="permission-box" data-seen={seen ? "true" : "false"}>
        {detail && rendering && (
          <pre className={`permission-detail permission-detail-${detail.kind}`} data-testid="permission-detail">
            <InertText rendering={rendering} />
          </pre>
        )}
        {preview?.kind === "write" && (
          <>
            <div className="permission-preview-label">
              {text("permissions.newContent", { lines: counted(preview.lines, "lines"), bytes: counted(preview.bytes, "bytes") })}
            </div>
            {preview.shown !== "" && (
              <pre className="tool-result-text permission-preview" data-testid="permission-preview">
                {toolResultView("write_file", preview.shown)}
              </pre>
            )}
          </>
        )}
        {preview?.kind === "edit" && (
          <>
            <div className="permission-preview-label">{text("permissions.diff")}</div>
            <pre className="tool-result-text permission-preview" data-testid="permission-preview">
              {toolResultView("edit_file", preview.diff)}
            </pre>
          </>
        )}
        {preview && preview.hiddenLines > 0 && (
          <div className="permission-preview-label">
            {text("permissions.moreLines", { lines: counted(preview.hiddenLines, "lines") })}
          </div>
        )}
        {input && (
          <>
            <div className="permission-preview-label">{text("permissions.input")}</div>
            <pre className="permission-detail permission-detail-input" data-testid="permission-input">
              <InertText rendering={input} />
            </pre>
          </>
        )}
      </div>
    </div>
  );
}

function PermissionList({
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
  const { question, options } = questionInput(permission.toolInput);
  return (
    <div className="question-prompt" data-request={permission.requestId}>
      <QuestionForm
        question={question}
        options={options}
        placeholder={translate("permissions.customResponse")}
        onAnswer={(reason) => onAllow(permission.requestId, "once", reason)}
        icon={<CircleHelp className="question-prompt-icon" size={14} aria-hidden="true" />}
        actions={
          <button type="button" className="permission-btn permission-deny" onClick={() => onDeny(permission.requestId)}>
            <X size={12} aria-hidden="true" />
            {translate("permissions.skip")}
          </button>
        }
      />
    </div>
  );
}
