// Turns AppStore's screen into a component. The chat and settings screens, with everything
// they pull in, are separate modules fetched the first time they are shown, so that the first
// screen is drawn without waiting for them.
import { lazy, Suspense, useEffect, type ComponentType } from "react";
import { TitleBar } from "../shared/chrome/title-bar";
import { useAppStore, type Screen } from "../conversation/app-store";
import { bootstrap } from "./bootstrap";
import { LoadingView } from "./loading-view";
import { LoginScreen } from "./login-screen";
import { OfflineScreen } from "./offline-screen";
import { SetupScreen } from "./setup-screen";

// The chat module is asked for as soon as a stored sign-in is found, so that it arrives while
// the service checks the token instead of after; import() loads a module once however often.
const loadChat = () => import("../chat/chat-screen");
const ChatScreen = lazy(() => loadChat().then((m) => ({ default: m.ChatScreen })));
const SettingsScreen = lazy(() => import("../settings/settings-screen").then((m) => ({ default: m.SettingsScreen })));

const SCREEN_COMPONENTS: Record<Screen, ComponentType> = {
  loading: LoadingView,
  login: LoginScreen,
  register: LoginScreen,
  setup: SetupScreen,
  offline: OfflineScreen,
  dashboard: ChatScreen,
  chat: ChatScreen,
  settings: SettingsScreen,
};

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
  void bootstrap({ onStoredSignIn: () => void loadChat().catch(() => {}) });
}

export function Router() {
  const screen = useAppStore((s) => s.screen);

  useEffect(() => {
    startApp();
  }, []);

  const Component = Object.hasOwn(SCREEN_COMPONENTS, screen) ? SCREEN_COMPONENTS[screen] : LoadingView;
  return (
    <Suspense fallback={<LoadingView />}>
      {/* The key gives each screen change a fresh rendering, so that every screen is drawn
          anew in the current language and starts with its own state. */}
      {FRAMED.has(screen) ? (
        <div className="framed-screen">
          <TitleBar />
          <div className="framed-screen-body">
            <Component key={screen} />
          </div>
        </div>
      ) : (
        <Component key={screen} />
      )}
    </Suspense>
  );
}
