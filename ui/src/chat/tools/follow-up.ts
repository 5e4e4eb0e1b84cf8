// Sends a text the user produced from inside a reply (an answer to a question, a retry) down the
// road the conversation actually uses: the cloud turn in Chat mode, the relay session in Code
// mode. Sending it through the relay in Chat mode would drop it, as there is no session there.
import { useConversationStore } from "../../conversation/conversation-store";
import { useAppStore } from "../../shell/app-store";

export function sendFollowUp(text: string): void {
  const conversation = useConversationStore.getState();
  if (conversation.mode === "chat") {
    const token = useAppStore.getState().userToken;
    if (token) conversation.sendCloudMessage(text, token);
    return;
  }
  conversation.sendMessage(text);
}
