// The chat screen's left column: the devices (the cloud model and every paired machine), the
// stored conversations of the current device and mode, the new-chat action, and the footer with
// the version, the settings button and sign-out.
import { Cloud, Folder, LogOut, MessageSquare, Monitor, Plus, Search, Settings, SquareTerminal, Star, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { Session } from "../../shared/api/api";
import { useAppStore } from "../../conversation/app-store";
import { addStrings, translate, useLanguageStore } from "../../shared/i18n/i18n";
import { ariaShortcut, withShortcut } from "../../shared/shortcuts/shortcuts";
import { useRovingGrid } from "../../shared/controls/roving-focus";
import { pickProjectFolder } from "../composer/pick-project-folder";
import {
  applyPin,
  CHAT_PAGE,
  currentProject,
  groupByDate,
  groupByProject,
  machineTags,
  monthLabel,
  type DateGroup,
  listedSessions,
  searchSessions,
  sessionLabel,
} from "./session-list-logic";
import { ConfirmDialog } from "../../shared/controls/confirm-dialog";
import { SignOutDialog } from "../../conversation/sign-out-dialog";
import { deleteStoredSession, pinStoredSession } from "./api/stored-sessions";
import { useSessionList, type SessionListLoader } from "./use-session-list";
import "./sidebar.css";

addStrings({
  "sidebar.search": { ru: "Поиск по чатам", en: "Search chats" },
  "sidebar.showMore": { ru: "Показать ещё", en: "Show more" },
  "sidebar.noMatches": { ru: "Ничего не найдено", en: "No matching chats" },
  "sidebar.settings": { ru: "Настройки", en: "Settings" },
  "sidebar.navigation": { ru: "Чаты и устройства", en: "Chats and devices" },
  "sessions.pinned": { ru: "Закреплённые", en: "Pinned" },
  "sessions.today": { ru: "Сегодня", en: "Today" },
  "sessions.yesterday": { ru: "Вчера", en: "Yesterday" },
  "sessions.week": { ru: "Последние 7 дней", en: "Previous 7 days" },
  "sessions.month": { ru: "Последние 30 дней", en: "Previous 30 days" },
  "sessions.older": { ru: "Раньше", en: "Earlier" },
  "sessions.pin": { ru: "Закрепить", en: "Pin" },
  "sessions.unpin": { ru: "Открепить", en: "Unpin" },
  "sidebar.cloud": { ru: "Облако", en: "Cloud" },
  "sidebar.offline": { ru: "не в сети", en: "offline" },
});

export const VERSION_LABEL = "v0.1.0";

// ---- Devices ----

function Devices() {
  const machines = useConversationStore((s) => s.machines);
  const selected = useConversationStore((s) => s.selectedMachineId);
  const chatMode = useConversationStore((s) => s.chatMode);
  // Two machines may carry the same name; the end of the id tells them apart.
  const tags = useMemo(() => machineTags(machines), [machines]);
  const chooseCloud = () => {
    const store = useConversationStore.getState();
    store.setChatMode("cloud");
    store.reset();
  };
  const chooseMachine = (id: string) => {
    const store = useConversationStore.getState();
    if (store.chatMode !== "machine") store.setChatMode("machine");
    store.selectMachine(id);
  };
  return (
    <section className="sidebar-section" aria-label={translate("sidebar.devices")}>
      <h2 className="sidebar-heading">{translate("sidebar.devices")}</h2>
      <button
        type="button"
        className="sidebar-entry"
        data-active={chatMode === "cloud"}
        aria-current={chatMode === "cloud"}
        onClick={chooseCloud}
      >
        <span className="device-dot" data-online="true" aria-hidden="true" />
        <Cloud size={14} className="sidebar-entry-icon" aria-hidden="true" />
        <span className="sidebar-entry-label">{translate("sidebar.cloud")}</span>
      </button>
      {machines.map((machine) => {
        const active = chatMode === "machine" && machine.id === selected;
        return (
          <button
            type="button"
            key={machine.id}
            className="sidebar-entry"
            data-active={active}
            aria-current={active}
            title={`${machine.name} · ${machine.id}`}
            onClick={() => chooseMachine(machine.id)}
          >
            <span className="device-dot" data-online={machine.online} aria-hidden="true" />
            <Monitor size={14} className="sidebar-entry-icon" aria-hidden="true" />
            <span className="sidebar-entry-label">{machine.name}</span>
            {tags.has(machine.id) && <span className="device-tag">{tags.get(machine.id)}</span>}
            {!machine.online && <span className="device-offline">{translate("sidebar.offline")}</span>}
          </button>
        );
      })}
    </section>
  );
}

// ---- Session rows ----

export type SessionRowProps = {
  session: Session;
  icon: "code" | "chat";
  active: boolean;
  onOpen: (session: Session) => void;
  onPin: (session: Session) => void;
  onDelete: (session: Session) => void;
};

export function SessionRow({ session, icon, active, onOpen, onPin, onDelete }: SessionRowProps) {
  const Icon = icon === "code" ? SquareTerminal : MessageSquare;
  const label = sessionLabel(session);
  // The row's open button and its two actions are siblings, so that each has a name of its own
  // and none hides inside another. A press anywhere on the row but the actions opens it, as it
  // always has; the list moves focus between the buttons with the arrow keys (see SessionList).
  const openFromRow = (event: MouseEvent) => {
    if ((event.target as Element).closest(".session-actions")) return;
    onOpen(session);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Delete" && !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
      event.preventDefault();
      onDelete(session);
    }
  };
  return (
    <li
      className="sidebar-entry session-row"
      data-active={active}
      data-pinned={Boolean(session.pinned)}
      data-session-id={session.id}
      title={label}
      onClick={openFromRow}
      onKeyDown={onKeyDown}
    >
      <button type="button" className="session-open" tabIndex={-1} aria-current={active ? "page" : undefined}>
        <Icon size={14} className="sidebar-entry-icon" aria-hidden="true" />
        <span className="sidebar-entry-label">{label}</span>
        {session.pinned && <Star size={11} className="session-pinned-mark" fill="currentColor" aria-hidden="true" />}
      </button>
      {/* The actions float over the end of the title and show only under the pointer or the
          keyboard, so that the title has the row's whole width the rest of the time. */}
      <span className="session-actions">
        <button
          type="button"
          className="session-pin"
          tabIndex={-1}
          aria-label={translate(session.pinned ? "sessions.unpin" : "sessions.pin")}
          aria-pressed={Boolean(session.pinned)}
          onClick={() => onPin(session)}
        >
          <Star size={12} fill={session.pinned ? "currentColor" : "none"} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="session-delete"
          tabIndex={-1}
          aria-label={translate("delete.confirm")}
          aria-keyshortcuts="Delete"
          onClick={() => onDelete(session)}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </span>
    </li>
  );
}

