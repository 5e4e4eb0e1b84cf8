// Which session answer the store adopts when the user has asked for sessions, walked away from
// some of them, or lost the connection in between. The relay answers in order on one connection.

import { describe, expect, it } from "vitest";
import type { RelayIncoming } from "./protocol";
import {
  awaitSession,
  connectionLost,
  initialRouting,
  leaveRequests,
  routeRelayMessage,
  type RelayRouting,
} from "./relay-routing";
import { initialConversationState } from "./state";

const created = (session_id: string, db_session_id?: string | null): RelayIncoming => ({
  type: "session_created",
  session_id,
  db_session_id,
  hasDbSessionId: db_session_id !== undefined,
});
const refused: RelayIncoming = { type: "error", message: "Machine offline" };

type Step = { ask: "create" | string } | { leave: true } | { lost: true } | { relay: RelayIncoming };

/** Runs the steps and lists the live session after each relay message. */
function run(steps: Step[]) {
  let state = initialConversationState(null);
  let routing: RelayRouting = initialRouting;
  const seen: (string | null)[] = [];
  const refusals: boolean[] = [];
  for (const step of steps) {
    if ("ask" in step)
      routing = awaitSession(routing, step.ask === "create" ? { kind: "create" } : { kind: "resume", dbSessionId: step.ask });
    else if ("leave" in step) routing = leaveRequests(routing);
    else if ("lost" in step) routing = connectionLost(routing);
    else {
      const outcome = routeRelayMessage(state, step.relay, routing);
      routing = outcome.routing;
      state = { ...state, ...outcome.change };
      seen.push(state.currentSessionId);
      refusals.push(outcome.sessionRefused === true);
    }
  }
  return { seen, refusals, routing };
}

describe("adopting session answers", () => {
  it.each<[string, Step[], (string | null)[]]>([
    ["an awaited creation is adopted", [{ ask: "create" }, { relay: created("s1", "db1") }], ["s1"]],
    ["an answer nobody asked for is adopted, as the relay only sends answers", [{ relay: created("s1") }], ["s1"]],
    [
      "a creation the user left is dropped, the next one adopted",
      [{ ask: "create" }, { leave: true }, { ask: "create" }, { relay: created("old") }, { relay: created("new") }],
      [null, "new"],
    ],
    [
      "a creation the user left is dropped when nothing else was asked",
      [{ ask: "create" }, { leave: true }, { relay: created("old") }],
      [null],
    ],
    [
      "a resume adopts only its own stored id",
      [{ ask: "a" }, { ask: "b" }, { relay: created("live-a", "a") }, { relay: created("live-b", "b") }],
      [null, "live-b"],
    ],
    [
      "a left resume's late answer is dropped after a creation",
      [{ ask: "a" }, { leave: true }, { ask: "create" }, { relay: created("live-a", "a") }, { relay: created("s2", "db2") }],
      [null, "s2"],
    ],
    [
      "after a lost connection nothing is stale any more",
      [{ ask: "create" }, { leave: true }, { lost: true }, { ask: "create" }, { relay: created("s3") }],
      ["s3"],
    ],
  ])("%s", (_name, steps, seen) => {
    expect(run(steps).seen).toEqual(seen);
  });

  it.each<[string, Step[], boolean[], (string | null)[]]>([
    ["an error refuses the awaited creation", [{ ask: "create" }, { relay: refused }], [true], [null]],
    [
      "an error first answers the creation the user left",
      [{ ask: "create" }, { leave: true }, { ask: "create" }, { relay: refused }, { relay: created("s1") }],
      [false, false],
      [null, "s1"],
    ],
    ["an error without a request refuses nothing", [{ relay: refused }], [false], [null]],
  ])("%s", (_name, steps, refusals, seen) => {
    const result = run(steps);
    expect(result.refusals).toEqual(refusals);
    expect(result.seen).toEqual(seen);
  });
});
