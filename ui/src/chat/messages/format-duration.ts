/**
 * A duration for people: milliseconds below one second, whole seconds below a minute, then
 * minutes and seconds ("1m 5s"). Negative or non-finite input reads as zero, so a clock that
 * stepped back never shows a negative time.
 */
export function formatDuration(ms: number): string {
  const value = Number.isFinite(ms) && ms > 0 ? ms : 0;
  if (value < 1000) return `${Math.floor(value)}ms`;
  const seconds = Math.floor(value / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}
