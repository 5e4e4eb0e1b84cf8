import { afterEach, describe, expect, it } from "vitest";
import {
  checkWatchdogRunning,
  clearUserToken,
  findDaemonBinary,
  getDeviceId,
  hasMachineToken,
  hasUserToken,
  openDialog,
  readFileAsBase64,
  readFileAsText,
  readUserToken,
  startWatchdog,
  stopWatchdog,
  writeMachineToken,
  writeUserToken,
} from "./host";

// A bridge that answers every message with one fixed outcome, as the web view hands it over.
function installBridge(answer: () => Promise<unknown>) {
  const messages: unknown[] = [];
  window.webkit = {
    messageHandlers: {
      velkari: {
        postMessage: (message: unknown) => {
          messages.push(message);
          return answer();
        },
      },
    },
  };
  return messages;
}

afterEach(() => {
  delete window.webkit;
});

// Commands and facilities share the reply path, so every case runs through both.
const callers = [
  { name: "command", call: () => readFileAsText("/tmp/a"), message: { cmd: "read_file_as_text", args: { path: "/tmp/a" } } },
  {
    name: "facility",
    call: () => openDialog({ multiple: true }),
    message: { facility: "open_dialog", args: { multiple: true } },
  },
];

describe.each(callers)("$name", ({ call, message }) => {
  it("parses the host's JSON text and keeps its field order", async () => {
    const messages = installBridge(async () => '{"base64":null,"text":"a\\u00e9","size":3}');
    const result = await call();
    expect(messages).toEqual([message]);
    expect(Object.keys(result as object)).toEqual(["base64", "text", "size"]);
    expect(result).toEqual({ base64: null, text: "aé", size: 3 });
  });

  it.each([
    {
      outcome: "a rejection",
      answer: () => Promise.reject(new Error("Failed to read /tmp/a: denied")),
      text: "Failed to read /tmp/a: denied",
    },
    {
      outcome: "an answer that is not text",
      answer: async () => ({ size: 3 }),
      text: "The desktop host answered without a JSON text",
    },
    { outcome: "malformed JSON", answer: async () => "{size", text: "The desktop host answered with malformed JSON" },
  ])("rejects with a plain text on $outcome", async ({ answer, text }) => {
    installBridge(answer);
    await expect(call()).rejects.toBe(text);
  });

  it("rejects with a plain text when there is no host", async () => {
    await expect(call()).rejects.toBe("The desktop host is not available");
  });
});

// The wrappers are the only place that spells the host's command names and argument keys, which
// must match the host's command table exactly (names are case-sensitive, keys are checked).
describe("command wrappers", () => {
  it.each([
    { call: () => getDeviceId(), message: { cmd: "get_device_id", args: {} } },
    { call: () => hasUserToken(), message: { cmd: "has_user_token", args: {} } },
    { call: () => readUserToken(), message: { cmd: "read_user_token", args: {} } },
    { call: () => writeUserToken("u-1"), message: { cmd: "write_user_token", args: { token: "u-1" } } },
    { call: () => clearUserToken(), message: { cmd: "clear_user_token", args: {} } },
    { call: () => hasMachineToken(), message: { cmd: "has_machine_token", args: {} } },
    { call: () => writeMachineToken("m-1"), message: { cmd: "write_machine_token", args: { token: "m-1" } } },
    { call: () => findDaemonBinary(), message: { cmd: "find_demon_binary", args: {} } },
    { call: () => startWatchdog("/opt/velkari"), message: { cmd: "start_watchdog", args: { binaryPath: "/opt/velkari" } } },
    { call: () => stopWatchdog(), message: { cmd: "stop_watchdog", args: {} } },
    { call: () => checkWatchdogRunning(), message: { cmd: "check_watchdog_running", args: {} } },
    { call: () => readFileAsBase64("/tmp/a.png"), message: { cmd: "read_file_as_base64", args: { path: "/tmp/a.png" } } },
    { call: () => readFileAsText("/tmp/a.txt"), message: { cmd: "read_file_as_text", args: { path: "/tmp/a.txt" } } },
  ])("sends $message.cmd with its arguments", async ({ call, message }) => {
    const messages = installBridge(async () => "null");
    await call();
    expect(messages).toEqual([message]);
  });
});
