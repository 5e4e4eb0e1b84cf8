// The message views the chat screen's column draws. Each module here owns its part of the
// rendering; the column imports them only through this file.
export { UserMessage, type UserMessageProps } from "./user-message";
export { AssistantMessage, type AssistantMessageProps } from "./assistant-message";
