// Tells a screen-reader user at once, interrupting whatever is being read, that the agent has
// stopped to wait for them: a permission request or a question. The request itself waits in the
// bar above the composer, one Shift+Tab from the message box; without this the user would learn
// of it only by wandering there. The region is always on the page, since a live region that
// appears together with its text is not reliably announced.
import { useEffect, useRef, useState } from "react";
import { useConversationStore } from "../../conversation/conversation-store";
import type { PendingPermission } from "../../conversation/types";
import { addStrings, translateWith } from "../../shared/i18n/i18n";
import { isQuestion, permissionSummary, questionInput } from "./permission-text";

addStrings({
  "announce.permission": {
    ru: "Агент ждёт разрешения: {summary}. Кнопки ответа — над полем сообщения.",
    en: "The agent is waiting for permission: {summary}. The answer buttons are above the message box.",
  },
  "announce.question": {
    ru: "Агент задаёт вопрос: {question}. Ответ — над полем сообщения.",
    en: "The agent asks: {question}. Answer above the message box.",
  },
  "announce.requests": {
    ru: "Агент ждёт ответа на запросы: {count}. Кнопки ответа — над полем сообщения.",
    en: "The agent is waiting for answers to {count} requests. The answer buttons are above the message box.",
  },
});

/** What is said when these requests have just arrived; an empty list says nothing. */
export function announcement(arrived: readonly PendingPermission[]): string {
  if (arrived.length === 0) return "";
  if (arrived.length > 1) return translateWith("announce.requests", { count: arrived.length });
  const [request] = arrived;
  if (isQuestion(request))
    return translateWith("announce.question", { question: questionInput(request.toolInput).question.slice(0, 300) });
  return translateWith("announce.permission", { summary: permissionSummary(request) });
}

export function PermissionAnnouncer() {
  const permissions = useConversationStore((s) => s.pendingPermissions);
  const seen = useRef<Set<string> | null>(null);
  const [said, setSaid] = useState({ text: "", count: 0 });
  useEffect(() => {
    const list = Array.isArray(permissions) ? permissions : [];
    // Requests already waiting when the screen opens (a reload, a conversation reopened) are
    // seen by the user with the screen; only those that arrive later interrupt.
    if (seen.current === null) {
      seen.current = new Set(list.map((p) => p.requestId));
      return;
    }
    const known = seen.current;
    const arrived = list.filter((p) => !known.has(p.requestId));
    for (const p of arrived) known.add(p.requestId);
    // Each announcement is a new node, so that the same words for a second request are said again.
    if (arrived.length > 0) setSaid((before) => ({ text: announcement(arrived), count: before.count + 1 }));
    else if (list.length === 0) setSaid((before) => ({ text: "", count: before.count }));
  }, [permissions]);
  return (
    <div className="visually-hidden" aria-live="assertive" aria-atomic="true" data-part="permission-announcer">
      {said.text !== "" && <span key={said.count}>{said.text}</span>}
    </div>
  );
}
