// The chat screen's left column (264 px): devices, the new-chat button, stored conversations.
export { Sidebar } from "./sidebar";
