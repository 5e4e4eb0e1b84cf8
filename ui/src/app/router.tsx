// Turns AppStore's screen into a component. The chat and settings screens, with everything
// they pull in, are separate modules fetched the first time they are shown, so that the first
// screen is drawn without waiting for them.
import { lazy, Suspense, useEffect, useReducer, useState, type ComponentType } from "react";
import { TitleBar } from "../shared/chrome/title-bar";
import { useAppStore, type Screen } from "../conversation/app-store";
import { bootstrap } from "./bootstrap";
import { LoadingView } from "./loading-view";
import { LoginScreen } from "./login-screen";
import { OfflineScreen } from "./offline-screen";
import { SetupScreen } from "./setup-screen";

/**
 * A screen in a module of its own. The router keeps drawing the screen before it until the module
 * has arrived and then draws it at once. It never lets the screen suspend: React holds back the
 * content of a Suspense boundary for 300 ms after its fallback appeared, so a chat whose module
 * came 20 ms later still showed 300 ms late. Only a module that failed to load goes through
 * Suspense, whose lazy component tries again and lets the failure surface as it does anywhere.
 */
type ModuleScreen = {
  /** Starts the load (once; import() fetches a module once however often it is asked). */
  load(): Promise<unknown>;
  /** The component once its module has arrived. */
  ready(): ComponentType | null;
  failed(): boolean;
  Lazy: ComponentType;
};

function moduleScreen(importComponent: () => Promise<ComponentType>): ModuleScreen {
  let component: ComponentType | null = null;
  let failure = false;
  let loading: Promise<unknown> | null = null;
  return {
    load: () =>
      (loading ??= importComponent().then(
        (loaded) => {
          component = loaded;
        },
        () => {
          failure = true;
        },
      )),
    ready: () => component,
    failed: () => failure,
    Lazy: lazy(() => importComponent().then((loaded) => ({ default: loaded }))),
  };
}

// The chat module is asked for as soon as a stored sign-in is found, so that it arrives while
// the service checks the token instead of after.
const CHAT = moduleScreen(() => import("../chat/chat-screen").then((m) => m.ChatScreen));
const SETTINGS = moduleScreen(() => import("../settings/settings-screen").then((m) => m.SettingsScreen));

const SCREEN_COMPONENTS: Record<Screen, ComponentType | ModuleScreen> = {
  loading: LoadingView,
  login: LoginScreen,
  register: LoginScreen,
  setup: SetupScreen,
  offline: OfflineScreen,
  dashboard: CHAT,
  chat: CHAT,
  settings: SETTINGS,
};

const isModuleScreen = (entry: ComponentType | ModuleScreen): entry is ModuleScreen => typeof entry === "object";

/** The component that draws `screen` now, or null while its module is still on its way. */
function drawable(screen: Screen): ComponentType | null {
  const entry = SCREEN_COMPONENTS[screen];
  if (!isModuleScreen(entry)) return entry;
  if (entry.failed()) return entry.Lazy;
  return entry.ready();
}

// The screens before the chat draw the window's title bar here, since the window has no frame of
// its own: without it the user could neither move nor close the window while signing in, pairing
// or waiting for the service. The chat and settings screens draw it themselves, between their
// own layers.
const FRAMED: ReadonlySet<Screen> = new Set<Screen>(["login", "register", "setup", "offline"]);

// The start-up sequence runs once per page, however often the router itself is mounted.
let started = false;

/** For tests that mount the router again in the same page. */
export function resetStartupForTests() {
  started = false;
}

/**
 * Starts the start-up sequence, once per page. The page calls it before React's first render, so
 * that the host and the service are already being asked while the first screen is drawn; the
 * router calls it too, for a router mounted on its own.
 */
export function startApp() {
  if (started) return;
  started = true;
  void bootstrap({ onStoredSignIn: () => void CHAT.load() });
}

export function Router() {
  const wanted = useAppStore((s) => s.screen);
  const screen: Screen = Object.hasOwn(SCREEN_COMPONENTS, wanted) ? wanted : "loading";
  const [, moduleArrived] = useReducer((n: number) => n + 1, 0);
  // The screen last drawn stays while the next one's module loads (the loading view at start).
  const [drawn, setDrawn] = useState<Screen>("loading");

  useEffect(() => {
    startApp();
  }, []);

  const entry = SCREEN_COMPONENTS[screen];
  const waiting = isModuleScreen(entry) && drawable(screen) === null;
  useEffect(() => {
    if (!waiting || !isModuleScreen(entry)) return;
    let current = true;
    void entry.load().then(() => current && moduleArrived());
    return () => {
      current = false;
    };
  }, [entry, waiting]);

  if (!waiting && drawn !== screen) setDrawn(screen);
  const shown = waiting ? drawn : screen;
  const Component = drawable(shown) ?? LoadingView;
  return (
    <Suspense fallback={<LoadingView />}>
      {/* The key gives each screen change a fresh rendering, so that every screen is drawn
          anew in the current language and starts with its own state. */}
      {FRAMED.has(shown) ? (
        <div className="framed-screen">
          <TitleBar />
          <div className="framed-screen-body">
            <Component key={shown} />
          </div>
        </div>
      ) : (
        <Component key={shown} />
      )}
    </Suspense>
  );
}
