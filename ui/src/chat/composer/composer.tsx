// The message card: attachments and recording rows, the attach button, the text area, the
// stop and microphone buttons, and under it the disclaimer and the pickers. The text itself
// belongs to the chat screen, so that it survives the move from the empty state to the
// conversation view and is never lost while an answer streams.
import { FolderOpen, Paperclip, Square } from "lucide-react";
import { useId, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { translate } from "../../shared/i18n/i18n";
import { AttachmentsRow, MicButton, RecordingRow, pickAttachments, takePaste, type VoiceInput } from "../attachments";
import { completeSlashCommand, slashMenuItems } from "./commands";
import { ModelSelector } from "./model-selector";
import { SlashCommandMenu } from "./slash-command-menu";
import { storeActions } from "./store-actions";
import { ariaShortcut, withShortcut } from "../../shared/shortcuts/shortcuts";
import { menuMove } from "../../shared/controls/roving-focus";
import "./composer.css";
import "./strings";

export const MIN_HEIGHT = 44;
export const MAX_HEIGHT = 160;

export type ComposerNotice = { text: string; tone: "info" | "error" };

export type ComposerProps = {
  variant: "empty" | "conversation";
  input: string;
  onInputChange: (text: string) => void;
  onSend: () => void;
  onStop: () => void;
  onPickFolder: () => void;
  placeholder: string;
  notice: ComposerNotice | null;
  voice: VoiceInput;
  modelListOpen: boolean;
  onModelListOpenChange: (open: boolean) => void;
};

/** Hands picked files to the store with the fields a message carries, nothing more. */
function addFiles(
  files: { name: string; type: "image" | "text" | "other"; mimeType: string; base64?: string; textContent?: string }[],
) {
  if (files.length === 0) return;
  useConversationStore.getState().addAttachments(
    files.map(({ name, type, mimeType, base64, textContent }) => ({
      name,
      type,
      mimeType,
      ...(base64 !== undefined ? { base64 } : {}),
      ...(textContent !== undefined ? { textContent } : {}),
    })),
  );
}

export function Composer(props: ComposerProps) {
  const { variant, input, onInputChange, onSend, onStop, onPickFolder, placeholder, notice, voice } = props;
  const mode = useConversationStore((s) => s.mode);
  const projectPath = useConversationStore((s) => s.currentProjectPath);
  const isSending = useConversationStore((s) => s.isSending);
  const suggestion = useConversationStore((s) => s.promptSuggestion);
  const area = useRef<HTMLTextAreaElement>(null);
  // The menu stays away after Escape until the text changes again.
  const [menuDismissedFor, setMenuDismissedFor] = useState<string | null>(null);
  const menuItems = menuDismissedFor === input ? [] : slashMenuItems(input);
  // The arrows walk the command menu while the focus stays in the text area (the menu's row is
  // named to assistive technology as the text area's active descendant); the row chosen so far
  // belongs to the text it was chosen for, so typing on forgets it.
  const [menuActive, setMenuActive] = useState<{ input: string; index: number }>({ input: "", index: -1 });
  const activeCommand = menuActive.input === input && menuActive.index < menuItems.length ? menuActive.index : -1;
  const menuId = useId();

  // The text area grows with its text from one row up to 160 px, then scrolls.
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = `${MIN_HEIGHT}px`;
    if (input === "") {
      element.style.overflowY = "hidden";
      return;
    }
    const height = Math.min(element.scrollHeight, MAX_HEIGHT);
    element.style.height = `${Math.max(height, MIN_HEIGHT)}px`;
    element.style.overflowY = element.scrollHeight >= MAX_HEIGHT ? "auto" : "hidden";
  }, [input]);

  const takeSuggestion = () => {
    if (suggestion === null) return;
    onInputChange(suggestion);
    storeActions.clearSuggestion();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Tab") {
      // Tab completes when there is something to complete; otherwise focus moves on as usual.
      if (event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
      if (input === "" && suggestion) {
        event.preventDefault();
        takeSuggestion();
        return;
      }
      const completed = completeSlashCommand(input);
      if (completed !== null) {
        event.preventDefault();
        onInputChange(completed);
      }
      return;
    }
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && menuItems.length > 0 && !event.shiftKey) {
      event.preventDefault();
      setMenuActive({ input, index: menuMove(menuItems.length, activeCommand, event.key) ?? -1 });
      return;
    }
    if (event.key === "Enter" && !event.shiftKey && activeCommand >= 0) {
      event.preventDefault();
      onInputChange(menuItems[activeCommand].command);
      return;
    }
    if (event.key === "ArrowRight" && input === "" && suggestion) {
      event.preventDefault();
      takeSuggestion();
      return;
    }
    if (event.key === "Enter" && !event.shiftKey) {
      // Enter that confirms an input-method composition belongs to the composition.
      if (event.nativeEvent.isComposing) return;
      event.preventDefault();
      onSend();
      return;
    }
    if (event.key === "Process" || event.key === "Unidentified") {
      event.preventDefault();
      return;
    }
    if (event.key === "Escape") {
      if (menuItems.length > 0) {
        event.preventDefault();
        setMenuDismissedFor(input);
      } else if (isSending) {
        event.preventDefault();
        onStop();
      }
    }
  };

  const onChange = (text: string) => {
    onInputChange(text);
    if (text !== "" && suggestion) storeActions.clearSuggestion();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    // Text goes on pasting as usual; images that came with it become attachments.
    takePaste(event).catch(() => {});
  };

  const needsFolder = mode === "code" && projectPath === null;
  const onAttach = () => {
    if (needsFolder) {
      onPickFolder();
      return;
    }
    pickAttachments().then(addFiles, () => {});
  };

  return (
    <div className={`composer composer-${variant}`} data-part="composer">
      <SlashCommandMenu
        id={menuId}
        activeIndex={activeCommand}
        items={menuItems}
        onChoose={(command) => {
          onInputChange(command);
          area.current?.focus();
        }}
      />
      <div className="composer-card">
        <AttachmentsRow />
        <RecordingRow voice={voice} />
        {notice && (
          <div className="composer-notice" data-tone={notice.tone} role={notice.tone === "error" ? "alert" : "status"}>
            {notice.text}
          </div>
        )}
        <div className="composer-row">
          <button
            type="button"
            className="composer-icon-button"
            aria-label={needsFolder ? translate("code.chooseFolder") : translate("composer.attachFiles")}
            title={needsFolder ? translate("code.chooseFolder") : translate("composer.attachFiles")}
            onClick={onAttach}
          >
            {needsFolder ? <FolderOpen size={16} aria-hidden="true" /> : <Paperclip size={16} aria-hidden="true" />}
          </button>
          <textarea
            ref={area}
            className="composer-input selectable"
            rows={1}
            value={input}
            placeholder={placeholder}
            aria-label={translate("chat.message")}
            aria-keyshortcuts={ariaShortcut("focusComposer")}
            aria-controls={menuItems.length > 0 ? menuId : undefined}
            aria-activedescendant={activeCommand >= 0 ? `${menuId}-${activeCommand}` : undefined}
            onChange={(event) => onChange(event.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
          />
          {isSending && (
            <button
              type="button"
              className="composer-stop"
              title={withShortcut(translate("composer.stop"), "stop")}
              aria-label={translate("composer.stop")}
              aria-keyshortcuts={ariaShortcut("stop")}
              onClick={onStop}
            >
              <Square size={10} fill="currentColor" aria-hidden="true" />
            </button>
          )}
          <MicButton voice={voice} />
        </div>
      </div>
      <div className="composer-foot">
        <span className="composer-disclaimer">{variant === "empty" ? translate("chat.disclaimer") : ""}</span>
        <ModelSelector listOpen={props.modelListOpen} onListOpenChange={props.onModelListOpenChange} />
      </div>
    </div>
  );
}
