// The marks a message carries when something went wrong on its way: an answer that stopped
// before it finished, and a question that never reached the service. Both stay visible (never
// only on hover) and offer the one action that puts things right.
import { CircleAlert, OctagonPause, RotateCcw, Send } from "lucide-react";
import type { InterruptReason } from "../../conversation/types";
import { addStrings, translate, useLanguageStore } from "../../shared/i18n/i18n";

addStrings({
  "message.interrupted.connection": { ru: "прервано: соединение потеряно", en: "interrupted: connection lost" },
  "message.interrupted.daemon": { ru: "прервано: компьютер недоступен", en: "interrupted: computer not available" },
  "message.interrupted.error": { ru: "прервано: ошибка сервиса", en: "interrupted: the service reported an error" },
  "message.interrupted.stopped": { ru: "остановлено", en: "stopped" },
  "message.retry": { ru: "Повторить", en: "Retry" },
  "message.retryHint": {
    ru: "Продолжить разговор с того места, где ответ прервался",
    en: "Continue the conversation from where the answer stopped",
  },
  "message.notSent": { ru: "не отправлено", en: "not sent" },
  "message.resend": { ru: "Отправить снова", en: "Send again" },
});

const REASONS: readonly InterruptReason[] = ["connection", "daemon", "error", "stopped"];

/** The reason as the views know it; anything else read from outside counts as an error. */
export function interruptReason(value: unknown): InterruptReason | null {
  if (value === undefined || value === null) return null;
  return REASONS.includes(value as InterruptReason) ? (value as InterruptReason) : "error";
}

export function InterruptedMark({ reason, onRetry }: { reason: InterruptReason; onRetry?: () => void }) {
  // Subscribed so that the mark follows a change of language without the message changing.
  useLanguageStore((s) => s.lang);
  const Icon = reason === "stopped" ? OctagonPause : CircleAlert;
  return (
    <div className="delivery-mark interrupt-mark" data-reason={reason} role="status">
      <Icon size={13} aria-hidden="true" />
      <span className="delivery-mark-text">{translate(`message.interrupted.${reason}`)}</span>
      {onRetry && (
        <button type="button" className="delivery-mark-action" title={translate("message.retryHint")} onClick={() => onRetry()}>
          <RotateCcw size={12} aria-hidden="true" />
          {translate("message.retry")}
        </button>
      )}
    </div>
  );
}

export function NotSentMark({ onResend }: { onResend?: () => void }) {
  useLanguageStore((s) => s.lang);
  return (
    <div className="delivery-mark not-sent-mark" role="status">
      <CircleAlert size={13} aria-hidden="true" />
      <span className="delivery-mark-text">{translate("message.notSent")}</span>
      {onResend && (
        <button type="button" className="delivery-mark-action" onClick={() => onResend()}>
          <Send size={12} aria-hidden="true" />
          {translate("message.resend")}
        </button>
      )}
    </div>
  );
}
