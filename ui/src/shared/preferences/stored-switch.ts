// A switch the user sets in settings, kept in the web view's storage so that the choice survives
// a restart. It is on unless the user turned it off; storage that refuses access counts as never
// written, and a choice that cannot be kept lasts only until the switch is drawn again.
export type SwitchStorage = { getItem(key: string): string | null; setItem(key: string, value: string): void };

export function defaultSwitchStorage(): SwitchStorage | null {
  try {
    return (globalThis as { localStorage?: SwitchStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

export function readSwitch(key: string, storage: SwitchStorage | null = defaultSwitchStorage()): boolean {
  try {
    return storage?.getItem(key) !== "false";
  } catch {
    return true;
  }
}

export function writeSwitch(key: string, on: boolean, storage: SwitchStorage | null = defaultSwitchStorage()): void {
  try {
    storage?.setItem(key, on ? "true" : "false");
  } catch {
    // Nothing else depends on the choice being kept.
  }
}
