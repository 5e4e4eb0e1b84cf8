// The window body of the chat: title bar, sidebar, mode switch, the conversation or the empty
// state with the composer, and the status bar. All conversation state lives in the conversation
// store; this screen keeps only view state (the composer's text, open popups, scroll position).
import { ArrowDown, CloudOff, Folder, FolderOpen } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useConversationStore } from "../conversation/conversation-store";
import { StatusBar } from "../conversation/status-bar";
import { TitleBar } from "../shared/chrome/title-bar";
import type { ChatMessage } from "../conversation/types";
import { regenerableAnswer } from "../conversation/edit-turn";
import { useAppStore } from "../conversation/app-store";
import { Button } from "../shared/controls/controls";
import { addStrings, greeting, randomPlaceholder, translate, useLanguageStore } from "../shared/i18n/i18n";
import { DropOverlay, useDropTarget, useVoiceInput } from "./attachments";
import { computerUnavailable, isComputerGoneError } from "../conversation/relay-recovery";
import { Composer, type ComposerNotice } from "./composer/composer";
import { ModeSwitch } from "./composer/mode-switch";
import { pickProjectFolder } from "./composer/pick-project-folder";
import { runSend, sendText } from "./composer/run-send";
import { storeActions } from "./composer/store-actions";
import "./composer/strings";
import { clearDraft, draftSaver, loadDraft } from "./composer/draft-store";
import { YoloDialog } from "./composer/yolo-dialog";
import { AssistantMessage, useFollowEnd, useLazyDrawing, UserMessage } from "./messages";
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
import "./chat-screen.css";

addStrings({
  "chat.skipToComposer": { ru: "Перейти к полю сообщения", en: "Skip to the message box" },
  "chat.conversationHeading": { ru: "Разговор", en: "Conversation" },
});

const NOTICE_MS = 4000;
// Drafts are written this long after the last key, not on every key.
const DRAFT_SAVE_DELAY_MS = 400;

/** The name of the greeting: the e-mail address up to its at sign, or "there". */
export function greetingName(email: string | null | undefined): string {
  if (typeof email !== "string" || email === "") return "there";
  const name = email.split("@")[0];
  return name === "" ? "there" : name;
}

/** Starts the conversation for the signed-in user while the screen is shown. */
function useSessionStart(userToken: string | null) {
  useEffect(() => {
    if (userToken) return useConversationStore.getState().startConversation(userToken);
  }, [userToken]);
}

// ---- Message column ----

const ErrorBox = memo(function ErrorBox() {
  // The box's texts come from the string table, so it draws again when the language changes.
  useLanguageStore((s) => s.lang);
  const error = useConversationStore((s) => s.error);
  const kind = useConversationStore((s) => s.errorKind);
  // The box says the message is saved only when it is: a question that did not go out, or saves
  // still waiting for the service, are told as they are.
  const notSent = useConversationStore((s) => s.messages.some((m) => m.role === "user" && m.delivery === "failed"));
  const unsaved = useConversationStore((s) => s.unsavedCount > 0);
  if (error === null || kind === "validation") return null;
  let title: string;
  let text: string;
  if (kind === "quota") {
    title = translate("chat.limitTitle");
    text = translate("chat.limitText");
  } else if (kind === "connection" && isComputerGoneError(error)) {
    // The message went back to the composer; nothing of it is saved, and the box says so.
    title = translate("chat.computerGoneTitle");
    text = translate("chat.computerGoneText");
  } else if (kind === "connection") {
    title = translate("chat.connectTitle");
    text = translate(notSent ? "chat.connectNotSent" : unsaved ? "chat.connectUnsaved" : "chat.connectText");
  } else {
    // An error without a known kind is told as it is, never dressed up as a lost connection.
    title = translate("chat.errorTitle");
    text = error;
  }
  return (
    // Polite: the user hears the failure after what is being read, and the message is not lost.
    <div className="error-box" role="status" data-kind={kind ?? "other"}>
      <div className="error-box-title">{title}</div>
      <div className="error-box-text selectable">{text}</div>
    </div>
  );
});

/** A quiet mark while saves of this conversation wait for the service. */
function UnsavedMark() {
  const unsaved = useConversationStore((s) => s.unsavedCount > 0);
  if (!unsaved) return null;
  return (
    <div className="unsaved-mark" role="status" title={translate("chat.notSavedHint")}>
      <CloudOff size={12} aria-hidden="true" />
      {translate("chat.notSaved")}
    </div>
  );
}

/** Sends a question that was not sent again, with the signed-in user's token. */
function resend(messageId: string) {
  const token = useAppStore.getState().userToken;
  if (token) useConversationStore.getState().resendMessage(messageId, token);
}

/** Chat mode's asking again, with the signed-in user's token; false when refused. */
function editAndSend(messageId: string, text: string): boolean {
  const token = useAppStore.getState().userToken;
  return token !== null && useConversationStore.getState().editMessage(messageId, text, token);
}

