// The view shown while anything at start-up is pending, and while a screen module loads.
import { translate, useLanguageStore } from "../shared/i18n/i18n";

export function LoadingView() {
  // Subscribing keeps the label in step with the language without any other state.
  useLanguageStore((s) => s.lang);
  return (
    <div className="loading-view" data-screen="loading">
      <svg
        width="32"
        height="32"
        viewBox="0 0 24 24"
        fill="none"
        stroke="#ffb84d"
        strokeWidth="1.5"
        strokeLinecap="round"
        strokeLinejoin="round"
        aria-hidden="true"
      >
        <circle cx="12" cy="12" r="10" />
        <polyline points="8 10 12 14 16 10" />
        <circle cx="12" cy="7" r="1" fill="#ffb84d" />
      </svg>
      <span className="loading-text">{translate("loading")}</span>
    </div>
  );
}
