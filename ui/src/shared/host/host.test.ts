import { afterEach, describe, expect, it, vi } from "vitest";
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
  vi.unstubAllGlobals();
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

// A large answer waits in the host and is fetched from the app's own origin, once.
describe("an answer the host hands over by address", () => {
  const path = "/.velkari/answer/0123456789abcdef0123456789abcdef";

  it("is fetched from that address and parsed like any other answer", async () => {
    installBridge(async () => `stream:${path}`);
    const fetched: unknown[] = [];
    vi.stubGlobal("fetch", async (url: unknown, init: unknown) => {
      fetched.push([url, init]);
      return new Response('{"base64":"QUJD","text":null,"size":3}');
    });
    const result = await readFileAsBase64("/tmp/a");
    expect(fetched).toEqual([[path, { cache: "no-store" }]]);
    expect(Object.keys(result)).toEqual(["base64", "text", "size"]);
    expect(result.base64).toBe("QUJD");
  });

  it.each([
    ["a failed fetch", () => Promise.reject(new TypeError("Load failed")), "The desktop host's answer could not be fetched"],
    [
      "an answer gone",
      async () => new Response("No such answer", { status: 404 }),
      "The desktop host's answer could not be fetched",
    ],
    ["a body that is not JSON", async () => new Response("{base64"), "The desktop host answered with malformed JSON"],
  ])("rejects with a plain text on %s", async (_name, respond, text) => {
    installBridge(async () => `stream:${path}`);
    vi.stubGlobal("fetch", respond);
    await expect(readFileAsText("/tmp/a")).rejects.toBe(text);
  });

  it("fetches nothing for an address outside the host's answers", async () => {
    installBridge(async () => "stream:https://elsewhere.example/steal");
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    await expect(readFileAsText("/tmp/a")).rejects.toBe("The desktop host answered with malformed JSON");
    expect(fetch).not.toHaveBeenCalled();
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

// WebView2's channel: one-way messages both ways, so the host's replies are matched to calls by
// the id each call was sent with.
describe("the WebView2 transport", () => {
  type Sent = { id: number; message: unknown };

  function installChannel() {
    const sent: Sent[] = [];
    const listeners: ((event: { data: unknown }) => void)[] = [];
    window.chrome = {
      webview: {
        postMessage: (message: unknown) => sent.push(message as Sent),
        addEventListener: (_type, listener) => listeners.push(listener),
      },
    };
    const reply = (data: unknown) => listeners.forEach((listener) => listener({ data }));
    return { sent, reply, listeners };
  }

  afterEach(() => {
    delete window.chrome;
  });

  it("sends each call under its own id and resolves it with the reply that carries that id", async () => {
    const { sent, reply } = installChannel();
    const first = readFileAsText("/tmp/a");
    const second = hasUserToken();
    expect(sent.map((s) => s.message)).toEqual([
      { cmd: "read_file_as_text", args: { path: "/tmp/a" } },
      { cmd: "has_user_token", args: {} },
    ]);
    const [a, b] = sent.map((s) => s.id);
    expect(a).not.toBe(b);

    // Answered in the other order, with a reply for nobody and one for the host's own link rule
    // in between: each call still gets its own answer.
    reply({ id: b, ok: "true" });
    reply({ id: 987654, ok: "false" });
    reply({ id: "link-rule", ok: "null" });
    reply({ id: a, ok: '{"base64":null,"text":"x","size":1}' });
    await expect(second).resolves.toBe(true);
    const file = await first;
    expect(Object.keys(file)).toEqual(["base64", "text", "size"]);
    expect(file).toEqual({ base64: null, text: "x", size: 1 });
  });

  it.each([
    {
      outcome: "the host's rejection",
      data: (id: number) => ({ id, error: "Not allowed by the permission set: `x`" }),
      text: "Not allowed by the permission set: `x`",
    },
    {
      outcome: "a reply without a JSON text",
      data: (id: number) => ({ id, ok: 3 }),
      text: "The desktop host answered without a JSON text",
    },
    {
      outcome: "malformed JSON",
      data: (id: number) => ({ id, ok: "{size" }),
      text: "The desktop host answered with malformed JSON",
    },
  ])("rejects with a plain text on $outcome", async ({ data, text }) => {
    const { sent, reply } = installChannel();
    const pending = openDialog({ directory: true });
    reply(data(sent[0].id));
    await expect(pending).rejects.toBe(text);
  });

  it("settles a call once: a repeated reply does not reach the next call with another id", async () => {
    const { sent, reply } = installChannel();
    const first = hasMachineToken();
    reply({ id: sent[0].id, ok: "true" });
    await expect(first).resolves.toBe(true);
    const second = hasMachineToken();
    reply({ id: sent[0].id, error: "late duplicate" });
    reply({ id: sent[1].id, ok: "false" });
    await expect(second).resolves.toBe(false);
  });

  it("listens on the channel once however many calls it carries", async () => {
    const { sent, reply, listeners } = installChannel();
    const calls = [hasUserToken(), hasUserToken(), hasUserToken()];
    sent.forEach(({ id }) => reply({ id, ok: "true" }));
    await Promise.all(calls);
    expect(listeners).toHaveLength(1);
  });

  it("prefers WebKit's handler when both are present", async () => {
    const { sent } = installChannel();
    const messages = installBridge(async () => "null");
    await stopWatchdog();
    expect(messages).toEqual([{ cmd: "stop_watchdog", args: {} }]);
    expect(sent).toEqual([]);
  });
});
