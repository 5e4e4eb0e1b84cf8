// The view shown while anything at start-up is pending. It has no state and no controls.
export function LoadingView() {
  return (
    <div className="loading-view">
      <svg width="32" height="32" viewBox="0 0 24 24" fill="none" stroke="#ffb84d" strokeWidth="1.5"
        strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <circle cx="12" cy="12" r="10" />
        <polyline points="8 10 12 14 16 10" />
        <circle cx="12" cy="7" r="1" fill="#ffb84d" />
      </svg>
      <span className="loading-text">Загрузка...</span>
    </div>
  );
}
