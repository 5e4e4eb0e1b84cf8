import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useLanguageStore } from "../../shared/i18n/i18n";
import type { ChatMessage, PendingPermission } from "../../conversation/types";
import { AttentionNotifier, decideAttention, type AttentionSnapshot, type DesktopNotice } from "./attention";
import { notificationsEnabled, setNotificationsEnabled } from "../../shared/preferences/notifications";

const request = (requestId: string, toolName: string, toolInput: Record<string, unknown>): PendingPermission => ({
  requestId,
  sessionId: "s1",
  toolName,
  toolInput,
  requiredPermission: null,
});

const answer = (id: string, text: string): ChatMessage => ({
  id,
  role: "assistant",
  blocks: [
    { type: "thinking", thinking: "hmm", startedAt: 1 },
    { type: "text", text },
  ],
  createdAt: new Date(0),
});

const idle: AttentionSnapshot = { pendingPermissions: [], isSending: false, mode: "code", messages: [] };
const sending: AttentionSnapshot = { ...idle, isSending: true };
const away = { focused: false, enabled: true };

beforeEach(() => useLanguageStore.getState().setLang("en"));
afterEach(() => useLanguageStore.getState().setLang("ru"));

describe("decideAttention", () => {
  const bashRequest = request("r1", "bash", { description: "Install deps", command: "npm ci --token=SECRET" });
  const question = request("q1", "ask_user", { question: "Deploy to which stage?" });

  it.each<[string, AttentionSnapshot, AttentionSnapshot, { focused: boolean; enabled: boolean }, string[]]>([
    [
      "a permission request while away",
      sending,
      { ...sending, pendingPermissions: [bashRequest] },
      away,
      ["The agent asks to run: Install deps"],
    ],
    ["a question while away", sending, { ...sending, pendingPermissions: [question] }, away, ["Deploy to which stage?"]],
    [
      "a request while the window is focused",
      sending,
      { ...sending, pendingPermissions: [bashRequest] },
      { focused: true, enabled: true },
      [],
    ],
    [
      "a request with the switch off",
      sending,
      { ...sending, pendingPermissions: [bashRequest] },
      { focused: false, enabled: false },
      [],
    ],
    [
      "a request that was already waiting",
      { ...sending, pendingPermissions: [bashRequest] },
      { ...sending, pendingPermissions: [bashRequest, question] },
      away,
      ["Deploy to which stage?"],
    ],
    ["a request answered", { ...sending, pendingPermissions: [bashRequest] }, sending, away, []],
    [
      "two requests at once: one notice for the newest",
      sending,
      { ...sending, pendingPermissions: [bashRequest, question] },
      away,
      ["Deploy to which stage?"],
    ],
    [
      "a Code-mode turn ending with an answer",
      sending,
      { ...idle, messages: [answer("m1", "## Done: **3 files** changed\nmore")] },
      away,
      ["Done: 3 files changed"],
    ],
    ["a Code-mode turn ending without text", sending, idle, away, ["The agent has finished."]],
    [
      "a Chat-mode turn ending",
      { ...sending, mode: "chat" },
      { ...idle, mode: "chat", messages: [answer("m1", "Hi")] },
      away,
      [],
    ],
    ["a turn ending while focused", sending, idle, { focused: true, enabled: true }, []],
  ])("%s", (_, prev, next, context, bodies) => {
    const { notices } = decideAttention(prev, next, context, { turnAnnounced: false });
    expect(notices.map((n) => n.body)).toEqual(bodies);
    for (const notice of notices) expect(notice.title).toBe("Velkari");
  });

  it("never puts the command itself, which may hold a secret, into a notice", () => {
    const bare = request("r2", "bash", { command: "curl -H 'Authorization: Bearer sk-123' x" });
    const write = request("r3", "write_file", { file_path: "/home/u/.env", content: "API_KEY=sk-456" });
    for (const r of [bare, write]) {
      const { notices } = decideAttention(sending, { ...sending, pendingPermissions: [r] }, away, { turnAnnounced: false });
      expect(notices[0].body).not.toMatch(/sk-\d/);
    }
  });

  it("takes the newest answer of the turn that has text, skipping a sub-agent report after it", () => {
    const report: ChatMessage = { id: "agent-complete-a1", role: "assistant", blocks: [], createdAt: new Date(0) };
    const prev = { ...sending, messages: [answer("old", "Earlier answer")] };
    const next = { ...idle, messages: [answer("old", "Earlier answer"), answer("new", "\n\nFixed the build"), report] };
    expect(decideAttention(prev, next, away, { turnAnnounced: false }).notices.map((n) => n.body)).toEqual(["Fixed the build"]);
  });

  it("speaks the interface's language", () => {
    useLanguageStore.getState().setLang("ru");
    const bare = request("r2", "bash", { command: "make" });
    const requested = decideAttention(sending, { ...sending, pendingPermissions: [bare] }, away, { turnAnnounced: false });
    const finished = decideAttention(sending, idle, away, { turnAnnounced: false });
    expect([...requested.notices, ...finished.notices].map((n) => n.body)).toEqual([
      "Агент просит выполнить команду.",
      "Агент закончил работу.",
    ]);
  });

  it("cuts a long first line", () => {
    const { notices } = decideAttention(sending, { ...idle, messages: [answer("m", "x".repeat(500))] }, away, {
      turnAnnounced: false,
    });
    expect(notices[0].body.length).toBeLessThanOrEqual(160);
  });
});

