// The stored conversations of the current device and mode: searched, paged, grouped by date or
// by project, pinned and deleted through the sidebar's api module.
import { Folder, Plus, Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { Session } from "../../shared/api/api";
import { useAppStore } from "../../conversation/app-store";
import { translate, useLanguageStore } from "../../shared/i18n/i18n";
import { ariaShortcut, withShortcut } from "../../shared/shortcuts/shortcuts";
import { useRovingGrid } from "../../shared/controls/roving-focus";
import { pickProjectFolder } from "../composer/pick-project-folder";
import {
  applyPin,
  CHAT_PAGE,
  currentProject,
  groupByDate,
  groupByProject,
  monthLabel,
  type DateGroup,
  listedSessions,
  searchSessions,
} from "./session-list-logic";
import { deleteStoredSession, pinStoredSession } from "./api/stored-sessions";
import { useSessionList, type SessionListLoader } from "./use-session-list";
import { DeleteChatDialog, SessionRow } from "./session-row";
import "./strings";
import "./sidebar.css";

function dateHeading(group: DateGroup, lang: "ru" | "en"): string {
  return group.key.startsWith("month:")
    ? monthLabel(group.key as `month:${number}-${number}`, lang)
    : translate(`sessions.${group.key}`);
}

/** Rows under small date headings, within one of the list's own groups. */
function DatedRows({ sessions, render }: { sessions: Session[]; render: (session: Session) => ReactNode }) {
  const lang = useLanguageStore((s) => s.lang);
  // The day is read when the list is drawn; the list is drawn again whenever it is loaded.
  const groups = groupByDate(sessions, Date.now());
  return (
    <>
      {groups.map((group) => (
        <div key={group.key} className="session-date-group" data-group={group.key}>
          <h3 className="session-date-heading" id={`session-date-${group.key}`}>
            {dateHeading(group, lang)}
          </h3>
          <ul className="session-rows" aria-labelledby={`session-date-${group.key}`}>
            {group.sessions.map(render)}
          </ul>
        </div>
      ))}
    </>
  );
}

/** Opens a stored conversation; a failure is shown by the conversation's error box. */
function openSession(session: Session) {
  const token = useAppStore.getState().userToken;
  if (token) void useConversationStore.getState().openStoredSession(session, token);
}

export function SessionList({ loader }: { loader?: SessionListLoader }) {
  const own = useSessionList();
  const { sessions, setSessions } = loader ?? own;
  const dbSessionId = useConversationStore((s) => s.currentDbSessionId);
  const mode = useConversationStore((s) => s.mode);
  const chatMode = useConversationStore((s) => s.chatMode);
  const [search, setSearch] = useState("");
  const [shown, setShown] = useState(CHAT_PAGE);
  const [deleting, setDeleting] = useState<Session | null>(null);
  /** Why the last pin or deletion did not happen, until the next one. */
  const [notice, setNotice] = useState<string | null>(null);
  // However many conversations are listed, the list is one Tab stop; the arrows move within it.
  const rowsRoot = useRef<HTMLElement>(null);
  const roving = useRovingGrid(rowsRoot, {
    rowSelector: ".session-row",
    cellSelector: "button",
    preferred: '.session-row[data-active="true"] .session-open',
  });

  // Another device, mode or search starts again from the first page.
  useEffect(() => setShown(CHAT_PAGE), [mode, chatMode, search]);

  const listed = useMemo(() => listedSessions(sessions ?? [], { mode, chatMode }), [sessions, mode, chatMode]);
  const found = useMemo(() => searchSessions(listed, search), [listed, search]);
  const code = mode === "code" && chatMode !== "cloud";
  const groups = useMemo(() => (code ? groupByProject(found) : []), [code, found]);
  const project = code ? currentProject(groups, dbSessionId) : null;
  // A project is highlighted only when the main area shows it: before a folder is chosen the
  // first project's chats are listed, but nothing claims to be open.
  const shownProject = useConversationStore((s) => s.currentProjectPath);

  const pin = async (session: Session) => {
    const pinned = !session.pinned;
    const outcome = await pinStoredSession(session, pinned);
    setNotice(outcome.ok ? null : outcome.message);
    if (outcome.ok) setSessions((list) => (list ? applyPin(list, session.id, pinned, new Date()) : list));
  };

  const askDelete = (session: Session) => {
    if (useAppStore.getState().userToken) setDeleting(session);
  };

  const confirmDelete = async () => {
    const id = deleting?.id;
    setDeleting(null);
    if (!id) return;
    const outcome = await deleteStoredSession(id);
    setNotice(outcome.ok ? null : outcome.message);
    if (!outcome.ok) return;
    setSessions((list) => (list ? list.filter((s) => s.id !== id) : list));
    // The deleted row held the focus; it goes to the list's tab stop, or past the emptied list.
    requestAnimationFrame(() => {
      const target =
        rowsRoot.current?.querySelector<HTMLElement>('.session-row [tabindex="0"]') ??
        document.querySelector<HTMLElement>(".sidebar-new-chat");
      if (document.activeElement === document.body || document.activeElement === null) target?.focus();
    });
  };

  const addProject = async () => {
    const path = await pickProjectFolder();
    if (path !== null) useConversationStore.getState().createSession(path);
  };

  const row = (session: Session, icon: "code" | "chat") => (
    <SessionRow
      key={session.id}
      session={session}
      icon={icon}
      active={session.id === dbSessionId}
      onOpen={openSession}
      onPin={pin}
      onDelete={askDelete}
    />
  );

  // With nothing stored for this device and mode the part draws nothing, not even its search.
  if (listed.length === 0 && !code && notice === null) return null;

  return (
    <>
      {notice !== null && (
        <p className="sidebar-notice" role="alert" data-part="session-notice">
          {notice}
        </p>
      )}
      {listed.length > 0 && (
        <label className="sidebar-search">
          <Search size={12} aria-hidden="true" />
          <input
            type="search"
            value={search}
            placeholder={translate("sidebar.search")}
            aria-label={translate("sidebar.search")}
            title={withShortcut(translate("sidebar.search"), "searchChats")}
            aria-keyshortcuts={ariaShortcut("searchChats")}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
      )}
      {code ? (
        <>
          {listed.length > 0 && (
            <section className="sidebar-section" aria-label={translate("sidebar.projects")}>
              <h2 className="sidebar-heading">{translate("sidebar.projects")}</h2>
              {groups.map((group) => (
                <button
                  type="button"
                  key={group.path}
                  className="sidebar-entry"
                  data-active={group.path === shownProject}
                  aria-current={group.path === shownProject}
                  title={group.path}
                  onClick={() => void openSession(group.sessions[0])}
                >
                  <Folder size={14} className="sidebar-entry-icon" aria-hidden="true" />
                  <span className="sidebar-entry-label">{group.name}</span>
                </button>
              ))}
            </section>
          )}
          <button type="button" className="sidebar-entry sidebar-add-project" onClick={() => void addProject()}>
            <Plus size={12} className="sidebar-entry-icon" aria-hidden="true" />
            <span className="sidebar-entry-label">{translate("code.addProject")}</span>
          </button>
          {project !== null && (
            <section
              className="sidebar-section"
              aria-label={translate("sidebar.chats")}
              ref={rowsRoot}
              onKeyDown={roving.onKeyDown}
              onFocus={roving.onFocus}
            >
              <h2 className="sidebar-heading">{translate("sidebar.chats")}</h2>
              <DatedRows sessions={groups.find((g) => g.path === project)?.sessions ?? []} render={(s) => row(s, "code")} />
            </section>
          )}
        </>
      ) : (
        <section
          className="sidebar-section"
          aria-label={translate("sidebar.chats")}
          ref={rowsRoot}
          onKeyDown={roving.onKeyDown}
          onFocus={roving.onFocus}
        >
          <h2 className="sidebar-heading">{translate("sidebar.chats")}</h2>
          <DatedRows sessions={found.slice(0, shown)} render={(s) => row(s, "chat")} />
          {found.length > shown && (
            <button type="button" className="sidebar-entry sidebar-show-more" onClick={() => setShown((n) => n + CHAT_PAGE)}>
              <span className="sidebar-entry-label">
                {translate("sidebar.showMore")} ({found.length - shown})
              </span>
            </button>
          )}
        </section>
      )}
      {listed.length > 0 && found.length === 0 && <p className="sidebar-empty">{translate("sidebar.noMatches")}</p>}
      {deleting !== null && (
        <DeleteChatDialog session={deleting} onCancel={() => setDeleting(null)} onConfirm={() => void confirmDelete()} />
      )}
    </>
  );
}
