// Bench builds of the host register a "velkariBench" message handler (product builds never do),
// and the start-up benchmark gives Chromium the same handler. Through it the page reports the
// wall-clock time of the first animation frame after each screen is first drawn, so that start-up
// can be measured up to the sign-in screen or the chat screen rather than to the loading view.
// Without the handler nothing is installed, so the product page does no extra work.
import { useAppStore, type Screen } from "../conversation/app-store";

type BenchHandler = { postMessage(message: string): unknown };

// Screens drawn by another screen's component carry that component's element name.
const ELEMENT_OF: Partial<Record<Screen, string>> = { register: "login", dashboard: "chat" };

/** Returns the function that stops watching (tests install it more than once per page). */
export function installBenchReport(target: Window = window): () => void {
  const handler = (target.webkit?.messageHandlers as Record<string, BenchHandler | undefined> | undefined)?.velkariBench;
  if (!handler) return () => {};
  const reported = new Set<Screen>();
  const watch = (screen: Screen) => {
    if (reported.has(screen)) return;
    reported.add(screen);
    // A lazily loaded screen appears some frames after the store names it, so each frame checks
    // for its element until it is in the document; the frame after that is the one reported.
    const element = ELEMENT_OF[screen] ?? screen;
    const poll = () => {
      // A screen left before it was drawn is not reported, and its polling ends.
      if (useAppStore.getState().screen !== screen) return reported.delete(screen);
      if (!target.document.querySelector(`[data-screen="${element}"]`)) {
        target.requestAnimationFrame(poll);
        return;
      }
      target.requestAnimationFrame(() => handler.postMessage(`${element} ${Date.now()}`));
    };
    target.requestAnimationFrame(poll);
  };
  watch(useAppStore.getState().screen);
  return useAppStore.subscribe((state) => watch(state.screen));
}
