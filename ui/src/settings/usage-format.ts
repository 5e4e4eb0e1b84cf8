// The usage tab's figures as the view draws them. The service's answer is outside input, so each
// figure is checked here: a percent that is not a number never reaches the bar, one outside
// 0..100 is held to that range, and an unreadable reset time shows as unknown.

import { addStrings, translateIn, type Lang } from "../shared/i18n/i18n";

export type QuotaView = {
  /** 0..100, or null when the service sent no usable number. */
  percent: number | null;
  /** Milliseconds since the epoch, or null when the time cannot be read. */
  resetsAt: number | null;
};

export const QUOTA_HIGH = 80;
export const QUOTA_BLUE = "#4a9eff";
export const QUOTA_RED = "var(--red)";

export function readQuota(figure: unknown): QuotaView {
  const record = typeof figure === "object" && figure !== null ? (figure as Record<string, unknown>) : {};
  const raw = record.percent;
  const percent = typeof raw === "number" && Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : null;
  const time = typeof record.resets_at === "string" ? Date.parse(record.resets_at) : NaN;
  return { percent, resetsAt: Number.isNaN(time) ? null : time };
}

export function quotaColour(percent: number | null): string {
  return percent !== null && percent > QUOTA_HIGH ? QUOTA_RED : QUOTA_BLUE;
}

/** The percent as text: whole numbers bare, others with one decimal; "—" when unknown. */
export function percentText(percent: number | null): string {
  if (percent === null) return "—";
  return `${Number.isInteger(percent) ? percent : percent.toFixed(1)}%`;
}

const HOUR = 3_600_000;
const MINUTE = 60_000;

export type UsageLang = Lang;

// Russian writes a space between number and unit everywhere; English joins them except "min".
addStrings({
  "usage.days": { ru: "{d} д {h} ч", en: "{d}d {h}h" },
  "usage.hours": { ru: "{h} ч {m} мин", en: "{h}h {m}min" },
  "usage.minutes": { ru: "{m} мин", en: "{m} min" },
  "usage.lastUpdate": { ru: "Обновлено: {since}", en: "Last update: {since}" },
  "usage.justNow": { ru: "только что", en: "just now" },
  "usage.secondsAgo": { ru: "{n} с назад", en: "{n}s ago" },
  "usage.minutesAgo": { ru: "{n} мин назад", en: "{n} min ago" },
  "usage.hoursAgo": { ru: "{n} ч назад", en: "{n}h ago" },
});

function fill(lang: Lang, key: string, values: Record<string, number | string>): string {
  return translateIn(lang, key).replace(/\{(\w+)\}/g, (place, name: string) =>
    Object.hasOwn(values, name) ? String(values[name]) : place,
  );
}

/** The time until a quota resets: "2d 3h", "3h 20min", "45 min" or "0 min" (Russian "2 д 3 ч"). */
export function timeUntilReset(resetsAt: number | null, now: number, lang: UsageLang = "en"): string {
  if (resetsAt === null) return "—";
  const difference = resetsAt - now;
  if (difference <= 0) return fill(lang, "usage.minutes", { m: 0 });
  const hours = Math.floor(difference / HOUR);
  const minutes = Math.floor((difference % HOUR) / MINUTE);
  if (hours > 24) return fill(lang, "usage.days", { d: Math.floor(hours / 24), h: hours % 24 });
  if (hours > 0) return fill(lang, "usage.hours", { h: hours, m: minutes });
  return fill(lang, "usage.minutes", { m: minutes });
}

/** "Last update: " and the time since the figures last arrived. */
export function lastUpdateText(updatedAt: number | null, now: number, lang: UsageLang = "en"): string {
  if (updatedAt === null) return fill(lang, "usage.lastUpdate", { since: "—" });
  const seconds = Math.max(0, Math.floor((now - updatedAt) / 1000));
  let since: string;
  if (seconds < 10) since = translateIn(lang, "usage.justNow");
  else if (seconds < 60) since = fill(lang, "usage.secondsAgo", { n: seconds });
  else if (seconds < 3600) since = fill(lang, "usage.minutesAgo", { n: Math.floor(seconds / 60) });
  else since = fill(lang, "usage.hoursAgo", { n: Math.floor(seconds / 3600) });
  return fill(lang, "usage.lastUpdate", { since });
}

/** The wait before the next usage load after `failures` failed ones: 2 s doubling up to 60 s. */
export function retryDelay(failures: number): number {
  return Math.min(60_000, 2000 * 2 ** Math.max(0, failures - 1));
}
