// The window body of the chat: title bar, sidebar, mode switch, the conversation or the empty
// state with the composer, and the status bar. All conversation state lives in the conversation
// store; this screen keeps only view state (the composer's text, open popups, scroll position).
import { Folder } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useConversationStore } from "../conversation/conversation-store";
import { StatusBar } from "../conversation/status-bar";
import { TitleBar } from "../shared/chrome/title-bar";
import type { ChatMessage } from "../conversation/types";
import { useAppStore } from "../conversation/app-store";
import { addStrings, randomPlaceholder, translate, useLanguageStore } from "../shared/i18n/i18n";
import { DropOverlay, useDropTarget, useVoiceInput } from "./attachments";
import { computerUnavailable } from "../conversation/relay-recovery";
import { Composer, type ComposerNotice } from "./composer/composer";
import { ModeSwitch } from "./composer/mode-switch";
import { pickProjectFolder } from "./composer/pick-project-folder";
import { runSend, sendText } from "./composer/run-send";
import { storeActions } from "./composer/store-actions";
import "./composer/strings";
import { YoloDialog } from "./composer/yolo-dialog";
import { PermissionAnnouncer, PermissionBar } from "./permissions";
import { Sidebar } from "./sidebar";
import { startNewChat } from "./sidebar/sidebar";
import { copyText } from "./markdown/clipboard";
import { walkBlocks } from "./messages/block-walk";
import { ShortcutSheetHost } from "../shared/shortcuts/shortcut-sheet";
import { useShortcutState } from "../shared/shortcuts/shortcut-state";
import { stepConversation, useShortcuts } from "./use-shortcuts";
import { ActiveAgentsPanel } from "./tools";
import { ConversationMenu } from "./conversation-menu";
import { EmptyHeading } from "./empty-heading";

export { greetingName } from "./empty-heading";
import { ErrorBox, MessageColumn, UnsavedMark } from "./message-column";
import { useComposerDraft } from "./use-composer-draft";
import "./chat-screen.css";

addStrings({
  "chat.skipToComposer": { ru: "Перейти к полю сообщения", en: "Skip to the message box" },
  "chat.conversationHeading": { ru: "Разговор", en: "Conversation" },
});

const NOTICE_MS = 4000;

/** Starts the conversation for the signed-in user while the screen is shown. */
function useSessionStart(userToken: string | null) {
  useEffect(() => {
    if (userToken) return useConversationStore.getState().startConversation(userToken);
  }, [userToken]);
}

// ---- The screen ----

/** The text of the newest finished answer, as its Copy button would copy it; null when there is none. */
export function lastAnswerText(messages: readonly ChatMessage[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    if (message.role !== "assistant" || !Array.isArray(message.blocks)) continue;
    const texts = walkBlocks(message.blocks, false).copyTexts;
    if (texts.length > 0) return texts.join("\n\n");
  }
  return null;
}

/** Focuses a field once the frame that may have just drawn it is done. */
function focusSoon(selector: string) {
  const run = () => document.querySelector<HTMLElement>(selector)?.focus();
  if (document.querySelector(selector)) run();
  else requestAnimationFrame(run);
}

