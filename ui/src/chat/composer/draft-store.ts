// Half-typed messages, kept per conversation in the web view's storage so that neither a switch
// to another conversation nor a crash of the app loses them. Everything lives under one key as a
// map from conversation to draft; the map holds a bounded number of drafts and each draft a
// bounded amount of text, so that storage cannot fill up with old drafts. Storage that refuses
// access or holds something damaged counts as empty: a lost draft is a pity, a composer that
// fails to open is worse.
export type DraftStorage = {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
};

export type Draft = { text: string; files: string[] };

export const DRAFTS_KEY = "velkari.drafts";
export const MAX_DRAFTS = 50;
export const MAX_DRAFT_CHARS = 100_000;
export const MAX_DRAFT_FILES = 20;
export const MAX_FILE_NAME_CHARS = 255;

type StoredDraft = Draft & { at: number };

export function defaultDraftStorage(): DraftStorage | null {
  try {
    return (globalThis as { localStorage?: DraftStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

function validDraft(value: unknown): StoredDraft | null {
  if (typeof value !== "object" || value === null) return null;
  const { text, files, at } = value as Record<string, unknown>;
  if (typeof text !== "string" || typeof at !== "number" || !Number.isFinite(at)) return null;
  const names = Array.isArray(files) ? files.filter((name): name is string => typeof name === "string") : [];
  return {
    text: text.slice(0, MAX_DRAFT_CHARS),
    files: names.slice(0, MAX_DRAFT_FILES).map((name) => name.slice(0, MAX_FILE_NAME_CHARS)),
    at,
  };
}

function readAll(storage: DraftStorage | null): Map<string, StoredDraft> {
  const drafts = new Map<string, StoredDraft>();
  let raw: string | null;
  try {
    raw = storage?.getItem(DRAFTS_KEY) ?? null;
  } catch {
    return drafts;
  }
  if (raw === null) return drafts;
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return drafts;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return drafts;
  for (const [id, value] of Object.entries(parsed as Record<string, unknown>)) {
    const draft = validDraft(value);
    if (draft !== null && (draft.text !== "" || draft.files.length > 0)) drafts.set(id, draft);
  }
  return drafts;
}

function writeAll(storage: DraftStorage | null, drafts: Map<string, StoredDraft>): void {
  if (!storage) return;
  try {
    if (drafts.size === 0) storage.removeItem(DRAFTS_KEY);
    else storage.setItem(DRAFTS_KEY, JSON.stringify(Object.fromEntries(drafts)));
  } catch {
    // A full or refusing storage keeps what it had; the text is still in the composer.
  }
}

/** The draft kept for a conversation, or null when there is none. */
export function loadDraft(id: string, storage: DraftStorage | null = defaultDraftStorage()): Draft | null {
  const draft = readAll(storage).get(id);
  return draft ? { text: draft.text, files: draft.files } : null;
}

/**
 * Keeps the draft of a conversation, or forgets it when it is empty. When the map is full, the
 * drafts touched longest ago make room.
 */
export function saveDraft(
  id: string,
  draft: Draft,
  storage: DraftStorage | null = defaultDraftStorage(),
  now: number = Date.now(),
): void {
  const drafts = readAll(storage);
  drafts.delete(id);
  const kept = validDraft({ ...draft, at: now });
  if (kept !== null && (kept.text.trim() !== "" || kept.files.length > 0)) {
    drafts.set(id, kept);
    if (drafts.size > MAX_DRAFTS) {
      const oldest = [...drafts.entries()].sort((a, b) => a[1].at - b[1].at).slice(0, drafts.size - MAX_DRAFTS);
      for (const [old] of oldest) drafts.delete(old);
    }
  }
  writeAll(storage, drafts);
}

export function clearDraft(id: string, storage: DraftStorage | null = defaultDraftStorage()): void {
  saveDraft(id, { text: "", files: [] }, storage);
}

export type Timers = {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
};

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Writes drafts a moment after the user stops typing rather than on every key, and at once when
 * the draft empties (a sent message must not come back after a crash) or when `flush` is called
 * (the conversation changes, the page goes away).
 */
export function draftSaver(
  delayMs: number,
  write: (id: string, draft: Draft) => void = (id, draft) => saveDraft(id, draft),
  timers: Timers = realTimers,
) {
  let pending: { id: string; draft: Draft } | null = null;
  let handle: unknown = null;
  const flush = () => {
    if (handle !== null) timers.clear(handle);
    handle = null;
    const due = pending;
    pending = null;
    if (due) write(due.id, due.draft);
  };
  return {
    update(id: string, draft: Draft) {
      if (pending && pending.id !== id) flush();
      pending = { id, draft };
      if (draft.text === "" && draft.files.length === 0) {
        flush();
        return;
      }
      if (handle !== null) timers.clear(handle);
      handle = timers.set(flush, delayMs);
    },
    flush,
  };
}
