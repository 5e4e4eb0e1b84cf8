import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as api from "./api";

const ORIGIN = "http://127.0.0.1:9";

type Call = { url: string; method: string; headers: Record<string, string>; body: string | undefined };
let calls: Call[];
let answer: () => Response | Promise<Response>;

beforeEach(() => {
  calls = [];
  answer = () => json(200, {});
  window.__VELKARI_CONFIG__ = { serviceOrigin: ORIGIN };
  vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
    calls.push({
      url,
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body as string | undefined,
    });
    return answer();
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__VELKARI_CONFIG__;
});

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

describe("apiRequest errors", () => {
  it.each([
    ["401 with an error text", () => json(401, { error: "Invalid token" }), "Invalid token", 401],
    ["500 with an HTML page", () => new Response("<html>oops</html>", { status: 500 }), "HTTP 500", 500],
    ["404 without an error key", () => json(404, { detail: "nope" }), "HTTP 404", 404],
    ["400 with an empty error text", () => json(400, { error: "" }), "HTTP 400", 400],
    ["403 with a JSON null body", () => new Response("null", { status: 403 }), "HTTP 403", 403],
  ])("%s", async (_name, make, message, status) => {
    answer = make;
    const failure = await api.apiRequest("/x").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(api.ApiError);
    expect((failure as api.ApiError).message).toBe(message);
    expect((failure as api.ApiError).status).toBe(status);
  });

  it("fails a 2xx answer without a JSON body, so a 204 to deleteSession is a failure", async () => {
    answer = () => new Response(null, { status: 204 });
    await expect(api.deleteSession("t", "s1")).rejects.toThrow();
  });

  it.each([
    ["Chromium's text", new TypeError("Failed to fetch")],
    ["WebKit's text", new TypeError("Load failed")],
    ["a refused socket under another engine", new Error("NetworkError when attempting to fetch resource.")],
  ])("turns a transport failure (%s) into a NetworkError that keeps the cause", async (_name, transport) => {
    answer = () => Promise.reject(transport);
    for (const call of [() => api.getMe("t"), () => api.requestDeviceCode(), () => api.pollDeviceToken("c")]) {
      const failure = await call().catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(api.NetworkError);
      expect(failure).toMatchObject({ reason: "transport", message: transport.message, cause: transport });
      expect(api.isAuthRefusal(failure)).toBe(false);
    }
  });

  it("reports a service that never answers within the time limit as a NetworkError, and no sooner", async () => {
    vi.useFakeTimers();
    try {
      let aborted = false;
      vi.stubGlobal(
        "fetch",
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) =>
            init.signal?.addEventListener("abort", () => {
              aborted = true;
              reject(new DOMException("The operation was aborted.", "AbortError"));
            }),
          ),
      );
      const pending = api.getMe("t", { timeoutMs: 5000 }).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(4999);
      expect(aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await pending).toMatchObject({ name: "NetworkError", reason: "timeout" });
    } finally {
      vi.useRealTimers();
    }
  });

  it("passes the caller's own abort through unchanged, since nothing failed", async () => {
    const controller = new AbortController();
    const abort = new DOMException("The operation was aborted.", "AbortError");
    answer = () => Promise.reject(abort);
    controller.abort();
    const failure = await api.transcribeAudio("t", new Blob(["x"]), "a.webm", "ru", controller.signal).catch((e: unknown) => e);
    expect(failure).toBe(abort);
  });

  it.each([
    ["401", new api.ApiError("x", 401), true],
    // A 403 can come from a proxy in between, so it must not sign the user out.
    ["403", new api.ApiError("x", 403), false],
    ["500", new api.ApiError("x", 500), false],
    ["a network failure", new api.NetworkError("Failed to fetch", "transport"), false],
    ["a bare TypeError", new TypeError("Failed to fetch"), false],
  ])("only a 401 counts as a refused token: %s", (_name, error, refused) => {
    expect(api.isAuthRefusal(error)).toBe(refused);
  });
});

