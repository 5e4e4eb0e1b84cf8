// What the session list shows, as plain functions of the listed sessions and the store's mode:
// which sessions belong to the current device and mode, their order after a pin, their grouping
// by project folder in Code mode, and the label of each row.
import type { Session } from "../../shell/api";

export const CHAT_PAGE = 20;

export type ListMode = { mode: "chat" | "code"; chatMode: "machine" | "cloud" };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Keeps the records of a listing that the list can draw. The service's answer is outside input:
 * a record without an id or with a title that is not text is left out rather than break the list.
 */
export function readSessions(answer: unknown): Session[] | null {
  const list = isObject(answer) ? answer.sessions : undefined;
  if (!Array.isArray(list)) return null;
  return list.filter((s): s is Session => isObject(s) && typeof s.id === "string" && s.id !== "" && typeof s.title === "string");
}

/** The sessions of the current device and mode. */
export function listedSessions(sessions: readonly Session[], { mode, chatMode }: ListMode): Session[] {
  if (chatMode === "cloud") return sessions.filter((s) => !s.machine_id || s.mode === "cloud");
  if (mode === "code") return sessions.filter((s) => s.mode === "code");
  return sessions.filter((s) => s.mode !== "code");
}

/** Sessions whose title holds the search text, in any case; an empty search keeps them all. */
export function searchSessions(sessions: readonly Session[], search: string): Session[] {
  const needle = search.trim().toLocaleLowerCase();
  if (needle === "") return [...sessions];
  return sessions.filter(
    (s) => sessionLabel(s).toLocaleLowerCase().includes(needle) || s.title.toLocaleLowerCase().includes(needle),
  );
}

/** The last segment of a path written with "/" or "\". */
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts[parts.length - 1] ?? "";
}

/** The row's text: the title, or for an untitled "New chat" the folder it was started in. */
export function sessionLabel(session: Pick<Session, "title" | "project_path">): string {
  if (session.title !== "New chat") return session.title;
  const folder = typeof session.project_path === "string" ? lastSegment(session.project_path) : "";
  return folder || "Chat";
}

function time(value: unknown): number {
  const parsed = typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isNaN(parsed) ? -Infinity : parsed;
}

/** Pinned first, the latest pin first; then the latest change first. */
export function sortByPin(sessions: readonly Session[]): Session[] {
  return [...sessions].sort((a, b) => {
    if (Boolean(a.pinned) !== Boolean(b.pinned)) return a.pinned ? -1 : 1;
    return a.pinned ? time(b.pinned_at) - time(a.pinned_at) : time(b.updated_at) - time(a.updated_at);
  });
}

/** The list after the service accepted a pin change of one session. */
export function applyPin(sessions: readonly Session[], id: string, pinned: boolean, now: Date): Session[] {
  return sortByPin(
    sessions.map((s) => {
      if (s.id !== id) return s;
      const changed: Session = { ...s, pinned };
      if (pinned) changed.pinned_at = now.toISOString();
      else delete changed.pinned_at;
      return changed;
    }),
  );
}

export type ProjectGroup = { path: string; name: string; sessions: Session[] };

/** Code mode's projects, in the order their paths first occur. */
export function groupByProject(sessions: readonly Session[]): ProjectGroup[] {
  const groups = new Map<string, ProjectGroup>();
  for (const session of sessions) {
    const path = typeof session.project_path === "string" ? session.project_path : "";
    let group = groups.get(path);
    if (!group) {
      group = { path, name: lastSegment(path.replace(/\\/g, "/")) || path, sessions: [] };
      groups.set(path, group);
    }
    group.sessions.push(session);
  }
  return [...groups.values()];
}

/** The project of the open session, else the first project; null without projects. */
export function currentProject(groups: readonly ProjectGroup[], currentDbSessionId: string | null): string | null {
  const open = groups.find((g) => g.sessions.some((s) => s.id === currentDbSessionId));
  return open?.path ?? groups[0]?.path ?? null;
}
