// The user's "Desktop notifications" switch, kept in the web view's storage and on by default.
import { defaultSwitchStorage, readSwitch, writeSwitch, type SwitchStorage } from "./stored-switch";

export const NOTIFICATIONS_KEY = "velkari_notifications";

export function notificationsEnabled(storage: SwitchStorage | null = defaultSwitchStorage()): boolean {
  return readSwitch(NOTIFICATIONS_KEY, storage);
}

export function setNotificationsEnabled(on: boolean, storage: SwitchStorage | null = defaultSwitchStorage()): void {
  writeSwitch(NOTIFICATIONS_KEY, on, storage);
}
