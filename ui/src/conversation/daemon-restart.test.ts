// Session requests while the daemon on this computer is being restarted: they wait for the
// restart to end and for the computer to be online again, so that none reaches the daemon being
// replaced; Chat mode does not wait at all.
import { describe, expect, it } from "vitest";
import { AGENT_ONLINE_WAIT_MS } from "./conversation-store";
import { settle, setup } from "./store-harness";

function restarting() {
  let starting = true;
  let finish = () => {};
  const ready = new Promise<void>((resolve) => {
    finish = () => {
      starting = false;
      resolve();
    };
  });
  return { daemon: { starting: () => starting, ready: () => ready }, finish };
}

const machines = (online: boolean) => ({ type: "machines", machines: [{ id: "m1", name: "box", online }] });
const requests = (sent: Record<string, unknown>[]) =>
  sent.filter((m) => m.type === "create_session" || m.type === "resume_session");

describe("session requests during a daemon restart", () => {
  it.each([
    ["a project picked", (t: ReturnType<typeof setup>) => t.get().createSession("/work/project"), "create_session"],
    ["a stored conversation resumed", (t: ReturnType<typeof setup>) => t.get().resumeSession("db7"), "resume_session"],
  ])("%s goes to the new daemon only, once the computer is back online", async (_what, act, type) => {
    const restart = restarting();
    const t = setup({ daemon: restart.daemon });
    t.connect();
    // The old daemon is still connected when the request is made: sending now would start the
    // session on the daemon that the restart is about to stop.
    t.relay(machines(true));
    t.get().selectMachine("m1");
    act(t);
    await settle();
    expect(requests(t.sent())).toEqual([]);
    expect(t.get().waitingForAgent).toBe(true);

    // Chat mode needs no daemon and goes at once.
    t.get().sendCloudMessage("hello", "tok");
    expect(t.streams).toHaveLength(1);

    // The old daemon goes, the restart ends, and the new daemon has not reached the service yet.
    t.relay(machines(false));
    restart.finish();
    await settle();
    expect(requests(t.sent())).toEqual([]);

    t.relay(machines(true));
    await settle();
    expect(requests(t.sent()).map((m) => m.type)).toEqual([type]);
    expect(t.get().waitingForAgent).toBe(false);
  });

  it("sends after its bound when the computer is not reported online, and the relay's answer says why", async () => {
    const restart = restarting();
    const t = setup({ daemon: restart.daemon });
    t.connect();
    t.relay(machines(false));
    t.get().selectMachine("m1");
    t.get().createSession("/work/project");
    restart.finish();
    await settle();
    t.clock.advance(AGENT_ONLINE_WAIT_MS - 1);
    await settle();
    expect(requests(t.sent())).toEqual([]);
    t.clock.advance(1);
    await settle();
    expect(requests(t.sent())).toEqual([expect.objectContaining({ type: "create_session", project_path: "/work/project" })]);
  });

  it("drops a waiting request whose conversation the user left", async () => {
    const restart = restarting();
    const t = setup({ daemon: restart.daemon });
    t.connect();
    t.relay(machines(true));
    t.get().selectMachine("m1");
    t.get().createSession("/work/first");
    t.get().reset();
    t.get().createSession("/work/second");
    restart.finish();
    await settle();
    expect(requests(t.sent())).toEqual([expect.objectContaining({ project_path: "/work/second" })]);
    expect(t.get().waitingForAgent).toBe(false);
  });
});
