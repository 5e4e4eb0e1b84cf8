// One tool call of the agent as a small card: what it did in a line, and once it has finished,
// its result behind a click. Edits open as a diff and commands as their output with the exit
// code, so the user reads what changed rather than raw tool text.
import { ChevronDown } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import type { ToolStatus, ToolUseBlock } from "../../conversation/types";
import { translate, translateWith } from "../../shared/i18n/i18n";
import { StatusIcon } from "./status-icon";
import { commandOutput, diffLines, formatDuration, toolLabels, toolSummary, type ToolLabels } from "./tool-text";
import "./tools.css";

export type ToolCardProps = {
  block: ToolUseBlock;
  /** Single words of the label set to replace; the defaults are the current language's. */
  labels?: Partial<ToolLabels>;
};

/** Counts a wait down once a second from the moment the card is drawn; a new number of seconds
 *  means a new countdown, so callers key it by the number. */
export function SleepCountdown({ seconds }: { seconds: number }) {
  const [left, setLeft] = useState(seconds);
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => setLeft(left - 1), 1000);
    return () => clearTimeout(timer);
  }, [left]);
  if (left <= 0) return <span className="tool-countdown-done">{translate("tools.countdownDone")}</span>;
  return <span className="tool-countdown">{translateWith("tools.countdown", { seconds: left })}</span>;
}

export function DiffView({ result }: { result: string }) {
  return (
    <>
      {diffLines(result).map((line, i) => (
        <div key={i} className={`tool-diff-line tool-diff-${line.tone}`}>
          {line.text}
        </div>
      ))}
    </>
  );
}

export function CommandOutputView({ result }: { result: string }) {
  const { lines, exitCode } = commandOutput(result);
  return (
    <>
      {lines.map((line, i) => (
        <div key={i} className="tool-output-line">
          {line}
        </div>
      ))}
      {exitCode !== null && (
        <span className={`tool-exit-badge ${exitCode === 0 ? "tool-exit-ok" : "tool-exit-fail"}`}>
          {translateWith("tools.exit", { code: exitCode })}
        </span>
      )}
    </>
  );
}

/** The body of an opened card, chosen by the kind of tool. */
export function toolResultView(name: string, result: string) {
  switch (name.toLowerCase()) {
    case "edit_file":
    case "edit":
      return <DiffView result={result} />;
    case "bash":
      return <CommandOutputView result={result} />;
    default:
      return result;
  }
}

function statusMark(status: ToolStatus | string | undefined) {
  return status === "success" ? "success" : status === "error" ? "error" : "running";
}

/** Reacts to Enter and Space like a click, so that cards that open can be used from the keyboard. */
export function activateOnKey(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      action();
    }
  };
}

export function ToolCard({ block, labels }: ToolCardProps) {
  const [open, setOpen] = useState(false);
  const words = toolLabels(labels);
  const name = typeof block.name === "string" && block.name !== "" ? block.name : "unknown";
  const summary = toolSummary(name, block.input, words);
  const result = typeof block.result === "string" ? block.result : undefined;
  const running = block.status === "running";
  const canOpen = result !== undefined && !running;
  const duration = typeof block.durationMs === "number" && Number.isFinite(block.durationMs) ? block.durationMs : undefined;
  // A click that ends a text selection in the result is the user copying output, not closing.
  const toggle = () => {
    if (open && (window.getSelection?.()?.toString() ?? "") !== "") return;
    setOpen((value) => !value);
  };

  return (
    <div
      className={`tool-card${canOpen ? " tool-card-openable" : ""}`}
      data-tool={name}
      data-status={block.status}
      data-open={open && canOpen ? "true" : undefined}
      onClick={canOpen ? toggle : undefined}
      onKeyDown={canOpen ? activateOnKey(toggle) : undefined}
      role={canOpen ? "button" : undefined}
      tabIndex={canOpen ? 0 : undefined}
      aria-expanded={canOpen ? open : undefined}
    >
      <div className="tool-card-header">
        <StatusIcon status={statusMark(block.status)} />
        <span className="tool-summary">
          <strong className="tool-summary-bold">{summary.bold}</strong>
          {"sleepSeconds" in summary ? (
            <>
              {" "}
              <SleepCountdown key={summary.sleepSeconds} seconds={summary.sleepSeconds} />
            </>
          ) : (
            summary.detail && (
              <>
                {" "}
                <span className={summary.detailTone === "muted" ? "tool-detail-muted" : "tool-detail"}>{summary.detail}</span>
              </>
            )
          )}
        </span>
        {duration !== undefined && <span className="tool-duration">{formatDuration(duration)}</span>}
        {running && <span className="tool-working">{words.working}</span>}
        {canOpen && <ChevronDown className={`tool-chevron${open ? " tool-chevron-open" : ""}`} size={12} aria-hidden="true" />}
      </div>
      {canOpen && open && (
        <div className="tool-result">
          <pre className="tool-result-text">{toolResultView(name, result)}</pre>
        </div>
      )}
    </div>
  );
}
