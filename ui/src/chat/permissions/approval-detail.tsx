// The full detail of a request, drawn inert, and the watch that tells when all of it has been in
// view, which is what enables its Allow buttons.
import { TriangleAlert } from "lucide-react";
import { useEffect, useMemo, useRef, type RefObject } from "react";
import { isInsideProject } from "../../conversation/automatic-approval";
import type { PendingPermission } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { toolResultView } from "../tools";
import { inertString, renderInert, type InertRendering } from "./inert-text";
import { changePreview, otherInput, permissionDetail } from "./permission-text";
import { counted, text } from "./strings";
import "./permissions.css";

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
export function ApprovalDetail({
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
