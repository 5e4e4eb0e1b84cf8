// The confirmation before automatic approval is switched on.
import { useEffect } from "react";
import { Button } from "../../shell/controls";
import { lastPathComponent } from "../../conversation/context-estimate";

export type YoloDialogProps = { projectPath: string | null; onCancel: () => void; onEnable: () => void };

export function YoloDialog({ projectPath, onCancel, onEnable }: YoloDialogProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCancel();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);
  const place = projectPath ? lastPathComponent(projectPath) : "home";
  return (
    <div className="yolo-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onCancel()}>
      <div className="yolo-dialog" role="dialog" aria-modal="true" aria-labelledby="yolo-title">
        <h2 id="yolo-title" className="yolo-title">
          Enable YOLO mode?
        </h2>
        <p className="yolo-text">
          Agent will execute all non-destructive actions without asking — file reads, writes, shell commands, installs. Only
          destructive operations (rm, delete, drop) will still require confirmation.
        </p>
        <p className="yolo-scope">
          ⚡ Applies to current session in: <span className="yolo-place">{place}</span>
        </p>
        <div className="yolo-actions">
          <Button variant="secondary" onClick={onCancel} autoFocus>
            Cancel
          </Button>
          <Button onClick={onEnable}>Enable YOLO</Button>
        </div>
      </div>
    </div>
  );
}
