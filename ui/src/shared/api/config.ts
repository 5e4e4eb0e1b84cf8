// Where the Velkari service lives. The desktop host injects its compiled-in origin into every
// page before any script runs (window.__VELKARI_CONFIG__); a page served by the Vite dev server
// falls back to the build-time value. The relay uses the same host under ws/wss.

declare global {
  interface Window {
    __VELKARI_CONFIG__?: { serviceOrigin?: string };
  }
}

const DEFAULT_ORIGIN = "https://api.velkari.pro";

export function serviceOrigin(): string {
  const injected = typeof window !== "undefined" ? window.__VELKARI_CONFIG__?.serviceOrigin : undefined;
  return (injected || import.meta.env.VITE_SERVICE_ORIGIN || DEFAULT_ORIGIN).replace(/\/+$/, "");
}

/** The relay's WebSocket address: the service's host under wss (ws for a plain-http loopback origin). */
export function relayUrl(): string {
  return serviceOrigin().replace(/^http/, "ws") + "/ws/client";
}
