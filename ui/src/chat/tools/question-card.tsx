// A question the cloud model asks inside its answer, with its offered options and a field for an
// answer of the user's own. The card answers once and then stays as a dimmed record. While a turn
// is still in flight the answer could not be sent, so the card waits for the turn to end instead
// of taking an answer it would lose.
import { useState, type KeyboardEvent } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { AskUserBlock } from "../../conversation/types";
import { addStrings, translate } from "../../shared/i18n/i18n";
import "./strings";
import "./tools.css";

addStrings({
  "tools.answerWait": { ru: "Ответить можно, когда ответ завершится", en: "Available once the answer is complete" },
});

export type QuestionCardProps = {
  block: AskUserBlock;
  /** Sends the answer; returning false says it was not taken, and the card stays open. */
  onAnswer?: (answer: string) => boolean | void;
};

/** The options of a question as texts; entries of another shape are left out. */
export function questionOptions(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((option): option is string => typeof option === "string" && option !== "");
}

export function QuestionCard({ block, onAnswer }: QuestionCardProps) {
  const [answered, setAnswered] = useState(false);
  const [custom, setCustom] = useState("");
  const busy = useConversationStore((s) => s.isSending);
  const question = typeof block.question === "string" ? block.question : "";

  const answer = (text: string) => {
    if (answered || busy) return;
    if (onAnswer?.(text) === false) return;
    setAnswered(true);
  };
  const sendCustom = () => {
    if (custom.trim() !== "") answer(custom.trim());
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      sendCustom();
    }
  };

  if (answered) {
    return (
      <div className="question-card question-card-answered">
        <div className="question-text">{question}</div>
      </div>
    );
  }
  return (
    <div className="question-card">
      <div className="question-text">{question}</div>
      <div className="question-options">
        {questionOptions(block.options).map((option, i) => (
          <button
            type="button"
            key={i}
            className="question-option"
            disabled={busy}
            title={busy ? translate("tools.answerWait") : undefined}
            onClick={() => answer(option)}
          >
            {option}
          </button>
        ))}
      </div>
      <div className="question-custom">
        <input
          className="question-input"
          value={custom}
          placeholder={translate("tools.ownAnswer")}
          onChange={(event) => setCustom(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {custom.trim() !== "" && (
          <button
            type="button"
            className="question-send"
            disabled={busy}
            title={busy ? translate("tools.answerWait") : undefined}
            onClick={sendCustom}
          >
            {translate("tools.send")}
          </button>
        )}
      </div>
    </div>
  );
}
