import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { installBenchReport } from "./app/bench-report";
import { installFailureOverlay, installKeyboardFilter } from "./app/page-guards";
import { Router, startApp } from "./app/router";
import { themeController } from "./shared/preferences/theme";
import { useLanguageStore } from "./shared/i18n/i18n";

// The guards come first, so that a failure while the router starts is already visible.
installFailureOverlay(window);
installKeyboardFilter(window);
installBenchReport(window);
// The stored theme is painted before the first render, so the page never shows the other one.
themeController();
// A screen reader picks its voice by the document's language, which follows the interface's.
document.documentElement.lang = useLanguageStore.getState().lang;
useLanguageStore.subscribe((state) => (document.documentElement.lang = state.lang));

// The start-up sequence begins before the first render: its first host calls are on their way
// while React draws the loading view. That first render is done at once, in this task, so that
// the page's first frame already holds it rather than the document's own placeholder.
startApp();
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<Router />));
