// The permission bar drawn on its own for tests, with its answers recorded: requests, the short
// wait before Allow, and the callbacks made fresh for every test.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, vi, type Mock } from "vitest";
import type { PendingPermission } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { ALLOW_DELAY_MS, PermissionBarView, type PermissionBarViewProps } from "./permission-bar";

/** A command long enough to be cut in the one-line summary. */
export const longCommand = `find . -name '*.log' -newer marker -exec gzip {} \\; && echo ${"done ".repeat(30)}`;

export function request(requestId: string, toolName: string, toolInput: Record<string, unknown> = {}): PendingPermission {
  return { requestId, sessionId: "s1", toolName, toolInput, requiredPermission: null };
}

/** Lets the bar's short wait before allowing pass, as if the user had looked for a moment. */
export const settle = () => act(() => vi.advanceTimersByTime(ALLOW_DELAY_MS));

/** Draws under fake timers and lets the wait pass, for tests of what the buttons then do. */
export function drawSettled<T>(draw: () => T): T {
  const drawn = draw();
  settle();
  return drawn;
}

/** The cases read the bar's English words; the Russian ones are checked on their own. */
export function inEnglish() {
  beforeEach(() => useLanguageStore.getState().setLang("en"));
  afterEach(() => useLanguageStore.getState().setLang("ru"));
}

/** Draws the bar under fake timers with recording callbacks; call it inside a describe. */
export function barView() {
  const bar = {
    onAllow: vi.fn() as Mock<PermissionBarViewProps["onAllow"]>,
    onDeny: vi.fn() as Mock<PermissionBarViewProps["onDeny"]>,
    onAllowAll: vi.fn() as Mock<PermissionBarViewProps["onAllowAll"]>,
    view: (permissions: PendingPermission[], projectPath: string | null = null) => (
      <PermissionBarView
        permissions={permissions}
        projectPath={projectPath}
        onAllow={bar.onAllow}
        onDeny={bar.onDeny}
        onAllowAll={bar.onAllowAll}
      />
    ),
    draw: (permissions: PendingPermission[], projectPath: string | null = null) =>
      drawSettled(() => render(bar.view(permissions, projectPath))),
  };
  beforeEach(() => {
    vi.useFakeTimers();
    bar.onAllow = vi.fn();
    bar.onDeny = vi.fn();
    bar.onAllowAll = vi.fn();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
  return bar;
}
