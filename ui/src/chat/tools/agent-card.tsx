// A finished sub-agent inside the reply: what kind of agent it was, what it was asked, how long
// it took, and behind a click the calls it made and what it wrote. A card that is still running
// stays open so the user sees the work, and folds itself away shortly after the agent stops.
import { Bot, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { AgentBlock, AgentStatus, ToolUseBlock } from "../../conversation/types";
import { countText, translate, useLanguageStore } from "../../shared/i18n/i18n";
import { StatusIcon } from "./status-icon";
import { TOOL_CALLS } from "./strings";
import { activateOnKey, ToolCard } from "./tool-card";
import { agentCardTypeLabel, formatDuration, type ToolLabels } from "./tool-text";
import "./tools.css";

export type AgentCardProps = {
  block: AgentBlock;
  toolLabels?: Partial<ToolLabels>;
  /** The clock, replaceable so that elapsed times can be tested. */
  now?: () => number;
};

/** How long a stopped agent's card stays open before it closes itself. */
export const AGENT_CARD_CLOSE_MS = 600;
/** How often a running agent's elapsed time is redrawn. */
export const AGENT_CARD_TICK_MS = 200;

function toolBlocks(value: unknown): ToolUseBlock[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (b): b is ToolUseBlock => typeof b === "object" && b !== null && (b as { type?: unknown }).type === "tool_use",
  );
}

function finiteNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function AgentCard({ block, toolLabels, now = Date.now }: AgentCardProps) {
  // The counted words follow a change of language at once.
  useLanguageStore((s) => s.lang);
  const status: AgentStatus | string = typeof block.agentStatus === "string" ? block.agentStatus : "running";
  const running = status === "running";
  const [open, setOpen] = useState(running);
  const [, setTick] = useState(0);
  // The card closes itself once per stop; once the user has opened or closed it after the stop,
  // their choice stands, even when they were quicker than the closing.
  const closedAfterStop = useRef(false);

  useEffect(() => {
    if (running) {
      closedAfterStop.current = false;
      return;
    }
    if (closedAfterStop.current) return;
    const timer = setTimeout(() => {
      if (closedAfterStop.current) return;
      closedAfterStop.current = true;
      setOpen(false);
    }, AGENT_CARD_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [running]);

  const startedAt = finiteNumber(block.startedAt);
  useEffect(() => {
    if (!running || startedAt <= 0) return;
    const timer = setInterval(() => setTick((t) => t + 1), AGENT_CARD_TICK_MS);
    return () => clearInterval(timer);
  }, [running, startedAt]);

  const children = toolBlocks(block.childBlocks);
  const text = typeof block.agentText === "string" ? block.agentText : "";
  const canOpen = children.length > 0 || text !== "";
  const elapsed = running ? (startedAt > 0 ? now() - startedAt : 0) : finiteNumber(block.agentDurationMs);
  const toolCount = finiteNumber(block.agentToolUseCount);
  const description = typeof block.description === "string" ? block.description : "";
  const toggle = () => {
    if (!running) closedAfterStop.current = true;
    setOpen((value) => !value);
  };
  const mark = status === "completed" ? "success" : status === "failed" || status === "cancelled" ? "error" : "running";

  return (
    <div
      className={`agent-card${running ? " agent-card-running" : ""}${block.background ? " agent-card-background" : ""}`}
      data-status={status}
      data-open={open && canOpen ? "true" : undefined}
    >
      <div
        className={`agent-card-header${canOpen ? " agent-card-openable" : ""}`}
        onClick={canOpen ? toggle : undefined}
        onKeyDown={canOpen ? activateOnKey(toggle) : undefined}
        role={canOpen ? "button" : undefined}
        tabIndex={canOpen ? 0 : undefined}
        aria-expanded={canOpen ? open : undefined}
      >
        <StatusIcon status={mark} />
        <Bot className="agent-robot" size={13} aria-hidden="true" />
        <span className="agent-type">{agentCardTypeLabel(block.agentType)}</span>
        <span className="agent-description">{description}</span>
        {block.background === true && (
          <span className="agent-bg-tag" title={translate("tools.agent.background.title")}>
            {translate("tools.agent.background")}
          </span>
        )}
        {elapsed > 0 && <span className="tool-duration">{formatDuration(elapsed)}</span>}
        {running && <span className="agent-working">{translate("tools.agent.working")}</span>}
        {canOpen && <ChevronRight className={`agent-chevron${open ? " agent-chevron-open" : ""}`} size={12} aria-hidden="true" />}
      </div>
      {canOpen && open && (
        <div className="agent-card-body">
          {children.map((child, i) => (
            <ToolCard key={child.toolUseId || i} block={child} labels={toolLabels} />
          ))}
          {text !== "" && <div className="agent-text">{text}</div>}
        </div>
      )}
      {!open && !running && toolCount > 0 && <div className="agent-card-footer">{countText(toolCount, TOOL_CALLS)}</div>}
    </div>
  );
}
