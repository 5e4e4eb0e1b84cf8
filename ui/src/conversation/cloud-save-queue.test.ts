import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../shared/api/api";
import type { SaveItem } from "./cloud-save-items";
import { SAVE_BACKOFF_MS, SAVE_QUEUE_KEY, SaveQueue } from "./cloud-save-queue";
import { ManualClock } from "./test-support";

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

const create = (conversation = "c1", owner: string | null = "ann@x"): SaveItem => ({
  kind: "create",
  conversation,
  owner,
  title: "T",
});
const message = (n: number, conversation = "c1", owner: string | null = "ann@x"): SaveItem => ({
  kind: "message",
  conversation,
  owner,
  clientId: `${conversation}/m${n}`,
  role: n % 2 === 0 ? "assistant" : "user",
  content: { text: `m${n}` },
});

function setup(options: { values?: Map<string, string>; owner?: string | null } = {}) {
  const values = options.values ?? new Map<string, string>();
  const storage = { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v) };
  const clock = new ManualClock(0);
  const log: string[] = [];
  const failures: unknown[] = [];
  const transport = {
    createSession: vi.fn(async (_token: string, record: Record<string, unknown>) => {
      log.push(`create ${String(record.client_id)}`);
      if (failures.length > 0) throw failures.shift();
      return { session: { id: `db-${String(record.client_id)}` } };
    }),
    saveMessage: vi.fn(async (_token: string, sessionId: string, _role: string, content: unknown, clientId?: string) => {
      log.push(`save ${sessionId} ${(content as { text: string }).text} ${clientId}`);
      if (failures.length > 0) throw failures.shift();
    }),
    deleteSession: vi.fn(async (_token: string, sessionId: string) => {
      log.push(`delete ${sessionId}`);
      if (failures.length > 0) throw failures.shift();
    }),
  };
  const created: [string, string][] = [];
  const queue = new SaveQueue({
    storage,
    transport,
    clock,
    owner: () => (options.owner === undefined ? "ann@x" : options.owner),
    onChange: () => {},
    onCreated: (conversation, id) => created.push([conversation, id]),
  });
  return { queue, values, clock, log, failures, transport, created };
}

describe("the save queue", () => {
  it("saves in order, one at a time, creating the stored conversation first", async () => {
    const t = setup();
    t.queue.useToken("tok");
    t.queue.add([create(), message(1), message(2)]);
    t.queue.add([message(3)]);
    await settle();
    expect(t.log).toEqual(["create c1", "save db-c1 m1 c1/m1", "save db-c1 m2 c1/m2", "save db-c1 m3 c1/m3"]);
    expect(t.created).toEqual([["c1", "db-c1"]]);
    expect(t.queue.waitingFor("c1")).toBe(0);
    expect(t.values.get(SAVE_QUEUE_KEY)).toBe("");
  });

  it("waits longer after each passing failure, up to its longest pause, and starts over after a success", async () => {
    const t = setup();
    t.failures.push(...Array.from({ length: SAVE_BACKOFF_MS.length + 1 }, () => new TypeError("Failed to fetch")));
    t.queue.useToken("tok");
    t.queue.add([create()]);
    const pauses: number[] = [];
    for (let i = 0; i <= SAVE_BACKOFF_MS.length; i += 1) {
      await settle();
      pauses.push(...t.clock.pending().filter((p) => p > 0));
      t.clock.advance(Math.max(...t.clock.pending()));
    }
    await settle();
    expect(pauses).toEqual([...SAVE_BACKOFF_MS, SAVE_BACKOFF_MS.at(-1)]);
    expect(t.log.filter((l) => l.startsWith("create"))).toHaveLength(SAVE_BACKOFF_MS.length + 2);
    expect(t.created).toEqual([["c1", "db-c1"]]);

    t.failures.push(new TypeError("Failed to fetch"));
    t.queue.add([message(1)]);
    await settle();
    expect(t.clock.pending().filter((p) => p > 0)).toEqual([SAVE_BACKOFF_MS[0]]);
  });

  it("tries at once, without sitting out its pause, when told the service answers again", async () => {
    const t = setup();
    t.failures.push(new TypeError("Failed to fetch"));
    t.queue.useToken("tok");
    t.queue.add([create(), message(1)]);
    await settle();
    expect(t.log).toEqual(["create c1"]);
    t.queue.retryNow();
    await settle();
    expect(t.log).toEqual(["create c1", "create c1", "save db-c1 m1 c1/m1"]);
    // The pause armed before the retry does not run the queue a second time.
    t.clock.advance(SAVE_BACKOFF_MS[0]);
    await settle();
    expect(t.log).toHaveLength(3);
  });

  it.each<[string, unknown, SaveItem, string[]]>([
    ["a network failure is tried again", new TypeError("Failed to fetch"), message(1), ["m1", "m1", "m2"]],
    ["a service failure is tried again", new ApiError("HTTP 500", 500), message(1), ["m1", "m1", "m2"]],
    ["a usage limit is tried again", new ApiError("quota", 429), message(1), ["m1", "m1", "m2"]],
    ["a refused token waits for the next one", new ApiError("Unauthorized", 401), message(1), ["m1", "m1", "m2"]],
    ["a malformed message is given up alone", new ApiError("Bad", 400), message(1), ["m1", "m2"]],
    ["a deleted conversation takes its saves with it", new ApiError("Session not found", 404), message(1), ["m1"]],
  ])("%s", async (_name, failure, first, attempts) => {
    const t = setup();
    t.queue.useToken("tok");
    t.queue.adopt("c1", "db-c1");
    t.failures.push(failure);
    t.queue.add([first, message(2)]);
    await settle();
    t.clock.advance(SAVE_BACKOFF_MS[0]);
    await settle();
    expect(t.log.map((l) => l.split(" ")[2])).toEqual(attempts);
  });

  it("removes a replaced conversation only after its replacement is saved, also after a restart", async () => {
    const values = new Map<string, string>();
    const first = setup({ values });
    first.queue.adopt("old", "db-old");
    // The window closes before anything went out: no token was handed in.
    first.queue.add([
      create("new"),
      message(1, "new"),
      { kind: "delete", conversation: "old", owner: "ann@x", replacedBy: "new" },
    ]);
    const second = setup({ values });
    second.failures.push(new TypeError("Failed to fetch"));
    second.queue.useToken("tok");
    await settle();
    second.clock.advance(Math.max(...second.clock.pending()));
    await settle();
    expect(second.log).toEqual(["create new", "create new", "save db-new m1 new/m1", "delete db-old"]);
    expect(second.values.get(SAVE_QUEUE_KEY)).toBe("");
  });

  it("keeps the replaced conversation when a save of its replacement is refused for good", async () => {
    const t = setup();
    t.queue.adopt("old", "db-old");
    // The creation goes through; the first message of the replacement is refused.
    t.transport.createSession.mockImplementationOnce(async () => ({ session: { id: "db-new" } }));
    t.failures.push(new ApiError("bad content", 400));
    t.queue.useToken("tok");
    t.queue.add([
      create("new"),
      message(1, "new"),
      message(2, "new"),
      { kind: "delete", conversation: "old", owner: "ann@x", replacedBy: "new" },
    ]);
    await settle();
    expect(t.log).toEqual(["save db-new m1 new/m1", "save db-new m2 new/m2"]);
    expect(t.transport.deleteSession).not.toHaveBeenCalled();
    expect(t.queue.waiting).toEqual([]);
  });

  it("drops the saves of a conversation whose creation the service refuses for good", async () => {
    const t = setup();
    t.queue.useToken("tok");
    t.failures.push(new ApiError("Field mode must be a text", 400));
    t.queue.add([create("c1"), message(1, "c1"), create("c2"), message(1, "c2")]);
    await settle();
    expect(t.log).toEqual(["create c1", "create c2", "save db-c2 m1 c2/m1"]);
  });
});

