import { createRoot } from "react-dom/client";
import "./fonts.css";
import "./styles.css";
import { installBenchReport } from "./shell/bench-report";
import { installFailureOverlay, installKeyboardFilter } from "./shell/page-guards";
import { Router } from "./shell/router";

// The guards come first, so that a failure while the router starts is already visible.
installFailureOverlay(window);
installKeyboardFilter(window);
installBenchReport(window);

createRoot(document.getElementById("root")!).render(<Router />);
