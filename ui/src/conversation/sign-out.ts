// Signing out, shared by the sidebar's footer and the settings screen. The steps run in this
// order so that nothing of the account stays connected or on screen: the stored token goes first,
// then the conversation with its relay connection, then the signed-in user, then the screen.
// The machine token stays stored and the daemon keeps running.
import { useConversationStore } from "./conversation-store";
import { useAppStore } from "./app-store";
import { clearUserToken } from "../shared/host/host";

export async function signOut(): Promise<void> {
  // A failure here is left to reach the failure overlay, and the screen stays as it is.
  await clearUserToken();
  useConversationStore.getState().signOut();
  const app = useAppStore.getState();
  app.clearAuth();
  app.setScreen("login");
}
