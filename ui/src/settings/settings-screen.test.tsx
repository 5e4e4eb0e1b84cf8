import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import { useAppStore } from "../conversation/app-store";
import { FakeHost, uninstallHost } from "../shared/testing/fake-host";
import { useLanguageStore } from "../shared/i18n/i18n";
import { SettingsScreen } from "./settings-screen";

const usage = (percent: number) => ({
  window: { percent, resets_at: new Date(Date.now() + 90 * 60_000 + 30_000).toISOString() },
  weekly: { percent: 12, resets_at: new Date(Date.now() + 49 * 3_600_000 + 30_000).toISOString() },
});

// Taken before any test puts a stand-in in its place.
const realRefreshUsage = useAppStore.getState().refreshUsage;

beforeEach(() => {
  // Nothing here may reach a network; the status bar's own requests simply fail.
  vi.stubGlobal("fetch", () => Promise.reject(new TypeError("offline")));
  localStorage.clear();
  useLanguageStore.getState().setLang("ru");
  useAppStore.setState({
    screen: "settings",
    userToken: "tok",
    user: { email: "zoe@example.com" },
    usage: null,
    usageAt: null,
    refreshUsage: realRefreshUsage,
  });
});

afterEach(() => {
  cleanup();
  uninstallHost();
  delete window.__VELKARI_CONFIG__;
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const tab = (name: RegExp) => fireEvent.click(screen.getByRole("tab", { name }));

describe("SettingsScreen", () => {
  it("opens on General and redraws in English at once, keeping the fixed texts", () => {
    render(<SettingsScreen />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Основное");
    fireEvent.click(screen.getByRole("combobox", { name: "Язык" }));
    fireEvent.click(screen.getByRole("option", { name: "English" }));
    expect(useLanguageStore.getState().lang).toBe("en");
    expect(screen.getByRole("combobox", { name: "Language" }).textContent).toBe("English");
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["General", "Agent & Permissions", "Usage", "Account"]);
    tab(/Account/);
    expect(screen.getByText("Delete account")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/[а-яё]/i);
  });

  it("keeps both switches across a reopening of the screen", () => {
    const first = render(<SettingsScreen />);
    fireEvent.click(screen.getByRole("switch", { name: "Уведомления" }));
    tab(/Агент/);
    fireEvent.click(screen.getByRole("switch", { name: "Демон работает всегда" }));
    first.unmount();
    render(<SettingsScreen />);
    expect(screen.getByRole("switch", { name: "Уведомления" }).getAttribute("aria-checked")).toBe("false");
    tab(/Агент/);
    expect(screen.getByRole("switch", { name: "Демон работает всегда" }).getAttribute("aria-checked")).toBe("false");
    expect(localStorage.getItem("velkari_keep_daemon")).toBe("false");
    expect(localStorage.getItem("velkari_notifications")).toBe("false");
  });

  it("offers dark, light and system themes and paints and keeps the one picked", () => {
    render(<SettingsScreen />);
    fireEvent.click(screen.getByRole("combobox", { name: "Тема" }));
    expect(screen.getAllByRole("option").map((o) => [o.textContent, o.getAttribute("aria-disabled") === "true"])).toEqual([
      ["Тёмная", false],
      ["Светлая", false],
      ["Как в системе", false],
    ]);
    fireEvent.click(screen.getByRole("option", { name: "Светлая" }));
    expect(screen.getByRole("combobox", { name: "Тема" }).textContent).toBe("Светлая");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("velkari.theme")).toBe("light");
    fireEvent.click(screen.getByRole("combobox", { name: "Тема" }));
    fireEvent.click(screen.getByRole("option", { name: "Тёмная" }));
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("loads usage at once, draws both cards and colours the bar by percent", async () => {
    const refresh = vi.fn(async () => useAppStore.setState({ usage: usage(81) as never, usageAt: Date.now() }));
    useAppStore.setState({ refreshUsage: refresh });
    useLanguageStore.getState().setLang("en");
    render(<SettingsScreen />);
    await act(async () => {
      tab(/Usage/);
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(refresh).toHaveBeenCalled();
    const window = document.querySelector('[data-quota="window"]')!;
    expect(window.textContent).toContain("81%");
    expect(window.textContent).toContain("Resets in 1h 30min");
    expect((window.querySelector(".settings-quota-fill") as HTMLElement).style.background).toBe("var(--red)");
    expect(document.querySelector('[data-quota="weekly"]')!.textContent).toContain("2d 1h");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(screen.getByText("Last update: just now")).toBeTruthy();
  });

  it("dates figures that arrived before the tab opened, in the interface language, and lets the time move on", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    // The status bar fetched these two minutes ago; the tab itself has not loaded anything yet.
    useAppStore.setState({ usage: usage(40) as never, usageAt: Date.now() - 2 * 60_000 });
    render(<SettingsScreen />);
    tab(/Использование/);
    expect(document.querySelector(".settings-last-update")!.textContent).toBe("Обновлено: 2 мин назад");
    expect(document.querySelector('[data-quota="weekly"]')!.textContent).toContain("Сброс через 2 д 1 ч");
    act(() => vi.advanceTimersByTime(60_000));
    expect(document.querySelector(".settings-last-update")!.textContent).toBe("Обновлено: 3 мин назад");
  });

  it("asks before signing out from the account tab", async () => {
    const signOut = vi.fn();
    const host = new FakeHost({ clear_user_token: () => null }).install();
    useConversationStore.setState({ signOut } as never);
    render(<SettingsScreen />);
    tab(/Аккаунт/);
    fireEvent.click(screen.getByRole("button", { name: "Выйти" }));
    const dialog = screen.getByRole("alertdialog", { name: "Выйти из аккаунта?" });
    expect(host.calls).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Выйти" }));
    // The screen change is the sequence's last step: once it is there nothing of it is left to run.
    await waitFor(() => expect(useAppStore.getState().screen).toBe("login"));
    expect(host.calls.map((c) => c.name)).toEqual(["clear_user_token"]);
  });

  it("retries a failed usage load after 2 s, then 4 s, not at once", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const refresh = vi.fn(async () => {});
    useAppStore.setState({ refreshUsage: refresh });
    render(<SettingsScreen />);
    // The status bar at the foot loads usage on its own schedule; only the tab's loads count here.
    await act(() => vi.advanceTimersByTimeAsync(0));
    const before = refresh.mock.calls.length;
    await act(async () => {
      tab(/Использование/);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(refresh.mock.calls.length - before).toBe(1);
    expect(screen.getByText("Загрузка...")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(refresh.mock.calls.length - before).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(refresh.mock.calls.length - before).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(3999));
    expect(refresh.mock.calls.length - before).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(refresh.mock.calls.length - before).toBe(3);
  });

  it("says the service cannot be reached instead of Loading or a fresh update when usage cannot arrive", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Load failed")));
    window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
    useAppStore.setState({ refreshUsage: realRefreshUsage });
    useLanguageStore.getState().setLang("en");
    render(<SettingsScreen />);
    act(() => tab(/Usage/));
    // The failed request settles after some turns of the event loop; how many depends on the
    // machine's load, so the test waits for the text rather than for a fixed time.
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("The service cannot be reached, still trying..."));
    expect(screen.queryByText("Loading...")).toBeNull();

    // With figures already shown, a refresh that fails keeps them and says why, not "just now".
    act(() => useAppStore.setState({ usage: usage(40) as never }));
    act(() => fireEvent.click(screen.getByRole("button", { name: "Refresh" })));
    await waitFor(() =>
      expect(screen.getByRole("status").textContent).toBe(
        "The service cannot be reached (http://127.0.0.1:9). Check your network connection and try again.",
      ),
    );
    expect(document.querySelector('[data-quota="window"]')!.textContent).toContain("40%");
    expect(document.body.textContent).not.toMatch(/Load failed|just now/);
  });

  it.each([
    [{ email: "zoe@example.com" }, "Z", "zoe@example.com"],
    [{}, "U", ""],
  ])("shows the identity of %j", (user, initial, address) => {
    useAppStore.setState({ user: user as never });
    render(<SettingsScreen />);
    tab(/Аккаунт/);
    expect(document.querySelector(".settings-avatar")!.textContent).toBe(initial);
    expect(document.querySelector(".settings-email")!.textContent).toBe(address);
  });

  it("goes back to the chat", () => {
    render(<SettingsScreen />);
    fireEvent.click(screen.getByRole("button", { name: /Назад/ }));
    expect(useAppStore.getState().screen).toBe("chat");
  });
});
