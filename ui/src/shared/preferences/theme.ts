import { useSyncExternalStore } from "react";
import { hasHost, setWindowBackground } from "../host/host";
import { defaultSwitchStorage, type SwitchStorage } from "./stored-switch";

// The theme the user picked in settings, kept in the web view's storage so that it survives a
// restart. "system" follows the desktop's light or dark preference, also while the app runs.
export type ThemeChoice = "dark" | "light" | "system";
export type Theme = "dark" | "light";

export const THEME_KEY = "velkari.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Each theme's page background (--bg of styles.css), which the window shows around the page. */
export const THEME_BACKGROUND: Record<Theme, string> = { dark: "#1a1a1a", light: "#faf9f7" };

/** The stored choice; anything unknown, missing or unreadable counts as the dark default. */
export function readThemeChoice(storage: SwitchStorage | null = defaultSwitchStorage()): ThemeChoice {
  try {
    const value = storage?.getItem(THEME_KEY);
    return value === "light" || value === "system" ? value : "dark";
  } catch {
    return "dark";
  }
}

/** The theme drawn for a choice. A desktop that states no preference gets the dark theme. */
export function resolveTheme(choice: ThemeChoice, prefersDark: boolean | null): Theme {
  if (choice === "system") return prefersDark === false ? "light" : "dark";
  return choice;
}

type MediaList = Pick<MediaQueryList, "matches" | "media" | "addEventListener" | "removeEventListener">;
type ThemeEnvironment = {
  root: HTMLElement;
  storage: SwitchStorage | null;
  query: MediaList | null;
  /** Told the background colour once at start and whenever the drawn theme changes. */
  reportBackground?: (color: string) => void;
};

/**
 * Keeps the root element's theme in step with the stored choice and the desktop's preference.
 * The root carries data-theme and the class of the drawn theme; every palette rule keys on them.
 */
export class ThemeController {
  private choice: ThemeChoice;
  private drawn: Theme;
  private reported: string | null = null;
  private snapshot: { choice: ThemeChoice; theme: Theme };
  private readonly listeners = new Set<() => void>();
  private readonly onQuery = () => this.apply();

  constructor(private readonly env: ThemeEnvironment) {
    this.choice = readThemeChoice(env.storage);
    this.drawn = this.resolve();
    this.snapshot = { choice: this.choice, theme: this.drawn };
    env.query?.addEventListener("change", this.onQuery);
    this.paint();
  }

  /** The same object until something changes, as the React store hook requires. */
  get current(): { choice: ThemeChoice; theme: Theme } {
    return this.snapshot;
  }

  setChoice(choice: ThemeChoice): void {
    this.choice = choice;
    try {
      this.env.storage?.setItem(THEME_KEY, choice);
    } catch {
      // A choice that cannot be kept still applies until the app closes.
    }
    this.apply();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  dispose(): void {
    this.env.query?.removeEventListener("change", this.onQuery);
  }

  private resolve(): Theme {
    // A web view without the media feature reports "not all" and matches nothing.
    const known = this.env.query && this.env.query.media !== "not all" ? this.env.query.matches : null;
    return resolveTheme(this.choice, known);
  }

  private apply(): void {
    this.drawn = this.resolve();
    if (this.snapshot.choice !== this.choice || this.snapshot.theme !== this.drawn) {
      this.snapshot = { choice: this.choice, theme: this.drawn };
    }
    this.paint();
    for (const listener of this.listeners) listener();
  }

  private paint(): void {
    const root = this.env.root;
    root.dataset.theme = this.drawn;
    root.classList.toggle("dark", this.drawn === "dark");
    root.classList.toggle("light", this.drawn === "light");
    const background = THEME_BACKGROUND[this.drawn];
    if (background !== this.reported) {
      this.reported = background;
      this.env.reportBackground?.(background);
    }
  }
}

let backgroundFailureLogged = false;

// The window's colour is a comfort, not something the page waits for: a host that refuses it (an
// older one without the facility) is told about once in the console, and the page goes on.
function reportToHost(color: string): void {
  if (!hasHost()) return;
  setWindowBackground(color).catch((reason: unknown) => {
    if (backgroundFailureLogged) return;
    backgroundFailureLogged = true;
    console.warn("The window's background colour was not applied:", reason);
  });
}

let shared: ThemeController | null = null;

/** The page's one controller, made on first use from the document and the web view's storage. */
export function themeController(): ThemeController {
  if (!shared) {
    const query = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
    shared = new ThemeController({
      root: document.documentElement,
      storage: defaultSwitchStorage(),
      query,
      reportBackground: reportToHost,
    });
  }
  return shared;
}

/** The current choice and drawn theme, redrawing the caller when either changes. */
export function useTheme(): { choice: ThemeChoice; theme: Theme } {
  const controller = themeController();
  return useSyncExternalStore(
    (listener) => controller.subscribe(listener),
    () => controller.current,
  );
}
