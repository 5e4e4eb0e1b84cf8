// The context estimate of the status bar and the panel that breaks it down. The estimate walks
// every block of the conversation, so it is recomputed only when the message list or the
// streaming message is replaced, not on every render of the bar.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { useConversationStore } from "./conversation-store";
import { countText, translate, translateWith } from "../shared/i18n/i18n";
import { estimateContext, formatPercent, type ContextBreakdown } from "./context-estimate";
import { FILES_READ_AGAIN, MESSAGES } from "./strings";
import "./status-bar.css";

// Labels are keys of the string table, registered with the status bar's texts.
const ROWS: { key: keyof ContextBreakdown; label: string; colour: string }[] = [
  { key: "assistantText", label: "status.assistantText", colour: "var(--amber)" },
  { key: "thinking", label: "status.thinking", colour: "var(--blue)" },
  { key: "toolResults", label: "status.toolResults", colour: "var(--green)" },
  { key: "toolInputs", label: "status.toolInputs", colour: "var(--ink-mute)" },
  { key: "userMessages", label: "status.userMessages", colour: "var(--ink-faint)" },
];

function meterColour(percent: number): string {
  if (percent > 80) return "var(--red)";
  if (percent > 50) return "var(--amber)";
  return "var(--ink-faint)";
}

const thousands = (tokens: number) => Math.round(tokens / 1000);

export function ContextMeter() {
  const messages = useConversationStore((s) => s.messages);
  const streaming = useConversationStore((s) => s.streamingAssistant);
  const estimate = useMemo(() => estimateContext(messages, streaming), [messages, streaming]);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  // The panel closes on a press anywhere else and on Escape, like every other popup here.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (estimate.percent === 0) return null;
  const { totalTokens, breakdown, duplicateReads } = estimate;
  return (
    <div className="context-meter" ref={root} data-part="context-meter">
      <button
        type="button"
        className="context-meter-button"
        style={{ "--meter-colour": meterColour(estimate.percent) } as CSSProperties}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {translateWith("status.context", { percent: formatPercent(estimate.percent) })}
      </button>
      {open && (
        <div className="context-panel" role="dialog" aria-label={translate("status.contextTitle")}>
          <div className="context-panel-heading">
            {translateWith("status.contextHeading", {
              tokens: translateWith("status.thousandTokens", { count: thousands(totalTokens) }),
              messages: countText(estimate.messageCount, MESSAGES),
            })}
          </div>
          {ROWS.filter((row) => breakdown[row.key] > 0).map((row) => (
            <div className="context-row" key={row.key} data-row={row.key}>
              <span className="context-row-label">{translate(row.label)}</span>
              <span className="context-row-track">
                <span
                  className="context-row-fill"
                  style={{ width: `${Math.round((breakdown[row.key] / totalTokens) * 100)}%`, background: row.colour }}
                />
              </span>
              <span className="context-row-value">
                {translateWith("status.thousands", { count: thousands(breakdown[row.key]) })}
              </span>
            </div>
          ))}
          {duplicateReads.length > 0 && (
            <div className="context-duplicates">{countText(duplicateReads.length, FILES_READ_AGAIN)}</div>
          )}
        </div>
      )}
    </div>
  );
}
