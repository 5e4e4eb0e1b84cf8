import { describe, expect, it } from "vitest";
import { clearsAtOnce, planSend, type SendContext } from "./sending";

const online = { id: "m1", name: "desk", online: true };
const offline = { id: "m2", name: "laptop", online: false };

const chat: SendContext = {
  mode: "chat",
  yoloMode: false,
  userToken: "tok",
  currentSessionId: null,
  machines: [],
  selectedMachineId: null,
};
const codeNoSession: SendContext = { ...chat, mode: "code", machines: [online, offline], selectedMachineId: "m1" };
const codeWithSession: SendContext = { ...codeNoSession, currentSessionId: "s1" };

describe("what Enter does with the composer's text", () => {
  it.each<[string, string, SendContext, unknown]>([
    ["blank text", "   \n ", chat, { kind: "nothing" }],
    ["chat with a token", "  hello  ", chat, { kind: "cloud", text: "hello", token: "tok" }],
    ["chat without a token", "hello", { ...chat, userToken: null }, { kind: "keep" }],
    ["/yolo while off", "/yolo", codeWithSession, { kind: "yolo-dialog" }],
    ["/yolo while on", " /yolo ", { ...codeWithSession, yoloMode: true }, { kind: "yolo-off" }],
    ["/YOLO is ordinary text", "/YOLO", codeWithSession, { kind: "agent", text: "/YOLO" }],
    ["/effort med", "/effort med", chat, { kind: "effort", level: "medium", name: "medium" }],
    ["/effort Auto", "/effort Auto", chat, { kind: "effort", level: null, name: "auto" }],
    ["/effort with an unknown level", "/effort warp", chat, { kind: "effort-unknown" }],
    ["/effort alone is ordinary text", "/effort", chat, { kind: "cloud", text: "/effort", token: "tok" }],
    ["/undo", "/undo", codeWithSession, { kind: "undo" }],
    ["/compact", "/compact", chat, { kind: "compact" }],
    ["/compact without a token still works", "/compact", { ...chat, userToken: null }, { kind: "compact" }],
    ["/new in chat is carried out here", "/new", chat, { kind: "local-command", command: "/new" }],
    ["/info in chat answers locally", "/info", chat, { kind: "local-command", command: "/info" }],
    ["/export in chat", "/export", chat, { kind: "local-command", command: "/export" }],
    ["/export in code is saved here too", "/export", codeWithSession, { kind: "local-command", command: "/export" }],
    ["/new in code goes to the agent", "/new", codeWithSession, { kind: "agent", text: "/new" }],
    [
      "/settings with an argument is ordinary text",
      "/settings now",
      chat,
      { kind: "cloud", text: "/settings now", token: "tok" },
    ],
    ["first code message, machine online", "fix it", codeNoSession, { kind: "pick-folder", text: "fix it" }],
    ["first code message, machine offline", "fix it", { ...codeNoSession, selectedMachineId: "m2" }, { kind: "keep" }],
    // The session went away but the conversation and its project stay: no new folder is asked for.
    [
      "code message after the session went away",
      "again",
      { ...codeNoSession, sessionEnded: true },
      { kind: "agent", text: "again" },
    ],
    [
      "the same with the computer offline",
      "again",
      { ...codeNoSession, sessionEnded: true, selectedMachineId: "m2" },
      { kind: "agent", text: "again" },
    ],
    ["first code message, machine unknown", "fix it", { ...codeNoSession, selectedMachineId: "gone" }, { kind: "keep" }],
    ["first code message, no machine chosen", "fix it", { ...codeNoSession, selectedMachineId: null }, { kind: "keep" }],
    ["code message in a session", "list", codeWithSession, { kind: "agent", text: "list" }],
    [
      "code message in a session without a token",
      "list",
      { ...codeWithSession, userToken: null },
      { kind: "agent", text: "list" },
    ],
  ])("%s", (_name, input, context, expected) => {
    expect(planSend(input, context)).toEqual(expected);
  });

  it.each([
    [{ kind: "cloud", text: "x", token: "t" }, false],
    [{ kind: "agent", text: "x" }, false],
    [{ kind: "pick-folder", text: "x" }, false],
    [{ kind: "keep" }, false],
    [{ kind: "effort-unknown" }, true],
    [{ kind: "compact" }, true],
    [{ kind: "yolo-dialog" }, true],
  ] as const)("%j clears the composer at once: %s", (plan, clears) => {
    expect(clearsAtOnce(plan)).toBe(clears);
  });
});
