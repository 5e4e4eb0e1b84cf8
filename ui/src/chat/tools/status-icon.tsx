// The small status marks shared by the tool, group and agent views: a green check, a red cross,
// or a spinning amber ring while the work goes on.
import { Check, LoaderCircle, X } from "lucide-react";
import { translate } from "../../shared/i18n/i18n";
import "./strings";

export type StatusMark = "running" | "success" | "error";

export function StatusIcon({ status, size = 12 }: { status: StatusMark; size?: number }) {
  if (status === "success")
    return <Check className="tool-icon tool-icon-success" size={size} aria-label={translate("tools.status.done")} />;
  if (status === "error")
    return <X className="tool-icon tool-icon-error" size={size} aria-label={translate("tools.status.failed")} />;
  return <LoaderCircle className="tool-icon tool-icon-running" size={size} aria-label={translate("tools.status.running")} />;
}
