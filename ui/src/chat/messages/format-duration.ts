import { addStrings, translateWith } from "../../shared/i18n/i18n";

addStrings({
  "duration.ms": { ru: "{ms} мс", en: "{ms}ms" },
  "duration.s": { ru: "{s} с", en: "{s}s" },
  "duration.minutes": { ru: "{m} мин {s} с", en: "{m}m {s}s" },
});

/**
 * A duration for people: milliseconds below one second, whole seconds below a minute, then
 * minutes and seconds ("1m 5s", "1 мин 5 с"). Negative or non-finite input reads as zero, so a
 * clock that stepped back never shows a negative time.
 */
export function formatDuration(ms: number): string {
  const value = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (value < 1000) return translateWith("duration.ms", { ms: Math.floor(value) });
  const seconds = Math.floor(value / 1000);
  if (seconds < 60) return translateWith("duration.s", { s: seconds });
  return translateWith("duration.minutes", { m: Math.floor(seconds / 60), s: seconds % 60 });
}
