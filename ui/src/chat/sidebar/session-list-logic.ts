// What the session list shows, as plain functions of the listed sessions and the store's mode:
// which sessions belong to the current device and mode, their order after a pin, their grouping
// by project folder in Code mode, and the label of each row.
import type { Session } from "../../shared/api/api";
import { addStrings, translateIn, type Lang } from "../../shared/i18n/i18n";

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

export type DateGroupKey = "pinned" | "today" | "yesterday" | "week" | "month" | "older" | `month:${number}-${number}`;
export type DateGroup = { key: DateGroupKey; sessions: Session[] };

/** Local midnight `daysBack` calendar days before the day that holds `time`, through summer time. */
function startOfDay(time: number, daysBack = 0): number {
  const day = new Date(time);
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() - daysBack);
  return day.getTime();
}

/**
 * The sessions in date groups, in list order within each: the pinned ones first, then by the
 * local calendar day of their last change: today, yesterday, the 7 and the 30 days before, then
 * one group per calendar month, and last those whose time cannot be read. Groups keep the order in
 * which their first session appears, which for a list sorted by time is newest first.
 */
export function groupByDate(sessions: readonly Session[], now: number): DateGroup[] {
  const today = startOfDay(now);
  const [yesterday, week, month] = [1, 7, 30].map((days) => startOfDay(now, days));
  const groups = new Map<DateGroupKey, DateGroup>();
  const put = (key: DateGroupKey, session: Session) => {
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { key, sessions: [] }));
    group.sessions.push(session);
  };
  for (const session of sessions) {
    if (session.pinned) {
      put("pinned", session);
      continue;
    }
    const at = time(session.updated_at);
    if (at === -Infinity) put("older", session);
    // A time a little ahead of this clock (another machine's) still counts as today.
    else if (at >= today) put("today", session);
    else if (at >= yesterday) put("yesterday", session);
    else if (at >= week) put("week", session);
    else if (at >= month) put("month", session);
    else {
      const date = new Date(at);
      put(`month:${date.getFullYear()}-${date.getMonth()}`, session);
    }
  }
  const order = (key: DateGroupKey) => (key === "pinned" ? 0 : key === "older" ? 2 : 1);
  return [...groups.values()].sort((a, b) => order(a.key) - order(b.key));
}

addStrings({
  "month.0": { ru: "Январь", en: "January" },
  "month.1": { ru: "Февраль", en: "February" },
  "month.2": { ru: "Март", en: "March" },
  "month.3": { ru: "Апрель", en: "April" },
  "month.4": { ru: "Май", en: "May" },
  "month.5": { ru: "Июнь", en: "June" },
  "month.6": { ru: "Июль", en: "July" },
  "month.7": { ru: "Август", en: "August" },
  "month.8": { ru: "Сентябрь", en: "September" },
  "month.9": { ru: "Октябрь", en: "October" },
  "month.10": { ru: "Ноябрь", en: "November" },
  "month.11": { ru: "Декабрь", en: "December" },
});

/** The heading of a month group, "March 2026" or "Март 2026". */
export function monthLabel(key: `month:${number}-${number}`, lang: Lang): string {
  const [year, month] = key.slice("month:".length).split("-").map(Number);
  return `${translateIn(lang, `month.${month}`)} ${year}`;
}

/**
 * What tells machines of the same name apart: for each machine whose name another one shares, the
 * end of its id, four characters or as many more as it takes for the ends to differ; nothing for
 * the others.
 */
export function machineTags(machines: readonly { id: string; name: string }[]): Map<string, string> {
  const byName = new Map<string, string[]>();
  for (const m of machines) byName.set(m.name, [...(byName.get(m.name) ?? []), m.id]);
  const tags = new Map<string, string>();
  for (const ids of byName.values()) {
    if (ids.length < 2) continue;
    const longest = Math.max(...ids.map((id) => id.length));
    let length = Math.min(4, longest);
    while (length < longest && new Set(ids.map((id) => id.slice(-length))).size < ids.length) length++;
    for (const id of ids) tags.set(id, id.slice(-length));
  }
  return tags;
}
