import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { installBenchReport } from "./shell/bench-report";
import { installFailureOverlay, installKeyboardFilter } from "./shell/page-guards";
import { Router, startApp } from "./shell/router";
import { themeController } from "./shell/theme";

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
