import { afterEach, describe, expect, it, vi } from "vitest";
import { showDesktopNotice } from "./desktop";

type Made = { title: string; options: NotificationOptions; instance: { onclick: (() => void) | null; close: () => void } };

function fakeNotificationApi(permission: NotificationPermission, answer: NotificationPermission = permission) {
  const made: Made[] = [];
  class FakeNotification {
    static permission = permission;
    static requestPermission = vi.fn(async () => answer);
    onclick: (() => void) | null = null;
    close = vi.fn();
    constructor(title: string, options: NotificationOptions) {
      made.push({ title, options, instance: this });
    }
  }
  vi.stubGlobal("Notification", FakeNotification);
  return { made, api: FakeNotification };
}

afterEach(() => vi.unstubAllGlobals());

describe("showDesktopNotice", () => {
  const notice = { title: "Velkari", body: "Deploy now?", tag: "velkari-request" };

  it.each<[NotificationPermission, NotificationPermission, number, boolean]>([
    ["granted", "granted", 1, false],
    ["default", "granted", 1, true],
    ["default", "denied", 0, true],
    ["denied", "denied", 0, false],
  ])("with permission %s (asked: %s) shows %d notice(s)", async (permission, answer, count, asks) => {
    const { made, api } = fakeNotificationApi(permission, answer);
    showDesktopNotice(notice);
    await Promise.resolve();
    await Promise.resolve();
    expect(made.map((m) => [m.title, m.options.body, m.options.tag])).toEqual(
      Array.from({ length: count }, () => ["Velkari", "Deploy now?", "velkari-request"]),
    );
    expect(api.requestPermission).toHaveBeenCalledTimes(asks ? 1 : 0);
  });

  it("brings the window forward and closes the notice when it is clicked", () => {
    const { made } = fakeNotificationApi("granted");
    const focus = vi.spyOn(window, "focus").mockImplementation(() => {});
    showDesktopNotice(notice);
    made[0].instance.onclick?.();
    expect(focus).toHaveBeenCalled();
    expect(made[0].instance.close).toHaveBeenCalled();
  });

  it("does nothing where the web view has no notifications", () => {
    vi.stubGlobal("Notification", undefined);
    expect(() => showDesktopNotice(notice)).not.toThrow();
  });
});