describe("operations", () => {
  const T = "tok";
  it.each<[string, () => Promise<unknown>, string, string, boolean, unknown]>([
    // name, call, method, path, authorised, body
    ["getMe", () => api.getMe(T), "GET", "/auth/me", true, undefined],
    ["getPreferences", () => api.getPreferences(T), "GET", "/auth/preferences", true, undefined],
    ["savePreferences", () => api.savePreferences(T, { effort: null }), "PUT", "/auth/preferences", true, { effort: null }],
    ["pairInit", () => api.pairInit(), "POST", "/machines/pair/init", false, undefined],
    [
      "pairClaim",
      () => api.pairClaim(T, "C0DE", "Desktop (Linux)", "dev-1"),
      "POST",
      "/machines/pair/claim",
      true,
      { code: "C0DE", machine_name: "Desktop (Linux)", device_id: "dev-1" },
    ],
    ["pairStatus", () => api.pairStatus("pt-1"), "GET", "/machines/pair/status?token=pt-1", false, undefined],
    ["listSessions", () => api.listSessions(T), "GET", "/sessions", true, undefined],
    ["getSessionMessages", () => api.getSessionMessages(T, "s1"), "GET", "/sessions/s1/messages", true, undefined],
    ["deleteSession", () => api.deleteSession(T, "s1"), "DELETE", "/sessions/s1", true, undefined],
    ["pinSession", () => api.pinSession(T, "s1", true), "PATCH", "/sessions/s1/pin", true, { pinned: true }],
    [
      "createSession",
      () => api.createSession(T, { mode: "cloud", title: "Hi" }),
      "POST",
      "/sessions",
      true,
      { mode: "cloud", title: "Hi" },
    ],
    [
      "saveMessage",
      () => api.saveMessage(T, "s1", "user", { text: "hi", attachments: [] }),
      "POST",
      "/sessions/s1/messages",
      true,
      { role: "user", content: { text: "hi", attachments: [] } },
    ],
    ["getUsage", () => api.getUsage(T), "GET", "/usage/me", true, undefined],
  ])("%s", async (_name, call, method, path, authorised, body) => {
    await call();
    expect(calls).toHaveLength(1);
    const [sent] = calls;
    expect(sent.method).toBe(method);
    expect(sent.url).toBe(ORIGIN + path);
    expect(sent.headers["Authorization"]).toBe(authorised ? "Bearer tok" : undefined);
    if (body === undefined) {
      expect(sent.body).toBeUndefined();
      expect(sent.headers["Content-Type"]).toBeUndefined();
    } else {
      expect(sent.headers["Content-Type"]).toBe("application/json");
      expect(JSON.parse(sent.body!)).toEqual(body);
    }
  });

  it("sends savePreferences with only effort null as exactly that one key", async () => {
    await api.savePreferences(T, { effort: null });
    expect(calls[0].body).toBe('{"effort":null}');
  });

  it("keeps the caller's extra headers", async () => {
    await api.apiRequest("/x", { headers: { "X-Trace": "1" }, token: "t" });
    expect(calls[0].headers).toEqual({ "X-Trace": "1", Authorization: "Bearer t" });
  });

  it.each([
    ["a session id with a slash and a query", () => api.deleteSession(T, "../auth/me?x=1"), "/sessions/..%2Fauth%2Fme%3Fx%3D1"],
    ["a session id with a hash", () => api.getSessionMessages(T, "a#b"), "/sessions/a%23b/messages"],
    ["a pairing token with an ampersand", () => api.pairStatus("p&token=evil"), "/machines/pair/status?token=p%26token%3Devil"],
    ["a device code with a space", () => api.pollDeviceToken("AB CD"), "/auth/device-token?code=AB%20CD"],
    ["an ordinary uuid", () => api.pinSession(T, "9f1c-77ab", false), "/sessions/9f1c-77ab/pin"],
  ])("encodes %s into a single path or query part", async (_name, call, path) => {
    await call();
    expect(calls[0].url).toBe(ORIGIN + path);
  });
});

describe("device-code sign-in endpoints", () => {
  it("reports any non-2xx device-code answer as a connection error, with no body or headers sent", async () => {
    answer = () => json(503, { error: "maintenance" });
    await expect(api.requestDeviceCode()).rejects.toThrow("Connection error");
    expect(calls[0]).toMatchObject({ method: "POST", body: undefined, headers: {} });
  });

  it("reads the device-token body whatever the status", async () => {
    answer = () => json(500, { status: "expired" });
    await expect(api.pollDeviceToken("c")).resolves.toEqual({ status: "expired" });
  });
});

describe("multipart uploads", () => {
  it("posts the recording as the form's file field with the bearer token and the language", async () => {
    let sent: { url: string; init: RequestInit } | null = null;
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      sent = { url, init };
      return json(200, { text: "hello" });
    });
    const answer = await api.transcribeAudio("tok", new Blob(["abc"], { type: "audio/mp4" }), "voice.m4a", "en");
    expect(answer).toEqual({ text: "hello" });
    expect(sent!.url).toBe(`${ORIGIN}/audio/transcribe?lang=en`);
    expect(sent!.init.method).toBe("POST");
    const headers = sent!.init.headers as Record<string, string>;
    expect(headers.Authorization).toBe("Bearer tok");
    // The browser must write the boundary itself; a hand-set type would lack it.
    expect(headers["Content-Type"]).toBeUndefined();
    const file = (sent!.init.body as FormData).get("file") as File;
    expect(file.name).toBe("voice.m4a");
    expect(await file.text()).toBe("abc");
  });

  it("fails with the service's error text", async () => {
    answer = () => json(400, { error: "Empty file" });
    await expect(api.apiMultipart("/audio/transcribe", new FormData())).rejects.toMatchObject({
      message: "Empty file",
      status: 400,
    });
  });
});