function regenerate() {
  const token = useAppStore.getState().userToken;
  if (token) useConversationStore.getState().regenerateAnswer(token);
}

type RowProps = {
  message: ChatMessage;
  /** This is the answer that Regenerate replaces. */
  regenerable: boolean;
  /** The text of the nearest earlier user message, when it has one: what retry sends again. */
  retryText: string | null;
  onEdit: (text: string) => void;
  onSendText: (text: string) => void;
};

const MessageRow = memo(function MessageRow({ message, regenerable, retryText, onEdit, onSendText }: RowProps) {
  // In Code mode a message that did not go out is handed back to the composer instead.
  const chatMode = useConversationStore((s) => s.mode === "chat");
  // Asking again rewrites history, which only Chat mode may do: in Code mode the agent has
  // already acted on it. Not while an answer streams either.
  const mayAskAgain = useConversationStore((s) => s.mode === "chat" && !s.isSending);
  const onEditSend = useCallback((text: string) => editAndSend(message.id, text), [message.id]);
  const onRetry = useCallback(() => retryText !== null && onSendText(retryText), [retryText, onSendText]);
  const onResend = useCallback(() => resend(message.id), [message.id]);
  if (message.role === "user") {
    return (
      <UserMessage
        message={message}
        onRetry={onEdit}
        onResend={message.delivery === "failed" && chatMode ? onResend : undefined}
        onEditSend={mayAskAgain ? onEditSend : undefined}
      />
    );
  }
  if (!Array.isArray(message.blocks)) return null;
  return (
    <AssistantMessage
      message={message}
      startedAt={message.createdAt}
      completedAt={message.completedAt}
      onRetry={retryText !== null ? onRetry : undefined}
      onOption={onSendText}
      onRegenerate={mayAskAgain && regenerable ? regenerate : undefined}
    />
  );
});

function StreamingRow({ onSendText }: { onSendText: (text: string) => void }) {
  const streaming = useConversationStore((s) => s.streamingAssistant);
  const effort = useConversationStore((s) => s.currentEffort);
  const agentRunning = useConversationStore((s) => Object.values(s.activeAgents).some((a) => a.status === "running"));
  if (!streaming || !Array.isArray(streaming.blocks)) return null;
  // While sub-agents work and the answer holds nothing of its own yet, the agents panel speaks.
  if (agentRunning && streaming.blocks.every((b) => b.type === "agent")) return null;
  return (
    <AssistantMessage
      message={streaming}
      streaming
      startedAt={streaming.createdAt}
      effort={effort ?? undefined}
      onOption={onSendText}
    />
  );
}

/** For each message, the text of the nearest user message before it that has text. */
function retryTexts(messages: readonly ChatMessage[]): (string | null)[] {
  const result: (string | null)[] = [];
  let last: string | null = null;
  for (const message of messages) {
    result.push(last);
    if (message.role === "user") last = message.text ? message.text : null;
  }
  return result;
}

const MessageColumn = memo(function MessageColumn({
  onEdit,
  onSendText,
}: {
  onEdit: (text: string) => void;
  onSendText: (text: string) => void;
}) {
  // "Load earlier messages" and "Jump to latest" come from the string table.
  useLanguageStore((s) => s.lang);
  const messages = useConversationStore((s) => s.messages);
  const streaming = useConversationStore((s) => s.streamingAssistant);
  const column = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const { pinned, pinnedRef, onScroll, scrollToEnd } = useFollowEnd(column, content);
  const lastCount = useRef(messages.length);
  const lastMessages = useRef<readonly ChatMessage[] | null>(null);
  // The first message stands for the conversation: when it changes, another one was opened.
  const firstId = messages[0]?.id ?? null;
  const lastFirstId = useRef(firstId);
  const first = useLazyDrawing(messages.length, firstId, column, content);
  const retries = useMemo(() => retryTexts(messages), [messages]);
  const regenerableId = useMemo(() => regenerableAnswer(messages)?.id ?? null, [messages]);

  // New content is followed only while the reader is at the end; the user's own new message and
  // a conversation just opened always bring the end into view. A streamed piece is followed by
  // the column's size watcher after the frame's layout, so that drawing a piece never makes the
  // page lay out the column a second time inside the same frame.
  useLayoutEffect(() => {
    const el = column.current;
    if (!el) return;
    const grew = messages.length > lastCount.current;
    const countChanged = messages.length !== lastCount.current;
    lastCount.current = messages.length;
    const opened = firstId !== lastFirstId.current;
    lastFirstId.current = firstId;
    const ownMessage = grew && messages[messages.length - 1]?.role === "user";
    const onlyStreamed = messages === lastMessages.current && !countChanged && !opened && typeof ResizeObserver === "function";
    lastMessages.current = messages;
    if (onlyStreamed) return;
    if (pinnedRef.current || ownMessage || opened) scrollToEnd();
  }, [messages, streaming, firstId, pinnedRef, scrollToEnd]);

  return (
    <div className="message-column-wrap">
      <div
        className="message-column selectable"
        ref={column}
        onScroll={onScroll}
        data-part="message-column"
        role="log"
        aria-live="polite"
      >
        <div className="message-column-inner" ref={content}>
          {messages.slice(first).map((message, i) => (
            <MessageRow
              key={message.id}
              message={message}
              regenerable={message.id === regenerableId}
              retryText={retries[first + i]}
              onEdit={onEdit}
              onSendText={onSendText}
            />
          ))}
          <StreamingRow onSendText={onSendText} />
          <ErrorBox />
        </div>
      </div>
      {!pinned && (
        <button type="button" className="jump-to-latest" onClick={scrollToEnd}>
          <ArrowDown size={14} aria-hidden="true" />
          {translate("chat.jumpToLatest")}
        </button>
      )}
    </div>
  );
});