// ---- Delete dialog ----

/** Asks before a stored conversation is deleted, naming it, since the row may be one of many alike. */
export function DeleteChatDialog({
  session,
  onCancel,
  onConfirm,
}: {
  session: Session;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <ConfirmDialog
      title={translate("delete.title")}
      subject={`«${sessionLabel(session)}»`}
      description={translate("delete.desc")}
      confirmLabel={translate("delete.confirm")}
      onCancel={onCancel}
      onConfirm={onConfirm}
    />
  );
}

// ---- The list ----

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

// ---- The column ----

/** Starts a new conversation: in Code mode a new session in the open project, else an empty chat. */
export function startNewChat() {
  const store = useConversationStore.getState();
  if (store.mode === "code" && store.currentProjectPath) store.createSession(store.currentProjectPath);
  else store.reset();
}

function NewChat() {
  return (
    <button
      type="button"
      className="sidebar-entry sidebar-new-chat"
      title={withShortcut(translate("chat.newChat"), "newChat")}
      aria-keyshortcuts={ariaShortcut("newChat")}
      onClick={startNewChat}
    >
      <Plus size={14} className="sidebar-entry-icon" aria-hidden="true" />
      <span className="sidebar-entry-label">{translate("chat.newChat")}</span>
    </button>
  );
}

export function Sidebar() {
  // The labels are looked up while drawing, so a language change must redraw the column.
  useLanguageStore((s) => s.lang);
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  return (
    <nav className="sidebar" data-part="sidebar" aria-label={translate("sidebar.navigation")}>
      <div className="sidebar-scroll">
        <Devices />
        <SessionList />
      </div>
      <NewChat />
      <footer className="sidebar-footer">
        {/* Sign-out sits at the far side from the settings gear and asks first, so that a
            press meant for the gear cannot sign the user out. */}
        <span className="sidebar-footer-start">
          <button
            type="button"
            className="sidebar-footer-button sidebar-sign-out"
            aria-label={translate("auth.signOut")}
            title={translate("auth.signOut")}
            onClick={() => setConfirmingSignOut(true)}
          >
            <LogOut size={14} aria-hidden="true" />
          </button>
          <span className="sidebar-version">{VERSION_LABEL}</span>
        </span>
        <button
          type="button"
          className="sidebar-footer-button"
          aria-label={translate("sidebar.settings")}
          title={withShortcut(translate("sidebar.settings"), "settings")}
          aria-keyshortcuts={ariaShortcut("settings")}
          onClick={() => useAppStore.getState().setScreen("settings")}
        >
          <Settings size={14} aria-hidden="true" />
        </button>
      </footer>
      {confirmingSignOut && <SignOutDialog onCancel={() => setConfirmingSignOut(false)} />}
    </nav>
  );
}
