import { describe, expect, it } from "vitest";
import type { Session } from "../../shell/api";
import {
  applyPin,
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
