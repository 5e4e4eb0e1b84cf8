// The pause before the next attempt to reach the service. It is the relay client's sequence
// (1 s, doubling up to 30 s), so that the start-up check and the relay never pound a service
// that is down harder than each other, and a short outage is still noticed within a second.

export const RETRY_FIRST_MS = 1000;
export const RETRY_LONGEST_MS = 30_000;

/** The wait after the given number of failed attempts in a row (1 or more). */
export function retryDelay(failures: number): number {
  const doublings = Math.max(0, Math.floor(failures) - 1);
  // Capped before the power grows, so that a window left offline for days never overflows.
  return doublings >= 5 ? RETRY_LONGEST_MS : Math.min(RETRY_LONGEST_MS, RETRY_FIRST_MS * 2 ** doublings);
}
