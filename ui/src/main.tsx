import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { installBenchReport } from "./app/bench-report";
import { installFailureOverlay, installKeyboardFilter } from "./app/page-guards";
import { Router, startApp } from "./app/router";
import { themeController } from "./shared/preferences/theme";

// The guards come first, so that a failure while the router starts is already visible.
installFailureOverlay(window);
installKeyboardFilter(window);
installBenchReport(window);
// The stored theme is painted before the first render, so the page never shows the other one.
themeController();

// The start-up sequence begins before the first render: its first host calls are on their way
// while React draws the loading view.
startApp();
createRoot(document.getElementById("root")!).render(<Router />);
