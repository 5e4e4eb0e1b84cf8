// The permission bar above the composer: pending permission requests and questions of the
// agent. It reads the conversation store itself and answers through its actions.
export { PermissionBar } from "./permission-bar";
