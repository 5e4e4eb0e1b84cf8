// The application's slice: the sign-in fields and the usage figures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAppStore } from "../app-store";
import { json, stubService } from "../../shared/testing/fake-service";

const initial = useAppStore.getState();
let requests: string[];

beforeEach(() => {
  useAppStore.setState(initial, true);
  requests = [];
  window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const USER = { email: "ada@example.com" };

const service = (answer: () => Response | Promise<Response>) => (requests = stubService(answer));

describe("AppStore", () => {
  it("clearAuth empties the sign-in fields only, and refreshUsage then asks nothing", async () => {
    const usage = { window: { percent: 12, resets_at: "2026-12-15T12:00:00Z" }, weekly: { percent: 3, resets_at: "x" } };
    service(json(200, usage));
    const app = useAppStore.getState();
    app.setAuth("tok-1", USER);
    app.setMachineToken(true);
    await app.refreshUsage();
    expect(useAppStore.getState().usage).toEqual(usage);

    app.clearAuth();
    await app.refreshUsage();
    expect(useAppStore.getState()).toMatchObject({ userToken: null, user: null, usage: null, hasMachineToken: true });
    expect(requests).toHaveLength(1);
  });

  it("refreshUsage keeps the previous figures when the service fails", async () => {
    const before = { window: { percent: 40, resets_at: "a" }, weekly: { percent: 5, resets_at: "b" } };
    service(json(500, { error: "down" }));
    useAppStore.setState({ userToken: "tok-1", usage: before });
    await useAppStore.getState().refreshUsage();
    expect(useAppStore.getState().usage).toBe(before);
  });

  it("refreshUsage drops an answer that arrives after sign-out", async () => {
    let release!: () => void;
    service(
      () =>
        new Promise<Response>((resolve) => {
          release = () => resolve(new Response(JSON.stringify({ window: {}, weekly: {} })));
        }),
    );
    useAppStore.setState({ userToken: "tok-1" });
    const pending = useAppStore.getState().refreshUsage();
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    useAppStore.getState().clearAuth();
    release();
    await pending;
    expect(useAppStore.getState().usage).toBeNull();
  });
});
