// The usage tab's figures as the view draws them. The service's answer is outside input, so each
// figure is checked here: a percent that is not a number never reaches the bar, one outside
// 0..100 is held to that range, and an unreadable reset time shows as unknown.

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

export type UsageLang = "ru" | "en";

// The units of the usage texts. Russian writes a space between number and unit everywhere.
const UNITS: Record<UsageLang, { d: string; h: string; min: string; s: string; minGap: string }> = {
  en: { d: "d", h: "h", min: "min", s: "s", minGap: "" },
  ru: { d: " д", h: " ч", min: "мин", s: " с", minGap: " " },
};

/** The time until a quota resets: "2d 3h", "3h 20min", "45 min" or "0 min" (Russian "2 д 3 ч"). */
export function timeUntilReset(resetsAt: number | null, now: number, lang: UsageLang = "en"): string {
  if (resetsAt === null) return "—";
  const u = UNITS[lang];
  const difference = resetsAt - now;
  if (difference <= 0) return `0 ${u.min}`;
  const hours = Math.floor(difference / HOUR);
  const minutes = Math.floor((difference % HOUR) / MINUTE);
  if (hours > 24) return `${Math.floor(hours / 24)}${u.d} ${hours % 24}${u.h}`;
  if (hours > 0) return `${hours}${u.h} ${minutes}${u.minGap}${u.min}`;
  return `${minutes} ${u.min}`;
}

const SINCE: Record<UsageLang, { prefix: string; never: string; now: string; ago: string }> = {
  en: { prefix: "Last update: ", never: "—", now: "just now", ago: " ago" },
  ru: { prefix: "Обновлено: ", never: "—", now: "только что", ago: " назад" },
};

/** "Last update: " and the time since the figures last arrived. */
export function lastUpdateText(updatedAt: number | null, now: number, lang: UsageLang = "en"): string {
  const t = SINCE[lang];
  const u = UNITS[lang];
  if (updatedAt === null) return t.prefix + t.never;
  const seconds = Math.max(0, Math.floor((now - updatedAt) / 1000));
  let since: string;
  if (seconds < 10) since = t.now;
  else if (seconds < 60) since = `${seconds}${u.s}${t.ago}`;
  else if (seconds < 3600) since = `${Math.floor(seconds / 60)} ${u.min}${t.ago}`;
  else since = `${Math.floor(seconds / 3600)}${u.h}${t.ago}`;
  return t.prefix + since;
}

/** The wait before the next usage load after `failures` failed ones: 2 s doubling up to 60 s. */
export function retryDelay(failures: number): number {
  return Math.min(60_000, 2000 * 2 ** Math.max(0, failures - 1));
}
