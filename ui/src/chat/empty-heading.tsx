// What the chat shows before a conversation starts: the greeting, or in Code mode the project
// folder to choose.
import { FolderOpen } from "lucide-react";
import { useAppStore } from "../conversation/app-store";
import { Button } from "../shared/controls/controls";
import { greeting, translate } from "../shared/i18n/i18n";
import "./composer/strings";
import "./chat-screen.css";

/** The name of the greeting: the e-mail address up to its at sign, or "there". */
export function greetingName(email: string | null | undefined): string {
  if (typeof email !== "string" || email === "") return "there";
  const name = email.split("@")[0];
  return name === "" ? "there" : name;
}

export function EmptyHeading({ mode, onPickFolder }: { mode: "chat" | "code"; onPickFolder: () => void }) {
  const email = useAppStore((s) => s.user?.email);
  if (mode === "chat") {
    return (
      <div className="empty-heading">
        <h1 className="empty-greeting">
          {greeting()}, <span className="empty-name">{greetingName(email)}</span>
        </h1>
        <p className="empty-help">{translate("greeting.help")}</p>
      </div>
    );
  }
  return (
    <div className="empty-heading empty-code">
      <FolderOpen size={36} className="empty-folder-icon" aria-hidden="true" />
      <h1 className="empty-code-title">
        {translate("code.open")} <span className="empty-name">{translate("code.project")}</span>
      </h1>
      <p className="empty-help">{translate("code.chooseFolderDesc")}</p>
      <Button onClick={onPickFolder}>{translate("code.chooseFolder")}</Button>
    </div>
  );
}
