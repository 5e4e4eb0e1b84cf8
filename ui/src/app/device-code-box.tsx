// The device code and the verification address while a sign-in waits, with a copy button for the
// address, so that a user whose browser did not open can finish the sign-in by hand.
import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { translate } from "../shared/i18n/i18n";
import "./login-strings";

export const COPIED_MS = 2000;

/** The service's device-code answer, or null when it lacks a code or an address to show. */
export function readDeviceCode(answer: unknown): { code: string; url: string } | null {
  const record = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
  const { code, verify_url } = record;
  return typeof code === "string" && code !== "" && typeof verify_url === "string" && verify_url !== ""
    ? { code, url: verify_url }
    : null;
}

/**
 * The device code and the verification address, selectable, with a copy button for the address.
 * The copy starts inside the click itself: WebKitGTK refuses clipboard writes that begin after
 * any wait.
 */
export function DeviceCodeBox({ code, url }: { code: string; url: string }) {
  const [copy, setCopy] = useState<"idle" | "copied" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      clearTimeout(timer.current);
    };
  }, []);
  const onCopy = () => {
    const settle = (state: "copied" | "failed") => {
      if (!alive.current) return;
      setCopy(state);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopy("idle"), COPIED_MS);
    };
    let written: Promise<void>;
    try {
      written = navigator.clipboard.writeText(url);
    } catch {
      written = Promise.reject(new Error("no clipboard"));
    }
    written.then(
      () => settle("copied"),
      () => settle("failed"),
    );
  };
  return (
    <div className="login-device">
      <div className="login-device-label">{translate("login.code")}</div>
      <div className="login-device-code selectable" data-part="device-code">
        {code}
      </div>
      <div className="login-device-label">{translate("login.address")}</div>
      <div className="login-device-address">
        <span className="login-device-url selectable" data-part="device-url" title={url}>
          {url}
        </span>
        <button
          type="button"
          className="login-device-copy"
          aria-label={copy === "copied" ? translate("login.copied") : translate("login.copy")}
          title={translate("login.copy")}
          data-state={copy}
          onClick={onCopy}
        >
          {copy === "copied" ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
        </button>
      </div>
      {copy === "failed" && (
        <p className="login-device-notice" role="status">
          {translate("login.copyFailed")}
        </p>
      )}
    </div>
  );
}
