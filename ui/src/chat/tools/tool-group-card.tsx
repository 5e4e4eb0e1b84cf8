// A run of finished tool calls folded into one card, so that a long stretch of reads or commands
// takes one line until the user wants the detail.
import { ChevronDown } from "lucide-react";
import { useState } from "react";
import type { ToolUseBlock } from "../../conversation/types";
import { StatusIcon } from "./status-icon";
import { activateOnKey, ToolCard } from "./tool-card";
import { formatDuration, groupState, type ToolLabels } from "./tool-text";
import "./tools.css";

export type ToolGroupCardProps = {
  blocks: ToolUseBlock[];
  labels?: Partial<ToolLabels>;
};

export function ToolGroupCard({ blocks, labels }: ToolGroupCardProps) {
  const [open, setOpen] = useState(false);
  const state = groupState(blocks);
  const toggle = () => setOpen((value) => !value);
  return (
    <div className="tool-group" data-open={open ? "true" : undefined}>
      <div
        className="tool-group-header"
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={toggle}
        onKeyDown={activateOnKey(toggle)}
      >
        <StatusIcon status={state.icon} />
        <span className="tool-group-title">{state.title}</span>
        {state.totalMs !== null && <span className="tool-duration">{formatDuration(state.totalMs)}</span>}
        <ChevronDown className={`tool-chevron${open ? " tool-chevron-open" : ""}`} size={12} aria-hidden="true" />
      </div>
      {open && (
        <div className="tool-group-list">
          {blocks.map((block, i) => (
            <ToolCard key={block.toolUseId || i} block={block} labels={labels} />
          ))}
        </div>
      )}
    </div>
  );
}
