import { describe, expect, it } from "vitest";
import { retryDelay } from "./backoff";

describe("retryDelay", () => {
  it.each([
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [5, 16_000],
    [6, 30_000],
    [7, 30_000],
    // A window left offline for days must neither overflow to Infinity nor stop retrying.
    [100_000, 30_000],
    // Nonsense counts start from the shortest wait rather than producing NaN or zero.
    [0, 1000],
    [-3, 1000],
  ])("after %i failures waits %i ms", (failures, ms) => {
    expect(retryDelay(failures)).toBe(ms);
  });
});
