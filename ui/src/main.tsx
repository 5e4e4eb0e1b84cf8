import { createRoot } from "react-dom/client";
import "./styles.css";
import { LoadingView } from "./shell/loading-view";

createRoot(document.getElementById("root")!).render(<LoadingView />);
