import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { readThemeChoice, THEME_BACKGROUND, ThemeController, THEME_KEY, type ThemeChoice } from "./theme";

// A media query whose answer the test flips, the way the desktop's preference changes live.
function fakeQuery(initial: boolean | null) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initial === true,
    media: initial === null ? "not all" : "(prefers-color-scheme: dark)",
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    flip(dark: boolean) {
      query.matches = dark;
      for (const listener of listeners) listener();
    },
    listeners,
  };
  return query;
}

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

function make(stored: string | null, prefersDark: boolean | null) {
  const root = document.createElement("html");
  const storage = memoryStorage(stored === null ? {} : { [THEME_KEY]: stored });
  const query = fakeQuery(prefersDark);
  const reported: string[] = [];
  const controller = new ThemeController({
    root,
    storage,
    query: query as never,
    reportBackground: (color) => reported.push(color),
  });
  return { root, storage, query, controller, reported };
}

describe("theme choice", () => {
  it.each<[string | null, boolean | null, ThemeChoice, "dark" | "light"]>([
    [null, false, "dark", "dark"],
    ["dark", false, "dark", "dark"],
    ["light", true, "light", "light"],
    ["system", true, "system", "dark"],
    ["system", false, "system", "light"],
    // A desktop that states no preference keeps the dark theme.
    ["system", null, "system", "dark"],
    // A value written by something else, or a stale one, is not a theme.
    ["Light", false, "dark", "dark"],
    ["", false, "dark", "dark"],
  ])("stored %j with dark preference %j is choice %s drawn %s", (stored, prefersDark, choice, theme) => {
    const { root, controller } = make(stored, prefersDark);
    expect(controller.current).toEqual({ choice, theme });
    expect(root.dataset.theme).toBe(theme);
    expect(root.classList.contains("dark")).toBe(theme === "dark");
    expect(root.classList.contains("light")).toBe(theme === "light");
  });

  it("follows the desktop's preference live only while the choice is system", () => {
    const { root, query, controller } = make("system", true);
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.current.theme));
    query.flip(false);
    expect(root.dataset.theme).toBe("light");
    query.flip(true);
    expect(root.dataset.theme).toBe("dark");
    controller.setChoice("light");
    query.flip(false);
    query.flip(true);
    expect(root.dataset.theme).toBe("light");
    expect(seen).toEqual(["light", "dark", "light", "light", "light"]);
    controller.dispose();
    expect(query.listeners.size).toBe(0);
  });

  it("keeps the picked choice in storage, and still applies it when storage refuses", () => {
    const { storage, controller } = make(null, true);
    controller.setChoice("system");
    expect(storage.map.get(THEME_KEY)).toBe("system");
    expect(readThemeChoice(storage)).toBe("system");

    const root = document.createElement("html");
    const refusing = {
      getItem: (): string | null => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    const locked = new ThemeController({ root, storage: refusing, query: null });
    expect(locked.current.theme).toBe("dark");
    locked.setChoice("light");
    expect(root.dataset.theme).toBe("light");
  });

  it("hands React the same snapshot until something changes", () => {
    const { controller } = make("dark", true);
    const first = controller.current;
    controller.setChoice("dark");
    expect(controller.current).toBe(first);
    controller.setChoice("light");
    expect(controller.current).not.toBe(first);
  });

  it("tells the window its background at start and at each change of the drawn theme only", () => {
    const { query, controller, reported } = make("system", true);
    expect(reported).toEqual(["#1a1a1a"]);
    query.flip(false);
    // A new choice that draws the same theme, and a desktop change the choice ignores, repaint nothing.
    controller.setChoice("light");
    query.flip(true);
    controller.setChoice("dark");
    controller.setChoice("system");
    expect(reported).toEqual(["#1a1a1a", "#faf9f7", "#1a1a1a"]);
  });

  it("reports the same background as each palette of the stylesheet", () => {
    const css = readFileSync(resolve(__dirname, "../../styles/palettes.css"), "utf8");
    const background = (selector: RegExp) => new RegExp(`${selector.source}\\s*\\{[^}]*?--bg:\\s*(#[0-9a-f]{6});`).exec(css)?.[1];
    expect(background(/:root/)).toBe(THEME_BACKGROUND.dark);
    expect(background(/:root\[data-theme="light"\]/)).toBe(THEME_BACKGROUND.light);
  });
});
