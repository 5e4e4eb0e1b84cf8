// The Copy button of both message kinds and of code blocks: a check mark for two seconds after a
// copy, or a brief notice when the copy was refused.
import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { copyText } from "./clipboard";
import { text } from "./strings";

const CONFIRM_MS = 2000;

export type CopyButtonProps = {
  getText: () => string;
  /** The button's name; the message's own button is "Copy" in the current language. */
  label?: string;
  /** A class of the place the button sits in, beside its own. */
  className?: string;
};

export function CopyButton({ getText, label: given, className }: CopyButtonProps) {
  const label = given ?? text("messages.copy");
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    void copyText(getText()).then((ok) => {
      if (!alive.current) return;
      setState(ok ? "copied" : "failed");
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setState("idle"), CONFIRM_MS);
    });
  };

  return (
    <>
      <button
        type="button"
        className={className ? `msg-action ${className}` : "msg-action"}
        title={label}
        aria-label={label}
        data-copied={state === "copied" ? "true" : undefined}
        onClick={onClick}
      >
        {state === "copied" ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      </button>
      {state === "failed" && (
        <span className="msg-notice" role="status">
          {text("messages.copyFailed")}
        </span>
      )}
    </>
  );
}
