// The composer's text, kept per conversation as a draft (see composer/draft-store.ts) together
// with the names of its attachments, so that a switch to another conversation or a crash loses
// nothing; a first message handed back by the store comes back into it.
import { useCallback, useEffect, useRef, useState } from "react";
import { useConversationStore } from "../conversation/conversation-store";
import { translate } from "../shared/i18n/i18n";
import { type ComposerNotice } from "./composer/composer";
import { storeActions } from "./composer/store-actions";
import "./composer/strings";
import { clearDraft, draftSaver, loadDraft } from "./composer/draft-store";

// Drafts are written this long after the last key, not on every key.
const DRAFT_SAVE_DELAY_MS = 400;

export function useComposerDraft(setNotice: (notice: ComposerNotice) => void) {
  const mode = useConversationStore((s) => s.mode);
  const currentSessionId = useConversationStore((s) => s.currentSessionId);
  const [input, setInput] = useState("");
  const inputRef = useRef(input);
  inputRef.current = input;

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
  }, [saver, setNotice]);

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
  }, [draftKey, saver, keepDraft, setNotice]);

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

  return { input, inputRef, setInputText };
}
