// What pressing Enter in the composer means, decided from the typed text and a snapshot of the
// conversation. The decision is a plain value so that the rules can be checked case by case;
// the chat screen carries it out against the store.
import type { Machine } from "../../conversation/types";
import { EFFORT_PREFIX, effortLevel, isLocalActionCommand, type LocalActionCommand } from "./commands";

export type SendContext = {
  mode: "chat" | "code";
  yoloMode: boolean;
  userToken: string | null;
  currentSessionId: string | null;
  /** The conversation's session went away with its computer; its project stays. */
  sessionEnded?: boolean;
  machines: readonly Machine[];
  selectedMachineId: string | null;
};

export type SendPlan =
  /** Nothing to send; the composer stays as it is. */
  | { kind: "nothing" }
  /** Nothing can be sent now; the text stays in the composer. */
  | { kind: "keep" }
  | { kind: "yolo-off" }
  | { kind: "yolo-dialog" }
  /** "/effort" with a level; `level` is the stored value (none for automatic), `name` the word shown. */
  | { kind: "effort"; level: string | null; name: string }
  /** "/effort" with a word that is no level: the line is dropped and nothing else happens. */
  | { kind: "effort-unknown" }
  | { kind: "undo" }
  | { kind: "compact" }
  | { kind: "local-command"; command: LocalActionCommand }
  | { kind: "cloud"; text: string; token: string }
  /** A first Code-mode message: the folder pick comes first, and the text waits for the session. */
  | { kind: "pick-folder"; text: string }
  | { kind: "agent"; text: string };

/** Whether a plan empties the composer the moment it is carried out. */
export function clearsAtOnce(plan: SendPlan): boolean {
  switch (plan.kind) {
    case "yolo-off":
    case "yolo-dialog":
    case "effort":
    case "effort-unknown":
    case "undo":
    case "compact":
    case "local-command":
      return true;
    default:
      // Messages leave the composer only once the store has taken them.
      return false;
  }
}

export function planSend(input: string, context: SendContext): SendPlan {
  const text = input.trim();
  if (text === "") return { kind: "nothing" };
  if (text === "/yolo") return context.yoloMode ? { kind: "yolo-off" } : { kind: "yolo-dialog" };
  if (text.startsWith(EFFORT_PREFIX)) {
    const name = effortLevel(text);
    if (name === null) return { kind: "effort-unknown" };
    return { kind: "effort", level: name === "auto" ? null : name, name };
  }
  if (text === "/undo") return { kind: "undo" };
  if (text === "/compact") return { kind: "compact" };
  // Saving to a file is the program's own work in either mode; the agent could not show the
  // dialog, and would only read the line as a question.
  if (text === "/export") return { kind: "local-command", command: "/export" };
  if (context.mode === "chat") {
    if (isLocalActionCommand(text)) return { kind: "local-command", command: text };
    if (!context.userToken) return { kind: "keep" };
    return { kind: "cloud", text, token: context.userToken };
  }
  // A conversation whose session went away with its computer carries on in the same project:
  // the store starts the new session (or says that the computer is not available).
  if (context.currentSessionId === null && context.sessionEnded) return { kind: "agent", text };
  if (context.currentSessionId === null) {
    const machine = context.machines.find((m) => m.id === context.selectedMachineId);
    if (!machine?.online) return { kind: "keep" };
    return { kind: "pick-folder", text };
  }
  return { kind: "agent", text };
}
