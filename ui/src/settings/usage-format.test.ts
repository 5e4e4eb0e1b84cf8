import { describe, expect, it } from "vitest";
import { lastUpdateText, percentText, quotaColour, readQuota, retryDelay, timeUntilReset } from "./usage-format";

const NOW = Date.parse("2026-06-01T12:00:00Z");
const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;

describe("time until reset", () => {
  it.each([
    [H + 30 * MIN + 30 * S, "1h 30min"],
    [24 * H + 10 * MIN + 30 * S, "24h 10min"],
    [49 * H + 30 * S, "2d 1h"],
    [45 * MIN, "45 min"],
    [59 * S, "0 min"],
    [0, "0 min"],
    [-5 * MIN, "0 min"],
  ])("%i ms ahead → %s", (ahead, text) => expect(timeUntilReset(NOW + ahead, NOW)).toBe(text));

  it.each([
    [H + 30 * MIN + 30 * S, "1 ч 30 мин"],
    [49 * H + 30 * S, "2 д 1 ч"],
    [45 * MIN, "45 мин"],
    [-5 * MIN, "0 мин"],
  ])("in Russian %i ms ahead → %s", (ahead, text) => expect(timeUntilReset(NOW + ahead, NOW, "ru")).toBe(text));

  it("shows an unreadable time as unknown", () => expect(timeUntilReset(null, NOW)).toBe("—"));
});

describe("last update", () => {
  it.each([
    [null, "Last update: —"],
    [NOW - 9 * S, "Last update: just now"],
    [NOW - 10 * S, "Last update: 10s ago"],
    [NOW - 59 * S, "Last update: 59s ago"],
    [NOW - 60 * S, "Last update: 1 min ago"],
    [NOW - 59 * MIN, "Last update: 59 min ago"],
    [NOW - 3 * H - 5 * MIN, "Last update: 3h ago"],
  ])("updated at %j → %s", (at, text) => expect(lastUpdateText(at, NOW)).toBe(text));

  it.each([
    [null, "Обновлено: —"],
    [NOW - 9 * S, "Обновлено: только что"],
    [NOW - 59 * S, "Обновлено: 59 с назад"],
    [NOW - 59 * MIN, "Обновлено: 59 мин назад"],
    [NOW - 3 * H - 5 * MIN, "Обновлено: 3 ч назад"],
  ])("in Russian updated at %j → %s", (at, text) => expect(lastUpdateText(at, NOW, "ru")).toBe(text));
});

describe("quota figures from the service", () => {
  it.each([
    [{ percent: 42.5, resets_at: "2026-06-01T13:00:00Z" }, 42.5, NOW + H],
    [{ percent: 250, resets_at: "x" }, 100, null],
    [{ percent: -3 }, 0, null],
    [{ percent: Number.NaN }, null, null],
    [{ percent: "80", resets_at: 17 }, null, null],
    [null, null, null],
  ])("%j → percent %j, reset %j", (figure, percent, resetsAt) => {
    expect(readQuota(figure)).toEqual({ percent, resetsAt });
  });

  it.each([
    [0, "#4a9eff", "0%"],
    [80, "#4a9eff", "80%"],
    [80.5, "var(--red)", "80.5%"],
    [81, "var(--red)", "81%"],
    [null, "#4a9eff", "—"],
  ])("percent %j is drawn %s as %s", (percent, colour, text) => {
    expect(quotaColour(percent)).toBe(colour);
    expect(percentText(percent)).toBe(text);
  });
});

describe("usage retry", () => {
  it.each([
    [1, 2000],
    [2, 4000],
    [5, 32_000],
    [6, 60_000],
    [20, 60_000],
  ])("after %i failures waits %i ms", (failures, ms) => expect(retryDelay(failures)).toBe(ms));
});
