// Tool activity views: single tool calls, grouped runs, sub-agents and questions. The message
// views and the chat screen import them only through this file.
export { ToolCard, ToolGroupCard, AgentCard, QuestionCard, ActiveAgentsPanel } from "./placeholder";
export type { ToolCardProps, ToolGroupCardProps, AgentCardProps, QuestionCardProps } from "./placeholder";
