import { useConversationStore } from "../../conversation/conversation-store";
import { Button } from "../../shell/controls";
import { translate } from "../../shell/i18n";

// A minimal column until the session list lands: the new-chat button alone.
export function Sidebar() {
  return (
    <aside className="sidebar" data-part="sidebar">
      <Button variant="secondary" onClick={() => useConversationStore.getState().reset()}>
        {translate("chat.newChat")}
      </Button>
    </aside>
  );
}