class Harness {
  state: AttentionSnapshot = idle;
  focused = false;
  enabled = true;
  shown: DesktopNotice[] = [];
  attention: boolean[] = [];
  private listeners: ((n: AttentionSnapshot, p: AttentionSnapshot) => void)[] = [];
  private focusListeners: (() => void)[] = [];
  readonly notifier = new AttentionNotifier({
    getState: () => this.state,
    subscribe: (l) => (this.listeners.push(l), () => (this.listeners = this.listeners.filter((x) => x !== l))),
    isFocused: () => this.focused,
    onFocusChange: (l) => (this.focusListeners.push(l), () => (this.focusListeners = this.focusListeners.filter((x) => x !== l))),
    enabled: () => this.enabled,
    show: (n) => this.shown.push(n),
    requestAttention: (on) => this.attention.push(on),
  });

  set(next: Partial<AttentionSnapshot>) {
    const prev = this.state;
    this.state = { ...prev, ...next };
    for (const l of this.listeners) l(this.state, prev);
  }

  focus(on: boolean) {
    this.focused = on;
    for (const l of this.focusListeners) l();
  }
}

describe("AttentionNotifier", () => {
  it("announces a turn's end at most once, however the state flickers afterwards", () => {
    const h = new Harness();
    h.notifier.start();
    h.set({ isSending: true });
    h.set({ isSending: false, messages: [answer("m1", "First")] });
    // A late state change that looks like another end of the same turn (a second isSending
    // drop without a new start) must not announce again.
    h.set({ isSending: false, messages: [answer("m1", "First"), answer("m2", "Second")] });
    expect(h.shown.map((n) => n.body)).toEqual(["First"]);
    h.set({ isSending: true });
    h.set({ isSending: false, messages: [answer("m3", "Next turn")] });
    expect(h.shown.map((n) => n.body)).toEqual(["First", "Next turn"]);
  });

  it("marks the window while a request waits unfocused, and clears the mark on focus or answer", () => {
    const h = new Harness();
    h.notifier.start();
    h.set({ isSending: true, pendingPermissions: [request("r1", "bash", { command: "ls" })] });
    expect(h.attention).toEqual([true]);
    h.focus(true);
    expect(h.attention).toEqual([true, false]);
    h.focus(false);
    expect(h.attention).toEqual([true, false, true]);
    h.set({ pendingPermissions: [] });
    expect(h.attention).toEqual([true, false, true, false]);
    h.set({ pendingPermissions: [request("r2", "bash", { command: "ls" })] });
    h.notifier.stop();
    expect(h.attention).toEqual([true, false, true, false, true, false]);
    h.set({ pendingPermissions: [request("r3", "bash", { command: "ls" })] });
    expect(h.shown).toHaveLength(2);
  });
});

describe("the notifications switch", () => {
  function memory(initial: Record<string, string> = {}) {
    const items = new Map(Object.entries(initial));
    return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), items };
  }

  it("is on by default, keeps an off choice under velkari_notifications, and is on when storage refuses access", () => {
    const storage = memory();
    expect(notificationsEnabled(storage)).toBe(true);
    setNotificationsEnabled(false, storage);
    expect([storage.items.get("velkari_notifications"), notificationsEnabled(storage)]).toEqual(["false", false]);
    setNotificationsEnabled(true, storage);
    expect(notificationsEnabled(storage)).toBe(true);
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(notificationsEnabled(refusing)).toBe(true);
    expect(() => setNotificationsEnabled(false, refusing)).not.toThrow();
  });
});
