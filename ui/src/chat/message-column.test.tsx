// The conversation's column: lazy drawing of the earlier messages and following the end.
import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { useConversationStore } from "../conversation/conversation-store";
import type { ChatMessage } from "../conversation/types";
import { useLanguageStore } from "../shared/i18n/i18n";
import { FIRST_DRAWN, STEP_DRAWN } from "./messages";
import { answer, conversation, renderScreen, user, installChatScreen } from "./chat-screen-harness";

// The sidebar loads and lists stored conversations of its own; its tests cover it.
vi.mock("./sidebar", () => ({ Sidebar: () => null }));

installChatScreen();

describe("message column", () => {
  /**
   * Idle callbacks the test runs itself, and a layout where every message of the column is 100 px
   * tall, so that a message's place shows where the column drew it.
   */
  function idleSteps() {
    const waiting = new Map<number, () => void>();
    let next = 1;
    vi.stubGlobal("requestIdleCallback", (callback: () => void) => (waiting.set(next, callback), next++));
    vi.stubGlobal("cancelIdleCallback", (handle: number) => waiting.delete(handle));
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const top = this.hasAttribute("data-role") && this.parentElement ? [...this.parentElement.children].indexOf(this) * 100 : 0;
      return new DOMRect(0, top, 100, 100);
    };
    onTestFinished(() => {
      HTMLElement.prototype.getBoundingClientRect = rect;
    });
    /** Runs the idle steps waiting now; false when none was waiting. */
    const step = () => {
      const now = [...waiting.values()];
      waiting.clear();
      act(() => now.forEach((callback) => callback()));
      return now.length > 0;
    };
    return { step, pending: () => waiting.size };
  }

  const drawnTexts = () =>
    [...document.querySelectorAll("[data-part=message-column] [data-role]")].map((m) => m.textContent ?? "");

  it("draws the newest messages at once and the earlier ones in idle steps while the reader stays at the top, until every message is drawn in order", async () => {
    const idle = idleSteps();
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: conversation(45) });
    await renderScreen();
    // A reader who stays at the very top of a 500 px column.
    const column = document.querySelector<HTMLElement>("[data-part=message-column]")!;
    Object.defineProperty(column, "clientHeight", { configurable: true, value: 500 });
    Object.defineProperty(column, "scrollTop", { configurable: true, get: () => 0, set: () => {} });
    expect(drawnTexts().length).toBe(FIRST_DRAWN);
    expect(drawnTexts().at(-1)).toContain("question 44");
    let steps = 0;
    while (idle.step()) steps++;
    expect(steps).toBe(Math.ceil((45 - FIRST_DRAWN) / STEP_DRAWN));
    const texts = drawnTexts();
    expect(texts.length).toBe(45);
    texts.forEach((text, i) => expect(text).toContain(i % 2 === 0 ? `question ${i}` : `answer ${i}`));
    // A message arriving at the end takes nothing away.
    act(() => useConversationStore.setState((s) => ({ messages: [...s.messages, answer(99)] })));
    expect(drawnTexts().length).toBe(46);
    expect(idle.pending()).toBe(0);
  });

  it("keeps the reader's place while earlier messages are drawn above it", async () => {
    const idle = idleSteps();
    const { column, scrollTo, jump } = await measuredColumn(conversation(30));
    // The reader scrolls up, to where the first drawn message begins.
    scrollTo(0);
    expect(jump()).not.toBeNull();
    idle.step();
    // The step drew messages above; the message the reader saw is 100 px down per message drawn.
    expect(column.scrollTop).toBe(STEP_DRAWN * 100);
    scrollTo(350);
    idle.step();
    expect(column.scrollTop).toBe(350 + STEP_DRAWN * 100);
    expect(jump()).not.toBeNull();
  });

  it("draws earlier messages only while less than a screen of them lies above the view, and more as the reader scrolls up", async () => {
    const idle = idleSteps();
    const { column, scrollTo } = await measuredColumn(conversation(40));
    // Opened at its end, far more than a screen below the top: nothing more is drawn.
    while (idle.step());
    expect(drawnTexts().length).toBe(FIRST_DRAWN);
    // The reader scrolls up to within a screen of the top: one step draws above and keeps the
    // place, which puts more than a screen above the view again, so the drawing waits.
    scrollTo(400);
    expect(idle.step()).toBe(true);
    expect(column.scrollTop).toBe(400 + STEP_DRAWN * 100);
    expect(idle.step()).toBe(false);
    expect(drawnTexts().length).toBe(FIRST_DRAWN + STEP_DRAWN);
    // Scrolling up again and again reaches the first message.
    while (drawnTexts().length < 40) {
      scrollTo(0);
      expect(idle.step()).toBe(true);
    }
    expect(drawnTexts()[0]).toContain("question 0");
  });

  it("stays put when the reader has scrolled up, and offers a jump to the end", async () => {
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages: conversation(6) });
    await renderScreen();
    const column = document.querySelector<HTMLElement>("[data-part=message-column]")!;
    Object.defineProperty(column, "scrollHeight", { configurable: true, value: 3000 });
    Object.defineProperty(column, "clientHeight", { configurable: true, value: 500 });
    // The reader starts at the end, as an opened conversation does, and scrolls up.
    column.scrollTop = 2500;
    fireEvent.scroll(column);
    column.scrollTop = 1000;
    fireEvent.scroll(column);
    act(() => useConversationStore.setState({ streamingAssistant: answer(50, "more text") }));
    expect(column.scrollTop).toBe(1000);
    fireEvent.click(screen.getByRole("button", { name: "Jump to latest" }));
    expect(column.scrollTop).toBe(3000);
  });

  /**
   * A column whose content height the test sets, with the page's size watcher replaced by one
   * the test triggers: what a diagram or an image that finishes drawing late does to the column.
   */
  async function measuredColumn(messages: ChatMessage[]) {
    const watchers: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly callback: () => void) {}
        observe() {
          watchers.push(this.callback);
        }
        disconnect() {}
      },
    );
    useLanguageStore.getState().setLang("en");
    useConversationStore.setState({ messages });
    await renderScreen();
    const column = document.querySelector<HTMLElement>("[data-part=message-column]")!;
    const size = { height: 3000 };
    Object.defineProperty(column, "scrollHeight", { configurable: true, get: () => size.height });
    Object.defineProperty(column, "clientHeight", { configurable: true, value: 500 });
    // As in a browser, the scroll position stops where the last screenful begins.
    let top = 0;
    Object.defineProperty(column, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value: number) => void (top = Math.max(0, Math.min(value, size.height - 500))),
    });
    column.scrollTop = 2500;
    fireEvent.scroll(column);
    /** The content grows to `height` after it was drawn, and the size watcher reports it. */
    const grow = (height: number) => {
      size.height = height;
      act(() => watchers.forEach((callback) => callback()));
    };
    const scrollTo = (top: number) => {
      column.scrollTop = top;
      fireEvent.scroll(column);
    };
    const jump = () => screen.queryByRole("button", { name: "Jump to latest" });
    return { column, size, grow, scrollTo, jump };
  }

  it("keeps following the end when content grows after it was drawn, while the reader is at the end", async () => {
    const { column, grow, jump } = await measuredColumn(conversation(6));
    grow(3260);
    expect(column.scrollTop).toBe(2760);
    grow(4140);
    expect(column.scrollTop).toBe(3640);
    expect(jump()).toBeNull();
  });

  it("leaves a reader who scrolled up where they are when content grows, and offers the jump", async () => {
    const { column, grow, scrollTo, jump } = await measuredColumn(conversation(6));
    scrollTo(1000);
    grow(3880);
    expect(column.scrollTop).toBe(1000);
    fireEvent.click(jump()!);
    expect(column.scrollTop).toBe(3380);
    // Back at the end, the column follows again.
    grow(4000);
    expect(column.scrollTop).toBe(3500);
  });

  it("stays pinned when its own scroll to the end lands short because content grew in the same frame", async () => {
    const { column, grow, size, jump } = await measuredColumn(conversation(6));
    grow(5000);
    // The scroll event of the move to the end arrives after the content grew again, to 6000.
    size.height = 6000;
    fireEvent.scroll(column);
    expect(column.scrollTop).toBe(5500);
    expect(jump()).toBeNull();
  });

  it("opens another conversation at its end even when the reader had scrolled up in the last one", async () => {
    const idle = idleSteps();
    const { column, scrollTo, jump } = await measuredColumn(conversation(45));
    idle.step();
    scrollTo(0);
    expect(jump()).not.toBeNull();
    act(() => useConversationStore.setState({ messages: [user(100), answer(101), user(102), answer(103)] }));
    expect(column.scrollTop).toBe(2500);
    expect(jump()).toBeNull();
    act(() => useConversationStore.setState({ messages: conversation(45).map((m) => ({ ...m, id: `b${m.id}` })) }));
    // The other conversation is drawn from its end again, and with the reader at its end no
    // more of it is drawn until they scroll up.
    expect(drawnTexts().length).toBe(FIRST_DRAWN);
    while (idle.step());
    expect(drawnTexts().length).toBe(FIRST_DRAWN);
    scrollTo(0);
    expect(idle.step()).toBe(true);
    expect(drawnTexts().length).toBe(FIRST_DRAWN + STEP_DRAWN);
  });
});
