import { describe, expect, it } from "vitest";
import type { Session } from "../../shared/api/api";
import {
  applyPin,
  groupByDate,
  machineTags,
  monthLabel,
  currentProject,
  groupByProject,
  listedSessions,
  readSessions,
  searchSessions,
  sessionLabel,
  sortByPin,
} from "./session-list-logic";

const session = (id: string, fields: Partial<Session> = {}): Session => ({
  id,
  title: id,
  mode: "chat",
  pinned: false,
  updated_at: "2026-01-01T00:00:00Z",
  ...fields,
});

describe("which sessions are listed", () => {
  const all = [
    session("cloud-chat"),
    session("machine-chat", { machine_id: "m1" }),
    session("cloud-mode", { mode: "cloud", machine_id: "m1" }),
    session("code", { mode: "code", machine_id: "m1", project_path: "/p" }),
  ];
  it.each([
    ["the cloud device", { mode: "chat", chatMode: "cloud" }, ["cloud-chat", "cloud-mode"]],
    ["a machine in Chat mode", { mode: "chat", chatMode: "machine" }, ["cloud-chat", "machine-chat", "cloud-mode"]],
    ["a machine in Code mode", { mode: "code", chatMode: "machine" }, ["code"]],
  ] as const)("on %s", (_name, mode, ids) => {
    expect(listedSessions(all, mode).map((s) => s.id)).toEqual(ids);
  });

  it("drops records it cannot draw and refuses an answer without a list", () => {
    expect(readSessions({ sessions: [session("a"), { id: 3, title: "x" }, { id: "b" }, null] })?.map((s) => s.id)).toEqual(["a"]);
    expect(readSessions({ error: "x" })).toBeNull();
  });
});

describe("search", () => {
  const list = [
    session("1", { title: "Отчёт за МАЙ" }),
    session("2", { title: "Deploy notes" }),
    session("3", { title: "New chat", project_path: "C:\\work\\Reports" }),
  ];
  it.each([
    ["май", ["1"]],
    ["DEPLOY", ["2"]],
    ["reports", ["3"]],
    ["  ", ["1", "2", "3"]],
    ["zzz", []],
  ])("%j finds %j", (text, ids) => expect(searchSessions(list, text).map((s) => s.id)).toEqual(ids));
});

describe("row labels", () => {
  it.each([
    [{ title: "Fix the build" }, "Fix the build"],
    [{ title: "New chat", project_path: "/home/me/proj" }, "proj"],
    [{ title: "New chat", project_path: "C:\\code\\proj\\" }, "proj"],
    [{ title: "New chat" }, "Chat"],
    [{ title: "new chat", project_path: "/x" }, "new chat"],
  ])("%j → %s", (fields, label) => expect(sessionLabel(fields as { title: string; project_path?: string })).toBe(label));
});

describe("pin order", () => {
  const list = [
    session("old", { updated_at: "2026-01-01T00:00:00Z" }),
    session("new", { updated_at: "2026-03-01T00:00:00Z" }),
    session("mid", { updated_at: "2026-02-01T00:00:00Z" }),
  ];

  it("puts the latest pin on top and returns an unpinned session among the rest by its last change", () => {
    const first = applyPin(sortByPin(list), "old", true, new Date("2026-05-01T00:00:00Z"));
    expect(first.map((s) => s.id)).toEqual(["old", "new", "mid"]);
    const second = applyPin(first, "mid", true, new Date("2026-05-02T00:00:00Z"));
    expect(second.map((s) => s.id)).toEqual(["mid", "old", "new"]);
    const unpinned = applyPin(second, "mid", false, new Date("2026-05-03T00:00:00Z"));
    expect(unpinned.map((s) => s.id)).toEqual(["old", "new", "mid"]);
    expect(unpinned.find((s) => s.id === "mid")).not.toHaveProperty("pinned_at");
    expect(second.find((s) => s.id === "mid")?.pinned_at).toBe("2026-05-02T00:00:00.000Z");
  });

  it("counts a pinned session without a pin time as the earliest pin", () => {
    const sorted = sortByPin([session("a", { pinned: true }), session("b", { pinned: true, pinned_at: "2026-01-01T00:00:00Z" })]);
    expect(sorted.map((s) => s.id)).toEqual(["b", "a"]);
  });
});

