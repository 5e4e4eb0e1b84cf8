// Keeps the stored sessions of the account up to date while the sidebar is shown. The list is
// loaded again whenever what it shows may have changed: another account, another open session
// (and once more shortly after, when the service has stored its title), another mode or project,
// and the end of every answer. Only the latest load is taken, so a slow answer to an older
// request never replaces a newer list.
import { useCallback, useEffect, useRef, useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import { listSessions, type Session } from "../../shared/api/api";
import { useAppStore } from "../../conversation/app-store";
import { readSessions } from "./session-list-logic";

/** The second load after a session id was set, by when the service has usually named it. */
export const SECOND_LOAD_MS = 500;

export type SessionListLoader = {
  sessions: Session[] | null;
  setSessions: (update: (sessions: Session[] | null) => Session[] | null) => void;
  reload: () => void;
};

export function useSessionList(load: typeof listSessions = listSessions): SessionListLoader {
  const token = useAppStore((s) => s.userToken);
  const dbSessionId = useConversationStore((s) => s.currentDbSessionId);
  const mode = useConversationStore((s) => s.mode);
  const chatMode = useConversationStore((s) => s.chatMode);
  const projectPath = useConversationStore((s) => s.currentProjectPath);
  const isSending = useConversationStore((s) => s.isSending);
  const [sessions, setSessionsState] = useState<Session[] | null>(null);
  const latest = useRef(0);
  const mounted = useRef(true);

  const reload = useCallback(() => {
    const request = ++latest.current;
    const current = useAppStore.getState().userToken;
    if (!current) return;
    load(current).then(
      (answer) => {
        const list = readSessions(answer);
        // A newer request, a sign-out or the sidebar's end makes this answer stale.
        if (list && mounted.current && request === latest.current && useAppStore.getState().userToken === current) {
          setSessionsState(list);
        }
      },
      () => {
        // A failed load leaves the list as it was.
      },
    );
  }, [load]);

  // Local changes (a pin, a deletion) also outdate any load still on its way.
  const setSessions = useCallback((update: (sessions: Session[] | null) => Session[] | null) => {
    latest.current++;
    setSessionsState(update);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!token) setSessionsState(null);
    reload();
  }, [token, mode, chatMode, projectPath, dbSessionId, reload]);

  useEffect(() => {
    if (dbSessionId === null) return;
    const timer = setTimeout(reload, SECOND_LOAD_MS);
    return () => clearTimeout(timer);
  }, [dbSessionId, reload]);

  const wasSending = useRef(isSending);
  useEffect(() => {
    if (wasSending.current && !isSending) reload();
    wasSending.current = isSending;
  }, [isSending, reload]);

  return { sessions, setSessions, reload };
}
