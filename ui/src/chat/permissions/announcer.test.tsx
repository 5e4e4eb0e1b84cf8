import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import type { PendingPermission } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { PermissionAnnouncer } from "./announcer";

const initial = useConversationStore.getState();
const request = (requestId: string, toolName: string, toolInput: Record<string, unknown>): PendingPermission => ({
  requestId,
  sessionId: "s1",
  toolName,
  toolInput,
  requiredPermission: null,
});
const bash = (id: string, command: string) => request(id, "bash", { command });
const region = () => document.querySelector<HTMLElement>("[data-part=permission-announcer]")!;
const waiting = (list: PendingPermission[]) => act(() => useConversationStore.setState({ pendingPermissions: list }));

afterEach(() => {
  cleanup();
  useConversationStore.setState(initial, true);
  useLanguageStore.getState().setLang("ru");
});

describe("PermissionAnnouncer", () => {
  it("interrupts for a request that arrives, never for one already on screen when it opened", () => {
    useConversationStore.setState({ pendingPermissions: [bash("old", "ls")] });
    render(<PermissionAnnouncer />);
    expect(region().getAttribute("aria-live")).toBe("assertive");
    expect(region().textContent).toBe("");
    waiting([bash("old", "ls"), bash("new", "rm -rf build\necho done")]);
    expect(region().textContent).toBe("Агент ждёт разрешения: $ rm -rf build …. Кнопки ответа — над полем сообщения.");
    // Answered, the request is no longer there to be found by reading the page.
    waiting([]);
    expect(region().textContent).toBe("");
  });

  it.each([
    [
      "a question, in English",
      "en",
      [request("q", "ask_user", { question: "Ship the release today?" })],
      "The agent asks: Ship the release today?. Answer above the message box.",
    ],
    [
      "a question without text",
      "ru",
      [request("q", "ask_user", {})],
      "Агент задаёт вопрос: Вопрос. Ответ — над полем сообщения.",
    ],
    [
      "several at once",
      "ru",
      [bash("a", "ls"), bash("b", "pwd")],
      "Агент ждёт ответа на запросы: 2. Кнопки ответа — над полем сообщения.",
    ],
  ] as const)("names %s", (_name, lang, list, said) => {
    useLanguageStore.getState().setLang(lang);
    render(<PermissionAnnouncer />);
    waiting([...list]);
    expect(region().textContent).toBe(said);
  });

  it("says the same words again for a second identical request, as a new node", () => {
    render(<PermissionAnnouncer />);
    waiting([bash("a", "make")]);
    const first = region().firstElementChild;
    waiting([]);
    waiting([bash("b", "make")]);
    expect(region().textContent).toContain("$ make");
    expect(region().firstElementChild).not.toBe(first);
  });
});
