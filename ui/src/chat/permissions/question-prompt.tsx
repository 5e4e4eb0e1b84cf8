// A question of the agent in the bar: the question form with Skip beside the answer field.
import { CircleHelp, X } from "lucide-react";
import type { PendingPermission } from "../../conversation/types";
import { translate } from "../../shared/i18n/i18n";
import { QuestionForm } from "../questions/question-form";
import { questionInput } from "./permission-text";
import type { PermissionBarViewProps } from "./request-answers";
import "./permissions.css";

/** A question of the agent: its options, a field for an answer of the user's own, and Skip. */
export function QuestionPrompt({
  permission,
  onAllow,
  onDeny,
}: {
  permission: PendingPermission;
  onAllow: PermissionBarViewProps["onAllow"];
  onDeny: PermissionBarViewProps["onDeny"];
}) {
  const { question, options } = questionInput(permission.toolInput);
  return (
    <div className="question-prompt" data-request={permission.requestId}>
      <QuestionForm
        question={question}
        options={options}
        placeholder={translate("permissions.customResponse")}
        onAnswer={(reason) => onAllow(permission.requestId, "once", reason)}
        icon={<CircleHelp className="question-prompt-icon" size={14} aria-hidden="true" />}
        actions={
          <button type="button" className="permission-btn permission-deny" onClick={() => onDeny(permission.requestId)}>
            <X size={12} aria-hidden="true" />
            {translate("permissions.skip")}
          </button>
        }
      />
    </div>
  );
}
