// The user's "Desktop notifications" switch. It is on unless the user turned it off, and it is
// kept in the web view's storage so that the choice survives a restart.
export const NOTIFICATIONS_KEY = "velkari_notifications";

type Storage = { getItem(key: string): string | null; setItem(key: string, value: string): void };

function defaultStorage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

export function notificationsEnabled(storage: Storage | null = defaultStorage()): boolean {
  try {
    return storage?.getItem(NOTIFICATIONS_KEY) !== "false";
  } catch {
    // Storage that refuses access counts as never written: the switch is on.
    return true;
  }
}

export function setNotificationsEnabled(on: boolean, storage: Storage | null = defaultStorage()): void {
  try {
    storage?.setItem(NOTIFICATIONS_KEY, on ? "true" : "false");
  } catch {
    // Without storage the choice lasts only until the switch is drawn again; nothing else breaks.
  }
}
