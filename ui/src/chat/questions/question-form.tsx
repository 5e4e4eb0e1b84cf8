// A question put to the user, with the options offered and a field for an answer of their own.
// The agent asks through the permission bar and the cloud model inside its answer; both draw
// this one form and only say where it sits and what happens with the answer.
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { addStrings, translate } from "../../shared/i18n/i18n";
import "./question-form.css";

addStrings({
  "questions.send": { ru: "Отправить", en: "Send" },
});

export type QuestionFormProps = {
  question: string;
  options: readonly string[];
  /** The answer field's hint, from the string table. */
  placeholder: string;
  onAnswer: (answer: string) => void;
  /** Set while an answer cannot be taken: the buttons are disabled and say why. */
  waitReason?: string;
  /** Drawn before the question. */
  icon?: ReactNode;
  /** Drawn after the answer field. */
  actions?: ReactNode;
};

export function QuestionForm({ question, options, placeholder, onAnswer, waitReason, icon, actions }: QuestionFormProps) {
  const [custom, setCustom] = useState("");
  const waiting = waitReason !== undefined;
  const own = custom.trim();
  const answer = (text: string) => {
    if (!waiting) onAnswer(text);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing && own !== "") {
      event.preventDefault();
      answer(own);
    }
  };
  return (
    <>
      <div className="question-line">
        {icon}
        <span className="question-text">{question}</span>
      </div>
      {options.length > 0 && (
        <div className="question-options">
          {options.map((option, i) => (
            <button
              type="button"
              key={i}
              className="question-option"
              disabled={waiting}
              title={waitReason}
              onClick={() => answer(option)}
            >
              {option}
            </button>
          ))}
        </div>
      )}
      <div className="question-custom">
        <input
          className="question-input"
          value={custom}
          placeholder={placeholder}
          onChange={(event) => setCustom(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {own !== "" && (
          <button type="button" className="question-send" disabled={waiting} title={waitReason} onClick={() => answer(own)}>
            {translate("questions.send")}
          </button>
        )}
        {actions}
      </div>
    </>
  );
}
