// A stand-in for the chat screen until it is built: it shows who is signed in and leads to the
// settings screen, so that the whole path from start-up to here can be used and tested.
import { Settings } from "lucide-react";
import { useEffect } from "react";
import { useAppStore } from "../shell/app-store";
import { Button } from "../shell/controls";
import { greeting, translate, useLanguageStore } from "../shell/i18n";

export function ChatScreen() {
  useLanguageStore((s) => s.lang);
  const email = useAppStore((s) => s.user?.email);
  const watchdogRunning = useAppStore((s) => s.watchdogRunning);
  const userToken = useAppStore((s) => s.userToken);

  // The conversation store saves model and thinking choices with the token the chat screen
  // publishes here; sign-out removes it again.
  useEffect(() => {
    (globalThis as { __velkari_userToken?: string | null }).__velkari_userToken = userToken;
  }, [userToken]);
  return (
    <div className="placeholder-screen" data-screen="chat">
      <h1 className="placeholder-title">{greeting()}</h1>
      <p className="placeholder-sub">{translate("greeting.help")}</p>
      {email && <p className="placeholder-sub">{email}</p>}
      <p className="placeholder-sub" data-watchdog={watchdogRunning ? "running" : "stopped"}>
        {translate("status.ready")}
      </p>
      <Button variant="secondary" onClick={() => useAppStore.getState().setScreen("settings")}>
        <Settings size={16} aria-hidden="true" />
        {translate("settings.general")}
      </Button>
    </div>
  );
}
