// Carries out what Enter in the composer decided (see sending.ts) against the stores. Messages
// leave the composer only when the store has taken them: a send the store refuses (a chat
// answer still streaming, no session yet) keeps the text where the user typed it.
import { useConversationStore } from "../../conversation/conversation-store";
import { useAppStore } from "../../conversation/app-store";
import { translate } from "../../shared/i18n/i18n";
import { saveConversation } from "./export-actions";
import { pickProjectFolder } from "./pick-project-folder";
import { clearsAtOnce, planSend, type SendPlan } from "./sending";
import { storeActions } from "./store-actions";

export type SendEnvironment = {
  /** The composer's text as it is now. */
  input: () => string;
  setInput: (text: string) => void;
  openYoloDialog: () => void;
  openModelList: () => void;
  notify: (text: string, tone: "info" | "error") => void;
  pickFolder?: () => Promise<string | null>;
  saveConversation?: typeof saveConversation;
};

function takenBy(send: () => void): boolean {
  const before = useConversationStore.getState().messages;
  send();
  return useConversationStore.getState().messages !== before;
}

/** Sends text from outside the composer (retry, a chosen option) the way the current mode sends. */
export function sendText(text: string): boolean {
  const store = useConversationStore.getState();
  if (store.mode === "chat") {
    const token = useAppStore.getState().userToken;
    if (!token) return false;
    return takenBy(() => store.sendCloudMessage(text, token));
  }
  return takenBy(() => store.sendMessage(text));
}

export function runSend(env: SendEnvironment): SendPlan {
  const typed = env.input();
  const store = useConversationStore.getState();
  const plan = planSend(typed, {
    mode: store.mode,
    yoloMode: store.yoloMode,
    userToken: useAppStore.getState().userToken,
    currentSessionId: store.currentSessionId,
    sessionEnded: store.sessionEnded,
    machines: store.machines,
    selectedMachineId: store.selectedMachineId,
  });
  if (clearsAtOnce(plan)) env.setInput("");

  switch (plan.kind) {
    case "nothing":
    case "keep":
    case "effort-unknown":
      break;
    case "yolo-off":
      store.setYoloMode(false);
      break;
    case "yolo-dialog":
      env.openYoloDialog();
      break;
    case "effort":
      storeActions.setEffort(plan.level, { announce: true });
      break;
    case "undo":
      storeActions.undoLastChanges();
      break;
    case "compact":
      storeActions.compactConversation();
      break;
    case "local-command":
      switch (plan.command) {
        case "/new":
        case "/clear":
          store.reset();
          break;
        case "/settings":
          useAppStore.getState().setScreen("settings");
          break;
        case "/model":
          env.openModelList();
          break;
        case "/export":
          void (env.saveConversation ?? saveConversation)(store.messages, env.notify);
          break;
        default:
          env.notify(`${plan.command} ${translate("chat.codeOnly")}`, "info");
      }
      break;
    case "cloud":
      if (takenBy(() => store.sendCloudMessage(plan.text, plan.token))) env.setInput("");
      break;
    case "agent":
      if (takenBy(() => store.sendMessage(plan.text))) env.setInput("");
      break;
    case "pick-folder":
      void (env.pickFolder ?? pickProjectFolder)().then((path) => {
        if (path === null) return;
        // The text now waits in the store for its session; what the user typed meanwhile stays.
        if (storeActions.startSessionWithMessage(path, plan.text) && env.input() === typed) env.setInput("");
      });
      break;
  }
  return plan;
}
