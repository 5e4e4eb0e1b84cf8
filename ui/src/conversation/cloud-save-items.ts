// The saves a Chat-mode conversation waits on, and the form the queue of them is written in to the
// web view's storage. What an earlier run wrote is read back field by field, since storage can
// hold anything by then: an item that is damaged is left out rather than trusted.

/** The creation of a stored conversation; `conversation` is the local key of the conversation. */
export type CreateItem = { kind: "create"; conversation: string; owner: string | null; title: string };
export type MessageItem = {
  kind: "message";
  conversation: string;
  owner: string | null;
  clientId: string;
  role: "user" | "assistant";
  content: Record<string, unknown>;
};
/**
 * The removal of a stored conversation that another one replaces (a question edited further up).
 * It runs only after every save of `replacedBy` before it has gone through, and is given up when
 * one of them is refused, so that the old conversation is never removed before the new one holds
 * all of it.
 */
export type DeleteItem = { kind: "delete"; conversation: string; owner: string | null; replacedBy: string };
export type SaveItem = CreateItem | MessageItem | DeleteItem;

export type Persisted = { items: SaveItem[]; created: Record<string, string> };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Reads a queue written by an earlier run; anything damaged is left out rather than trusted. */
export function readPersisted(text: string | null): Persisted {
  const empty: Persisted = { items: [], created: {} };
  if (!text) return empty;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return empty;
  }
  if (!isObject(value)) return empty;
  const items: SaveItem[] = [];
  for (const item of Array.isArray(value.items) ? value.items : []) {
    if (!isObject(item) || typeof item.conversation !== "string") continue;
    const owner = typeof item.owner === "string" ? item.owner : null;
    if (item.kind === "delete" && typeof item.replacedBy === "string") {
      items.push({ kind: "delete", conversation: item.conversation, owner, replacedBy: item.replacedBy });
    } else if (item.kind === "create" && typeof item.title === "string") {
      items.push({ kind: "create", conversation: item.conversation, owner, title: item.title });
    } else if (
      item.kind === "message" &&
      typeof item.clientId === "string" &&
      (item.role === "user" || item.role === "assistant") &&
      isObject(item.content)
    ) {
      items.push({
        kind: "message",
        conversation: item.conversation,
        owner,
        clientId: item.clientId,
        role: item.role,
        content: item.content,
      });
    }
  }
  const created: Record<string, string> = {};
  if (isObject(value.created)) {
    for (const [key, id] of Object.entries(value.created)) if (typeof id === "string" && id !== "") created[key] = id;
  }
  return { items, created };
}