export function ChatScreen() {
  // The greeting, the hints and the menus come from the string table.
  useLanguageStore((s) => s.lang);
  const userToken = useAppStore((s) => s.userToken);
  const mode = useConversationStore((s) => s.mode);
  const currentSessionId = useConversationStore((s) => s.currentSessionId);
  const projectPath = useConversationStore((s) => s.currentProjectPath);
  // Code mode without its computer: the composer says so rather than let messages go nowhere.
  const unavailable = useConversationStore(computerUnavailable);
  // The daemon on this computer is being restarted: Code mode's requests wait for it, and say so.
  const daemonStarting = useAppStore((s) => s.daemonStarting);
  const waitingForAgent = useConversationStore((s) => s.waitingForAgent);
  const agentStarting = mode === "code" && (daemonStarting || waitingForAgent);
  const suggestion = useConversationStore((s) => s.promptSuggestion);
  const yoloMode = useConversationStore((s) => s.yoloMode);
  const hasAgents = useConversationStore((s) => Object.keys(s.activeAgents).length > 0);
  const error = useConversationStore((s) => s.error);
  const errorKind = useConversationStore((s) => s.errorKind);
  const showConversation = useConversationStore(
    (s) => s.messages.length > 0 || s.streamingAssistant !== null || s.currentSessionId !== null,
  );

  const [yoloDialogOpen, setYoloDialogOpen] = useState(false);
  const [modelListOpen, setModelListOpen] = useState(false);
  const [notice, setNotice] = useState<ComposerNotice | null>(null);
  const [placeholderPhrase, setPlaceholderPhrase] = useState(randomPlaceholder);
  const { dragging } = useDropTarget();

  useSessionStart(userToken);

  // A new phrase for every conversation that starts from nothing.
  const hadSession = useRef(currentSessionId !== null);
  useEffect(() => {
    if (currentSessionId === null && hadSession.current) setPlaceholderPhrase(randomPlaceholder());
    hadSession.current = currentSessionId !== null;
  }, [currentSessionId]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const { input, inputRef, setInputText } = useComposerDraft(setNotice);

  const voice = useVoiceInput(
    useCallback(
      (text: string) => {
        const before = inputRef.current;
        setInputText(before === "" ? text : `${before}${/\s$/.test(before) ? "" : " "}${text}`);
      },
      [inputRef, setInputText],
    ),
  );

  const stop = useCallback(() => {
    const store = useConversationStore.getState();
    if (!store.isSending) return;
    if (store.mode === "chat") storeActions.stopCloudTurn();
    else store.cancelSession();
  }, []);

  const pickFolder = useCallback(() => {
    void pickProjectFolder().then((path) => {
      if (path !== null) useConversationStore.getState().createSession(path);
    });
  }, []);

  const notify = useCallback((text: string, tone: "info" | "error") => setNotice({ text, tone }), []);

  const send = useCallback(() => {
    runSend({
      input: () => inputRef.current,
      setInput: setInputText,
      openYoloDialog: () => setYoloDialogOpen(true),
      openModelList: () => setModelListOpen(true),
      notify,
    });
  }, [inputRef, setInputText, notify]);

  const onSendText = useCallback((text: string) => void sendText(text), []);

  useShortcuts({
    newChat: startNewChat,
    focusComposer: () => focusSoon(".composer-input"),
    searchChats: () => {
      useShortcutState.getState().showSidebar();
      focusSoon(".sidebar-search input");
    },
    nextChat: () => stepConversation(1),
    previousChat: () => stepConversation(-1),
    settings: () => useAppStore.getState().setScreen("settings"),
    copyLastAnswer: () => {
      const text = lastAnswerText(useConversationStore.getState().messages);
      if (text === null) {
        setNotice({ text: translate("shortcuts.nothingToCopy"), tone: "info" });
        return;
      }
      // Started here, inside the key event, because the web view refuses a later write.
      void copyText(text).then((ok) =>
        setNotice(
          ok ? { text: translate("shortcuts.copied"), tone: "info" } : { text: translate("shortcuts.copyFailed"), tone: "error" },
        ),
      );
    },
    stop,
    toggleSidebar: () => useShortcutState.getState().toggleSidebar(),
    showShortcuts: () => {
      const state = useShortcutState.getState();
      if (state.sheetOpen) state.closeSheet();
      else state.openSheet();
    },
  });
  const sidebarHidden = useShortcutState((s) => s.sidebarHidden);

  const closeYolo = useCallback(() => setYoloDialogOpen(false), []);
  const enableYolo = useCallback(() => {
    useConversationStore.getState().setYoloMode(true);
    setYoloDialogOpen(false);
  }, []);

  let placeholder: string;
  if (mode === "code" && projectPath === null) placeholder = translate("chat.pickFolder");
  else if (suggestion && input === "") placeholder = `${suggestion}  ⇥`;
  else if (showConversation) placeholder = translate("chat.message");
  else placeholder = placeholderPhrase;

  // Errors the user made locally (too many files, too large) are told at the composer.
  const shownNotice: ComposerNotice | null =
    error !== null && errorKind === "validation"
      ? { text: error, tone: "error" }
      : (notice ??
        (agentStarting
          ? { text: translate("chat.agentStarting"), tone: "info" }
          : unavailable
            ? { text: translate("chat.computerUnavailable"), tone: "info" }
            : null));

  const composer = (variant: "empty" | "conversation") => (
    <Composer
      variant={variant}
      input={input}
      onInputChange={setInputText}
      onSend={send}
      onStop={stop}
      onPickFolder={pickFolder}
      placeholder={placeholder}
      notice={shownNotice}
      voice={voice}
      modelListOpen={modelListOpen}
      onModelListOpenChange={setModelListOpen}
    />
  );

  return (
    <div className="chat-screen" data-screen="chat" data-mode={mode}>
      {/* The first stop of the Tab order, shown only when it has the focus: it spares a keyboard
          user the title bar and the whole sidebar on the way to the composer. */}
      <button type="button" className="skip-link" onClick={() => focusSoon(".composer-input")}>
        {translate("chat.skipToComposer")}
      </button>
      <TitleBar />
      <div className="chat-body">
        {!sidebarHidden && <Sidebar />}
        <main className="chat-main">
          <ModeSwitch />
          {showConversation ? (
            <div className="conversation-view" data-part="conversation">
              {/* The empty state's greeting is the screen's heading; a conversation has none in
                  view, so one is given to assistive technology alone. */}
              <h1 className="visually-hidden">{translate("chat.conversationHeading")}</h1>
              {mode === "code" && projectPath !== null && (
                <div className="project-strip" title={projectPath}>
                  <Folder size={12} aria-hidden="true" />
                  <span className="project-strip-path selectable">{projectPath}</span>
                </div>
              )}
              <UnsavedMark />
              <ConversationMenu notify={notify} />
              <MessageColumn onEdit={setInputText} onSendText={onSendText} />
              {hasAgents && <ActiveAgentsPanel />}
              <PermissionBar />
              <div className="conversation-composer">{composer("conversation")}</div>
            </div>
          ) : (
            <div className="empty-state" data-part="empty-state">
              <EmptyHeading mode={mode} onPickFolder={pickFolder} />
              <PermissionBar />
              {/* A first message whose session could not be created is back in the composer; the
                  reason stands beside it. */}
              {mode === "code" && input !== "" && <ErrorBox />}
              {/* Code mode's composer is here too: a first message asks for the folder, and the
                  attach button and the placeholder point there. */}
              {composer("empty")}
            </div>
          )}
        </main>
      </div>
      {yoloMode && <div className="yolo-banner">{translate("yolo.banner")}</div>}
      <StatusBar />
      <PermissionAnnouncer />
      {dragging && <DropOverlay />}
      <ShortcutSheetHost />
      {yoloDialogOpen && <YoloDialog projectPath={projectPath} onCancel={closeYolo} onEnable={enableYolo} />}
    </div>
  );
}
