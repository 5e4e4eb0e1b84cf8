// The Chat / Code pill at the top of the main column.
import { useEffect, useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { translate } from "../../shared/i18n/i18n";
import "./strings";

export const CODE_HINT_MS = 3000;

export function ModeSwitch() {
  const mode = useConversationStore((s) => s.mode);
  const chatMode = useConversationStore((s) => s.chatMode);
  const [hint, setHint] = useState(false);

  useEffect(() => {
    if (!hint) return;
    const timer = setTimeout(() => setHint(false), CODE_HINT_MS);
    return () => clearTimeout(timer);
  }, [hint]);

  const codeBlocked = chatMode === "cloud";
  return (
    <div className="mode-switch-wrap">
      <div className="mode-switch" role="group" aria-label={translate("composer.mode")} data-mode={mode}>
        <span className="mode-switch-highlight" aria-hidden="true" />
        <button
          type="button"
          className="mode-switch-button"
          aria-pressed={mode === "chat"}
          onClick={() => useConversationStore.getState().setMode("chat")}
        >
          {translate("composer.chat")}
        </button>
        <button
          type="button"
          className="mode-switch-button"
          aria-pressed={mode === "code"}
          aria-disabled={codeBlocked}
          data-blocked={codeBlocked ? "true" : undefined}
          onClick={() => {
            if (codeBlocked) {
              // A new click restarts the hint's three seconds.
              setHint(false);
              queueMicrotask(() => setHint(true));
              return;
            }
            useConversationStore.getState().setMode("code");
          }}
        >
          {translate("composer.code")}
        </button>
      </div>
      {hint && (
        <div className="mode-hint" role="status">
          {translate("chat.codeHint")}
        </div>
      )}
    </div>
  );
}
