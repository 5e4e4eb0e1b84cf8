// Desktop notifications and the window's attention mark for moments when the agent needs the
// user while the window is in the background.
export { useAttentionNotifications, showDesktopNotice } from "./desktop";
export { notificationsEnabled, setNotificationsEnabled, NOTIFICATIONS_KEY } from "../../shared/preferences/notifications";
export { AttentionNotifier, decideAttention, firstAnswerLine, wantsUrgency } from "./attention";
export type { AttentionDeps, AttentionSnapshot, DesktopNotice } from "./attention";
