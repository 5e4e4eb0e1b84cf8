// The strip above the permission bar that lists the sub-agents still at work, each in its own
// colour with its current tool and elapsed time. A row opens to show the agent's latest calls.
import { Bot, ChevronDown, ChevronUp } from "lucide-react";
import { useEffect, useState, type CSSProperties } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { ActiveAgent, ToolUseBlock } from "../../conversation/types";
import { countText, translate, useLanguageStore } from "../../shared/i18n/i18n";
import { StatusIcon } from "./status-icon";
import { CALLS } from "./strings";
import { activateOnKey } from "./tool-card";
import { agentChildToolText, agentColour, agentCurrentToolText, formatDuration, panelTypeLabel } from "./tool-text";
import "./tools.css";

export type ActiveAgentsPanelProps = {
  /** The sub-agents to show; without it the panel reads the conversation store's. */
  agents?: ActiveAgent[];
  now?: () => number;
};

export const PANEL_TICK_MS = 500;
/** How many of an agent's latest calls its open row lists. */
export const PANEL_CHILD_LIMIT = 10;

function finiteNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function childMark(status: unknown) {
  return status === "running" ? "running" : status === "success" ? "success" : "error";
}

export function ActiveAgentsPanel({ agents, now = Date.now }: ActiveAgentsPanelProps) {
  // The counted words follow a change of language at once.
  useLanguageStore((s) => s.lang);
  const stored = useConversationStore((s) => s.activeAgents);
  const all = agents ?? Object.values(stored ?? {});
  const running = all.filter((agent) => agent && agent.status === "running");
  const anyRunning = running.length > 0;
  const [openId, setOpenId] = useState<string | null>(null);
  const [, setTick] = useState(0);

  useEffect(() => {
    if (!anyRunning) return;
    const timer = setInterval(() => setTick((t) => t + 1), PANEL_TICK_MS);
    return () => clearInterval(timer);
  }, [anyRunning]);

  if (!anyRunning) return null;
  return (
    <div className="agents-panel" data-testid="active-agents-panel">
      {running.map((agent, position) => (
        <AgentRow
          key={agent.agentId}
          agent={agent}
          colour={agentColour(position)}
          open={openId === agent.agentId}
          onToggle={() => setOpenId((id) => (id === agent.agentId ? null : agent.agentId))}
          now={now}
        />
      ))}
    </div>
  );
}

function AgentRow({
  agent,
  colour,
  open,
  onToggle,
  now,
}: {
  agent: ActiveAgent;
  colour: string;
  open: boolean;
  onToggle: () => void;
  now: () => number;
}) {
  const children: ToolUseBlock[] = Array.isArray(agent.childBlocks) ? agent.childBlocks : [];
  const hasChildren = children.length > 0;
  const current = agent.currentToolName ? agentCurrentToolText(agent.currentToolName, agent.currentToolInput) : "";
  const calls = finiteNumber(agent.toolUseCount);
  const startedAt = finiteNumber(agent.startedAt);
  const elapsed = startedAt > 0 ? Math.max(0, now() - startedAt) : 0;
  return (
    <div className="agents-row" data-agent={agent.agentId} data-open={open ? "true" : undefined}>
      <div
        className="agents-row-header"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={onToggle}
        onKeyDown={activateOnKey(onToggle)}
      >
        <StatusIcon status="running" />
        <Bot size={13} style={{ color: colour }} aria-hidden="true" />
        <span className="agents-type" style={{ "--agent-colour": colour } as CSSProperties}>
          {panelTypeLabel(agent.agentType)}
        </span>
        <span className="agent-description">{typeof agent.description === "string" ? agent.description : ""}</span>
        {agent.isBackgrounded === true && (
          <span className="agent-bg-tag" title={translate("tools.agent.background.title")}>
            {translate("tools.agent.background")}
          </span>
        )}
        {current && <span className="agents-current">{current}</span>}
        {calls > 0 && <span className="agents-calls">{countText(calls, CALLS)}</span>}
        <span className="tool-duration">{formatDuration(elapsed)}</span>
        {hasChildren && (open ? <ChevronUp size={12} aria-hidden="true" /> : <ChevronDown size={12} aria-hidden="true" />)}
      </div>
      {open && hasChildren && (
        <div className="agents-children">
          {children.slice(-PANEL_CHILD_LIMIT).map((child, i) => (
            <div className="agents-child" key={child.toolUseId || i} data-status={child.status}>
              <StatusIcon status={childMark(child.status)} size={10} />
              <span className="agents-child-text">{agentChildToolText(child.name, child.input)}</span>
              {typeof child.durationMs === "number" && Number.isFinite(child.durationMs) && (
                <span className="tool-duration">{formatDuration(child.durationMs)}</span>
              )}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