// ---- Empty state ----

function EmptyHeading({ mode, onPickFolder }: { mode: "chat" | "code"; onPickFolder: () => void }) {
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

  const [input, setInput] = useState("");
  const inputRef = useRef(input);
  inputRef.current = input;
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

  // The composer's text and the names of its attachments are kept per conversation as a draft
  // (see draft-store.ts), so that a switch to another conversation or a crash loses nothing.
  const dbSessionId = useConversationStore((s) => s.currentDbSessionId);
  const draftKey = `${mode}:${dbSessionId ?? currentSessionId ?? "new"}`;
  const draftKeyRef = useRef(draftKey);
  const attachmentNames = useConversationStore((s) => s.pendingAttachments.map((a) => a.name).join("\n"));
  const attachmentNamesRef = useRef(attachmentNames);
  attachmentNamesRef.current = attachmentNames;
  const [saver] = useState(() => draftSaver(DRAFT_SAVE_DELAY_MS));

  const keepDraft = useCallback(
    (text: string) => {
      const names = attachmentNamesRef.current;
      saver.update(draftKeyRef.current, { text, files: names === "" ? [] : names.split("\n") });
    },
    [saver],
  );

  const setInputText = useCallback(
    (text: string) => {
      inputRef.current = text;
      setInput(text);
      keepDraft(text);
    },
    [keepDraft],
  );

  // The draft of the conversation open at start, after a restart or a crash.
  useEffect(() => {
    const draft = loadDraft(draftKeyRef.current);
    if (draft !== null && inputRef.current === "") {
      inputRef.current = draft.text;
      setInput(draft.text);
      if (draft.files.length > 0 && attachmentNamesRef.current === "")
        setNotice({ text: `${translate("chat.draftFilesAgain")} ${draft.files.join(", ")}`, tone: "info" });
    }
    const leave = () => saver.flush();
    globalThis.addEventListener?.("pagehide", leave);
    return () => {
      globalThis.removeEventListener?.("pagehide", leave);
      saver.flush();
    };
  }, [saver]);

  // Only a change of the attachments is written: the first run would overwrite the restored
  // draft's file names before the user has attached anything.
  const namesSeen = useRef(attachmentNames);
  useEffect(() => {
    if (namesSeen.current === attachmentNames) return;
    namesSeen.current = attachmentNames;
    keepDraft(inputRef.current);
  }, [attachmentNames, keepDraft]);

  useEffect(() => {
    const previous = draftKeyRef.current;
    if (previous === draftKey) return;
    saver.flush();
    draftKeyRef.current = draftKey;
    const draft = loadDraft(draftKey);
    if (draft !== null) {
      inputRef.current = draft.text;
      setInput(draft.text);
      if (draft.files.length > 0 && attachmentNamesRef.current === "")
        setNotice({ text: `${translate("chat.draftFilesAgain")} ${draft.files.join(", ")}`, tone: "info" });
    } else if (previous.endsWith(":new")) {
      // Text typed before the conversation existed goes on with it (a first message that waits
      // for its session, a change of mode), and is kept under the conversation from now on.
      clearDraft(previous);
      keepDraft(inputRef.current);
    } else {
      inputRef.current = "";
      setInput("");
    }
  }, [draftKey, saver, keepDraft]);

  // A first Code-mode message whose session could not be created comes back to the composer.
  const returnedDraft = useConversationStore((s) => s.returnedDraft);
  useEffect(() => {
    if (returnedDraft === null) return;
    const draft = storeActions.takeReturnedDraft();
    if (draft === null) return;
    const current = inputRef.current;
    // The refused text is usually still in the composer; it is never put there twice.
    if (current.trim() === draft.trim()) return;
    setInputText(current === "" ? draft : `${draft}\n${current}`);
  }, [returnedDraft, setInputText]);

  const voice = useVoiceInput(
    useCallback(
      (text: string) => {
        const before = inputRef.current;
        setInputText(before === "" ? text : `${before}${/\s$/.test(before) ? "" : " "}${text}`);
      },
      [setInputText],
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
  }, [setInputText, notify]);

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
