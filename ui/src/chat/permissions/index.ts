// The permission bar above the composer: pending permission requests and questions of the
// agent. It reads the conversation store itself and answers through its actions.
export { PermissionBar, PermissionBarView, PermissionButtons, QuestionPrompt, allowAllActions } from "./permission-bar";
export { permissionSummary, permissionDetail, changePreview, scopeSubject, approvableRequests } from "./permission-text";
export { renderInert, inertLine } from "./inert-text";
export { PermissionAnnouncer, announcement } from "./announcer";
