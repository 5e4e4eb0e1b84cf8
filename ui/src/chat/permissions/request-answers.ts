// What the bar's parts share about answering a request: the scopes, the callbacks, and the pause
// before a newly drawn request can be allowed.
import { useEffect, useState } from "react";
import type { PendingPermission } from "../../conversation/types";

export type PermissionScope = "once" | "session";

/**
 * How long a request must have been on screen before it can be allowed. A request that takes the
 * place of one just answered would otherwise receive the second click of a quick double click, or
 * a click aimed at the request before it.
 */
export const ALLOW_DELAY_MS = 500;

/** False until `ALLOW_DELAY_MS` after `key` was first drawn, and again after it changes. */
export function useSettled(key: string): boolean {
  const [settled, setSettled] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(key), ALLOW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [key]);
  return settled === key;
}

export type PermissionBarViewProps = {
  permissions: PendingPermission[];
  /** The session's project folder, to say when a file change lies outside it. */
  projectPath?: string | null;
  onAllow: (requestId: string, scope?: PermissionScope, reason?: string) => void;
  onDeny: (requestId: string) => void;
  /** Allows the listed requests: exactly those the user had on screen when they clicked. */
  onAllowAll: (requestIds: string[]) => void;
  /** Requests whose answer waits for the relay link to come back. */
  waiting?: readonly string[];
};
