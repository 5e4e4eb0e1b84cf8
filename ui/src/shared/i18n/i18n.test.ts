import { afterEach, describe, expect, it, vi } from "vitest";
import { PLACEHOLDERS, countText, greeting, randomPlaceholder, translate, useLanguageStore } from "./i18n";

afterEach(() => {
  useLanguageStore.getState().setLang("ru");
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("translate", () => {
  it.each([
    ["ru", "loading", "Загрузка..."],
    ["en", "loading", "Loading..."],
    ["en", "settings.freeBeta", "Free beta — usage within the quotas shown under Usage."],
    ["ru", "no.such.key", "no.such.key"],
    ["en", "constructor", "constructor"],
    ["en", "__proto__", "__proto__"],
  ] as const)("in %s, %s → %s", (lang, key, text) => {
    useLanguageStore.getState().setLang(lang);
    expect(translate(key)).toBe(text);
  });

  it("yields the key when the entry has no text for the current language", () => {
    // A language the table does not carry stands for an entry without that language's text.
    useLanguageStore.setState({ lang: "de" as never });
    expect(translate("chat.newChat")).toBe("chat.newChat");
  });

  it("starts in Russian and follows setLang at the moment of the call", () => {
    expect(useLanguageStore.getState().lang).toBe("ru");
    const seen: string[] = [];
    const stop = useLanguageStore.subscribe((s) => seen.push(s.lang));
    useLanguageStore.getState().setLang("en");
    expect(seen).toEqual(["en"]);
    expect(translate("auth.signOut")).toBe("Sign out");
    stop();
  });
});

describe("countText", () => {
  const forms = { ru: ["вызов", "вызова", "вызовов"], en: ["call", "calls"] } as const;
  it.each([
    ["en", [0, 1, 2, 11, 21], ["0 calls", "1 call", "2 calls", "11 calls", "21 calls"]],
    [
      "ru",
      [0, 1, 2, 4, 5, 11, 12, 14, 21, 22, 25, 101, 111, 112],
      [
        "0 вызовов",
        "1 вызов",
        "2 вызова",
        "4 вызова",
        "5 вызовов",
        "11 вызовов",
        "12 вызовов",
        "14 вызовов",
        "21 вызов",
        "22 вызова",
        "25 вызовов",
        "101 вызов",
        "111 вызовов",
        "112 вызовов",
      ],
    ],
  ] as const)("in %s", (lang, counts, texts) => {
    useLanguageStore.getState().setLang(lang);
    expect(counts.map((n) => countText(n, forms))).toEqual(texts);
  });
});

describe("greeting", () => {
  it.each([
    ["00:00", "ru", "Доброе утро"],
    ["11:59", "ru", "Доброе утро"],
    ["12:00", "ru", "Добрый день"],
    ["17:59", "en", "Good afternoon"],
    ["18:00", "ru", "Добрый вечер"],
    ["11:59", "en", "Good morning"],
    ["23:59", "en", "Good evening"],
  ] as const)("at %s in %s says %s", (time, lang, text) => {
    const [h, m] = time.split(":").map(Number);
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 15, h, m, 30));
    useLanguageStore.getState().setLang(lang);
    expect(greeting()).toBe(text);
  });
});

describe("randomPlaceholder", () => {
  it.each([
    ["ru", 0, PLACEHOLDERS.ru[0]],
    ["ru", 0.9999999, PLACEHOLDERS.ru[11]],
    ["en", 0.5, PLACEHOLDERS.en[6]],
    ["en", 0.9999999, "Ready when you are..."],
  ] as const)("in %s with draw %s picks the right phrase", (lang, draw, phrase) => {
    useLanguageStore.getState().setLang(lang);
    vi.spyOn(Math, "random").mockReturnValue(draw);
    expect(randomPlaceholder()).toBe(phrase);
  });

  it("only ever yields English phrases in English", () => {
    useLanguageStore.getState().setLang("en");
    for (let i = 0; i < 200; i++) expect(PLACEHOLDERS.en).toContain(randomPlaceholder());
  });
});
