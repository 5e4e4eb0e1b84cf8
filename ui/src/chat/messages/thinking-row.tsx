// The model's visible thinking as one collapsible row: a live clock while it thinks, the text
// behind a click once there is some.
import { ChevronRight } from "lucide-react";
import { memo, useEffect, useId, useState } from "react";
import { effortWord } from "../../shared/i18n/i18n";
import { text as message } from "../markdown/strings";
import { formatDuration } from "./format-duration";

export type ThinkingRowProps = {
  hasData?: boolean;
  text?: string;
  isComplete?: boolean;
  thinkingStartedAt?: number;
  effort?: string | null;
};

const TICK_MS = 200;

export const ThinkingRow = memo(function ThinkingRow({
  hasData = false,
  text = "",
  isComplete = false,
  thinkingStartedAt,
  effort,
}: ThinkingRowProps) {
  const [open, setOpen] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const bodyId = useId();

  // The clock runs only while thinking goes on; once complete the last measured value stays.
  const running = typeof thinkingStartedAt === "number" && thinkingStartedAt > 0 && !isComplete;
  useEffect(() => {
    if (!running) return;
    const measure = () => setElapsed(Math.max(0, Date.now() - thinkingStartedAt!));
    measure();
    const timer = setInterval(measure, TICK_MS);
    return () => clearInterval(timer);
  }, [running, thinkingStartedAt]);

  const hasText = text !== "";
  const label = (
    <>
      <span className="thinking-word">{message("messages.thinking")}</span>
      {effort && effort !== "medium" && <span className="thinking-effort">{` (${effortWord(effort)})`}</span>}
      {hasData && elapsed > 0 && <span className="thinking-time">{formatDuration(elapsed)}</span>}
    </>
  );

  return (
    <div className="thinking-row" data-open={open ? "true" : undefined}>
      {hasText ? (
        <button
          type="button"
          className="thinking-header"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={() => setOpen(!open)}
        >
          <ChevronRight size={12} className="thinking-chevron" aria-hidden="true" />
          {label}
        </button>
      ) : (
        <div className="thinking-header thinking-header-waiting">
          <span className="thinking-dots" aria-hidden="true">
            <span />
            <span />
            <span />
          </span>
          {label}
        </div>
      )}
      {hasText && open && (
        <div id={bodyId} className="thinking-body">
          {text}
        </div>
      )}
    </div>
  );
});