describe("projects in Code mode", () => {
  const list = [
    session("a1", { mode: "code", project_path: "/w/alpha" }),
    session("b1", { mode: "code", project_path: "C:\\w\\beta" }),
    session("a2", { mode: "code", project_path: "/w/alpha" }),
  ];
  const groups = groupByProject(list);

  it("groups in the order paths first occur, named by their last segment", () => {
    expect(groups.map((g) => [g.name, g.sessions.map((s) => s.id)])).toEqual([
      ["alpha", ["a1", "a2"]],
      ["beta", ["b1"]],
    ]);
  });

  it.each([
    ["b1", "C:\\w\\beta"],
    ["a2", "/w/alpha"],
    [null, "/w/alpha"],
    ["elsewhere", "/w/alpha"],
  ])("open session %j → current project %s", (id, path) => expect(currentProject(groups, id)).toBe(path));

  it("has no current project without projects", () => expect(currentProject([], "x")).toBeNull());
});

describe("date groups", () => {
  // Noon local time on 15 March 2026; the groups follow local calendar days.
  const NOW = new Date(2026, 2, 15, 12, 0).getTime();
  const at = (days: number, hours = 0) => new Date(NOW - days * 86_400_000 - hours * 3_600_000).toISOString();
  const s = (id: string, updated_at: string | undefined, pinned = false) => ({ id, title: id, updated_at, pinned }) as Session;

  it("puts pinned first, then today to previous 30 days by calendar day, then months, then unreadable times", () => {
    const list = [
      s("pin", at(400), true),
      s("future", at(-0.1)),
      s("noon", at(0)),
      s("midnight", new Date(2026, 2, 15, 0, 0).toISOString()),
      s("lateYesterday", new Date(2026, 2, 14, 23, 59).toISOString()),
      s("earlyYesterday", new Date(2026, 2, 14, 0, 0).toISOString()),
      s("twoDays", at(2)),
      s("sevenDays", new Date(2026, 2, 8, 0, 0).toISOString()),
      s("eightDays", new Date(2026, 2, 7, 23, 0).toISOString()),
      s("thirtyDays", new Date(2026, 1, 13, 0, 0).toISOString()),
      s("feb", new Date(2026, 1, 12, 23, 0).toISOString()),
      s("dec", new Date(2025, 11, 31, 12, 0).toISOString()),
      s("garbled", "not a time"),
      s("dec2", new Date(2025, 11, 1, 0, 0).toISOString()),
    ];
    expect(groupByDate(list, NOW).map((g) => [g.key, g.sessions.map((x) => x.id)])).toEqual([
      ["pinned", ["pin"]],
      ["today", ["future", "noon", "midnight"]],
      ["yesterday", ["lateYesterday", "earlyYesterday"]],
      ["week", ["twoDays", "sevenDays"]],
      ["month", ["eightDays", "thirtyDays"]],
      ["month:2026-1", ["feb"]],
      ["month:2025-11", ["dec", "dec2"]],
      ["older", ["garbled"]],
    ]);
  });

  it.each([
    ["month:2025-11", "en", "December 2025"],
    ["month:2026-0", "ru", "Январь 2026"],
  ] as const)("%s in %s is %s", (key, lang, label) => expect(monthLabel(key, lang)).toBe(label));
});

describe("machine tags", () => {
  it.each([
    [
      "unique names get none",
      [
        { id: "a1", name: "studio" },
        { id: "b2", name: "laptop" },
      ],
      {},
    ],
    [
      "same names get the ends of their ids",
      [
        { id: "m-9f3a1c", name: "studio" },
        { id: "m-77b2e0", name: "studio" },
        { id: "x", name: "laptop" },
      ],
      { "m-9f3a1c": "3a1c", "m-77b2e0": "b2e0" },
    ],
    [
      "ends that agree grow until they differ",
      [
        { id: "alpha-0001", name: "pc" },
        { id: "omega-0001", name: "pc" },
      ],
      { "alpha-0001": "ha-0001", "omega-0001": "ga-0001" },
    ],
  ])("%s", (_name, machines, tags) => {
    expect(Object.fromEntries(machineTags(machines))).toEqual(tags);
  });
});
