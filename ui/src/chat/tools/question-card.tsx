// A question the cloud model asks inside its answer, with its offered options and a field for an
// answer of the user's own. The card answers once and then stays as a dimmed record. While a turn
// is still in flight the answer could not be sent, so the card waits for the turn to end instead
// of taking an answer it would lose.
import { useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { AskUserBlock } from "../../conversation/types";
import { addStrings, translate } from "../../shared/i18n/i18n";
import { QuestionForm } from "../questions/question-form";
import { questionOptions } from "../questions/question-options";
import "./strings";
import "./tools.css";

addStrings({
  "tools.answerWait": { ru: "Ответить можно, когда ответ завершится", en: "Available once the answer is complete" },
});

export { questionOptions } from "../questions/question-options";

export type QuestionCardProps = {
  block: AskUserBlock;
  /** Sends the answer; returning false says it was not taken, and the card stays open. */
  onAnswer?: (answer: string) => boolean | void;
};

export function QuestionCard({ block, onAnswer }: QuestionCardProps) {
  const [answered, setAnswered] = useState(false);
  const busy = useConversationStore((s) => s.isSending);
  const question = typeof block.question === "string" ? block.question : "";

  if (answered) {
    return (
      <div className="question-card question-card-answered">
        <div className="question-text">{question}</div>
      </div>
    );
  }
  return (
    <div className="question-card">
      <QuestionForm
        question={question}
        options={questionOptions(block.options)}
        placeholder={translate("tools.ownAnswer")}
        waitReason={busy ? translate("tools.answerWait") : undefined}
        onAnswer={(text) => {
          if (onAnswer?.(text) !== false) setAnswered(true);
        }}
      />
    </div>
  );
}
