// The user's choices: their stored values at start and the effort level.
import { describe, expect, it } from "vitest";
import { blocks, setup, T0 } from "../store-harness";
import type { ChatMessage } from "../types";

const noticeText = (m: ChatMessage | undefined) => {
  const first = blocks(m)[0];
  return first?.type === "text" ? first.text : undefined;
};

describe("initial values from storage", () => {
  it.each([
    [{}, { selectedModel: "claude-sonnet-4-6", thinkingEnabled: true, currentEffort: null }],
    [
      { velkari_model: "", velkari_thinking: "no", velkari_effort: "" },
      { selectedModel: "claude-sonnet-4-6", thinkingEnabled: true, currentEffort: null },
    ],
    [
      { velkari_model: "m-2", velkari_thinking: "false", velkari_effort: "high" },
      { selectedModel: "m-2", thinkingEnabled: false, currentEffort: "high" },
    ],
  ])("%o gives %o", (storage, expected) => {
    expect(setup({ storage }).get()).toMatchObject(expected);
  });

  it("keeps model and thinking in storage and saves them as preferences only when a token is published", () => {
    const withToken = setup();
    withToken.get().setModel("m-3");
    withToken.get().setThinking(false);
    expect(withToken.stored.get("velkari_model")).toBe("m-3");
    expect(withToken.stored.get("velkari_thinking")).toBe("false");
    expect(withToken.service.savePreferences.mock.calls).toEqual([
      ["tok", { model: "m-3" }],
      ["tok", { thinking: false }],
    ]);

    const withoutToken = setup({ token: null });
    withoutToken.get().setModel("m-4");
    expect(withoutToken.get().selectedModel).toBe("m-4");
    expect(withoutToken.service.savePreferences).not.toHaveBeenCalled();
  });
});

describe("setEffort", () => {
  it.each([
    ["en", "med", "Effort set to **medium**"],
    ["en", "auto", "Effort set to **auto**"],
    ["ru", "max", "Усилие: **максимум**"],
    ["ru", "auto", "Усилие: **авто**"],
  ] as const)("announces in %s the level %s as %s", (language, level, text) => {
    const t = setup({ language });
    t.get().setEffort(level, { announce: true });
    expect(noticeText(t.get().messages.at(-1))).toBe(text);
  });

  it.each<[string, string | null, string | null, string, string | null]>([
    ["maps med to medium", "med", "medium", "medium", "medium"],
    ["takes a level in any case and with blanks", " HIGH ", "high", "high", "high"],
    ["keeps auto as none", "auto", null, "", null],
    ["keeps null as none", null, null, "", null],
  ])("%s", (_name, level, effort, stored, saved) => {
    const t = setup();
    expect(t.get().setEffort(level, { announce: true })).toBe(true);
    expect(t.get().currentEffort).toBe(effort);
    expect(t.stored.get("velkari_effort")).toBe(stored);
    expect(t.service.savePreferences).toHaveBeenCalledWith("tok", { effort: saved });
    const notice = t.get().messages.at(-1);
    expect(notice?.id).toBe(`system-${T0}`);
    expect(noticeText(notice)).toBe(`Effort set to **${effort ?? "auto"}**`);
  });

  it("refuses an unknown level without changing anything, and announces or saves only when asked", () => {
    const t = setup({ storage: { velkari_effort: "low" } });
    expect(t.get().setEffort("turbo", { announce: true })).toBe(false);
    expect(t.get()).toMatchObject({ currentEffort: "low", messages: [] });
    expect(t.service.savePreferences).not.toHaveBeenCalled();

    t.get().setEffort("max", { save: false });
    expect(t.get()).toMatchObject({ currentEffort: "max", messages: [] });
    expect(t.stored.get("velkari_effort")).toBe("max");
    expect(t.service.savePreferences).not.toHaveBeenCalled();
  });
});
