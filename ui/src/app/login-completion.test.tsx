// What happens once the sign-in is approved: the token is stored, the machine is paired and the
// chat opens, once, and what happens when a step of it fails.
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useAppStore } from "../conversation/app-store";
import { LoginScreen } from "./login-screen";
import type { FakeHost } from "../shared/testing/fake-host";
import { advance, installLoginScreen, json, signIn, USER, type LoginWorld, type TokenAnswer } from "./login-screen-harness";

let routes: LoginWorld["routes"];
let requests: LoginWorld["requests"];
let fake: FakeHost;
let tokenAnswers: TokenAnswer[];

installLoginScreen(
  (world) => ({ routes, requests, fake, tokenAnswers } = world),
  () => tokenAnswers.shift(),
);

describe("LoginScreen completion", () => {
  it("runs once for overlapping approvals: token, pairing, watchdog, chat", async () => {
    // Two slow polls in flight at once both answer "approved".
    const slow = () =>
      new Promise<Response>((resolve) =>
        setTimeout(() => resolve(json({ status: "approved", token: "user-tok", user: USER })), 3000),
      );
    tokenAnswers = [slow, slow];
    render(<LoginScreen />);
    await signIn();
    await advance(20_000);
    expect(fake.names().filter((n) => n === "write_user_token")).toHaveLength(1);
    expect(fake.names()).toEqual([
      "facility:open_url",
      "write_user_token",
      "get_device_id",
      "write_machine_token",
      "find_demon_binary",
      "check_watchdog_running",
      "start_watchdog",
      "check_watchdog_running",
      "check_watchdog_running",
    ]);
    expect(fake.calls.find((c) => c.name === "write_machine_token")!.args).toEqual({ token: "mt-1" });
    const claim = requests.find((r) => r.path === "/machines/pair/claim")!;
    expect(claim.headers.Authorization).toBe("Bearer user-tok");
    expect(useAppStore.getState()).toMatchObject({ screen: "chat", userToken: "user-tok", user: USER });
  });

  it("gives up pairing after 21 pending answers and still opens the chat without a machine token", async () => {
    tokenAnswers = [() => json({ status: "approved", token: "user-tok", user: USER })];
    routes["GET /machines/pair/status"] = () => json({ status: "pending" });
    render(<LoginScreen />);
    await signIn();
    await advance(30_000);
    const statuses = requests.filter((r) => r.path.startsWith("/machines/pair/status"));
    expect(statuses).toHaveLength(21);
    expect(statuses[20].at - statuses[0].at).toBe(20 * 500);
    expect(fake.names()).not.toContain("write_machine_token");
    expect(useAppStore.getState().screen).toBe("chat");
  });

  it("shows the host's failure when the token cannot be stored, instead of signing in for this run only", async () => {
    tokenAnswers = [() => json({ status: "approved", token: "user-tok", user: USER })];
    fake.handlers.write_user_token = () => {
      throw new Error("Failed to write user_token");
    };
    render(<LoginScreen />);
    await signIn();
    await advance(2000);
    expect(screen.getByRole("alert").textContent).toBe("Failed to write user_token");
    expect(useAppStore.getState()).toMatchObject({ screen: "loading", userToken: null });
  });
});
