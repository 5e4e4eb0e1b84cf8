// The message views the chat screen's column draws. Each module here owns its part of the
// rendering; the column imports them only through this file.
export { UserMessage, type UserMessageProps } from "./user-message";
export { AssistantMessage, type AssistantMessageProps } from "./assistant-message";
export { ThinkingRow, type ThinkingRowProps } from "./thinking-row";
export { ImageViewer, type ImageViewerProps } from "../markdown/image-viewer";
export { formatDuration } from "./format-duration";
export { cleanAssistantText } from "../markdown/clean-text";
export { MarkdownView, type MarkdownViewProps } from "../markdown/markdown-view";
export { walkBlocks, HIDDEN_TOOLS } from "./block-walk";
export { useFollowEnd, FOLLOW_DISTANCE, type FollowEnd } from "./follow-end";
export { useLazyDrawing, FIRST_DRAWN, STEP_DRAWN, SCREENS_ABOVE } from "./lazy-drawing";
