// Tool activity views: single tool calls, grouped runs, sub-agents and questions. The message
// views and the chat screen import them only through this file.
export { ToolCard, SleepCountdown, toolResultView, DiffView, CommandOutputView } from "./tool-card";
export type { ToolCardProps } from "./tool-card";
export { ToolGroupCard } from "./tool-group-card";
export type { ToolGroupCardProps } from "./tool-group-card";
export { AgentCard } from "./agent-card";
export type { AgentCardProps } from "./agent-card";
export { QuestionCard } from "./question-card";
export type { QuestionCardProps } from "./question-card";
export { ActiveAgentsPanel } from "./active-agents-panel";
export type { ActiveAgentsPanelProps } from "./active-agents-panel";
export {
  shortPath,
  formatDuration,
  toolSummary,
  agentCurrentToolText,
  agentChildToolText,
  defaultToolLabels,
  type ToolLabels,
} from "./tool-text";
