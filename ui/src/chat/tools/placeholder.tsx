// Minimal views until the tool activity views land; the props are the ones they keep.
import type { AgentBlock, AskUserBlock, ToolUseBlock } from "../../conversation/types";

export type ToolCardProps = { block: ToolUseBlock };
export type ToolGroupCardProps = { blocks: ToolUseBlock[] };
export type AgentCardProps = { block: AgentBlock };
export type QuestionCardProps = { block: AskUserBlock; onAnswer?: (answer: string) => void };

export function ToolCard({ block }: ToolCardProps) {
  return <div className="tool-card" data-tool={block.name}>{block.name}</div>;
}

export function ToolGroupCard({ blocks }: ToolGroupCardProps) {
  return <div className="tool-group">{blocks.map((b) => <ToolCard key={b.toolUseId} block={b} />)}</div>;
}

export function AgentCard({ block }: AgentCardProps) {
  return <div className="agent-card">{block.description}</div>;
}

export function QuestionCard({ block }: QuestionCardProps) {
  return <div className="question-card">{block.question}</div>;
}

/** Reads the store's running sub-agents itself; the chat screen shows it while any exists. */
export function ActiveAgentsPanel() {
  return null;
}