describe("the save queue across a restart", () => {
  it("keeps what waited, saves it once a token is handed in, and remembers stored ids it already has", async () => {
    const values = new Map<string, string>();
    const first = setup({ values });
    first.queue.useToken("tok");
    first.failures.push(new TypeError("Failed to fetch"));
    first.queue.add([create(), message(1)]);
    await settle();
    first.queue.retryNow();
    await settle();
    expect(first.log).toEqual(["create c1", "create c1", "save db-c1 m1 c1/m1"]);
    first.failures.push(new TypeError("Failed to fetch"));
    first.queue.add([message(2)]);
    await settle();
    first.failures.push(new TypeError("Failed to fetch"));
    first.queue.add([message(3)]);
    // The window closes here, with two saves waiting and the token known only in memory.
    expect(values.get(SAVE_QUEUE_KEY)).not.toContain("tok");

    const second = setup({ values });
    expect(second.queue.waitingFor("c1")).toBe(2);
    await settle();
    expect(second.log).toEqual([]);
    second.queue.useToken("new-token");
    await settle();
    expect(second.log).toEqual(["save db-c1 m2 c1/m2", "save db-c1 m3 c1/m3"]);
    expect(second.transport.saveMessage.mock.calls.map((c) => c[0])).toEqual(["new-token", "new-token"]);
  });

  it("leaves another account's saves for that account", async () => {
    const values = new Map<string, string>();
    const ann = setup({ values });
    ann.queue.add([create("c1", "ann@x"), message(1, "c1", "ann@x")]);
    const bob = setup({ values, owner: "bob@x" });
    bob.queue.add([create("c2", "bob@x")]);
    bob.queue.useToken("bob-token");
    await settle();
    expect(bob.log).toEqual(["create c2"]);
    expect(bob.queue.waitingFor("c1")).toBe(2);
    // A window that does not know its account yet saves none of them either.
    const unknown = setup({ values, owner: null });
    unknown.queue.useToken("some-token");
    await settle();
    expect(unknown.log).toEqual([]);
  });

  it.each([
    ["not JSON", "{oops"],
    ["not a queue", JSON.stringify([1, 2])],
    ["items of the wrong shape", JSON.stringify({ items: [{ kind: "message", conversation: "c1" }, { kind: "drop" }, 7] })],
  ])("starts empty from stored text that is %s", (_name, text) => {
    const t = setup({ values: new Map([[SAVE_QUEUE_KEY, text]]) });
    expect(t.queue.waiting).toEqual([]);
  });
});
