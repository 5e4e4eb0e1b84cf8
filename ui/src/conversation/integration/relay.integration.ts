import { once } from "node:events";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import WebSocket from "ws";
import * as serviceApi from "../../shared/api/api";
import { CONNECTION_LOST, createConversationStore } from "../conversation-store";
import { RelayClient, type RelaySocket } from "../relay-client";
import type { ToolUseBlock } from "../types";
import {
  pairMachine,
  restartService,
  signIn,
  startDaemon,
  startService,
  useServiceOrigin,
  waitFor,
  type Daemon,
  type Service,
} from "./reference-parts";

let service: Service;
let daemon: Daemon;
let token: string;
const framesSent: string[] = [];

/** Node's WebSocket, with every frame the client sends noted for the test. */
function recordingSocket(url: string): RelaySocket {
  const socket = new WebSocket(url);
  const send = socket.send.bind(socket);
  socket.send = ((data: string) => {
    framesSent.push(data);
    send(data);
  }) as typeof socket.send;
  return socket as unknown as RelaySocket;
}

const store = createConversationStore({
  storage: null,
  userToken: () => token,
  makeRelayClient: (userToken) =>
    new RelayClient(userToken, {
      createSocket: recordingSocket,
      logger: { info: () => {}, warn: console.warn, error: console.error },
    }),
});
const state = () => store.getState();

beforeAll(async () => {
  service = await startService();
  useServiceOrigin(service.origin);
  token = await signIn(service.origin, "relay@example.test");
  daemon = await startDaemon(service.origin, await pairMachine(service.origin, token, "workstation"));
});

afterAll(async () => {
  state().disposeClient();
  await daemon?.stop();
  await service?.stop();
});

describe("code-mode sessions through the reference relay and daemon", () => {
  it("connects, picks the paired machine and runs a turn with a tool and a permission round trip", async () => {
    state().initClient(token);
    await waitFor(() => state().connectionState === "connected", "the relay connection");
    const machineId = await waitFor(
      () => state().machines.find((m) => m.online)?.id,
      `the daemon to come online\n${daemon.output()}`,
      20000,
    );
    expect(state().selectedMachineId).toBe(machineId);

    state().setMode("code");
    state().createSession(daemon.projectFolder);
    await waitFor(() => state().currentSessionId, "the session to be created");

    state().sendMessage("bash echo relay-ok");
    const [request] = await waitFor(
      () => state().pendingPermissions.length > 0 && state().pendingPermissions,
      "the permission request",
    );
    expect(request).toMatchObject({
      toolName: "bash",
      toolInput: { command: "echo relay-ok" },
      sessionId: state().currentSessionId,
    });
    state().resolvePermission(request.requestId, true);
    expect(state().pendingPermissions).toEqual([]);

    await waitFor(() => !state().isSending, "the end of the turn");
    const answer = state().messages.at(-1)!;
    expect(answer.role).toBe("assistant");
    expect(answer.completedAt).toBeInstanceOf(Date);
    const tool = answer.blocks!.find((b): b is ToolUseBlock => b.type === "tool_use");
    expect(tool).toMatchObject({ name: "bash", status: "success" });
    expect(tool!.result).toContain("relay-ok");
    expect(state().sessionCalls).toBe(1);
    expect(state().sessionCostUsd).toBeGreaterThan(0);
    expect(state().promptSuggestion).toBeTruthy();
    expect(state().error).toBeNull();
  });

  it("opens a stored Code session from the service, resumes it at the relay and continues it", async () => {
    const machineId = state().selectedMachineId!;
    const { session } = await serviceApi.createSession(token, {
      title: "Stored work",
      mode: "code",
      project_path: daemon.projectFolder,
      machine_id: machineId,
    });
    await serviceApi.saveMessage(token, session.id, "user", { text: "earlier question" });
    await serviceApi.saveMessage(token, session.id, "assistant", { blocks: [{ type: "text", text: "earlier answer" }] });
    const { session: other } = await serviceApi.createSession(token, {
      title: "Other",
      mode: "code",
      project_path: daemon.projectFolder,
      machine_id: machineId,
    });

    state().setMode("chat");
    // The user clicks another stored session first; only the last one clicked is opened.
    const first = state().openStoredSession(other, token);
    const opened = await state().openStoredSession(session, token);
    expect([await first, opened]).toEqual([false, true]);
    expect(state()).toMatchObject({ mode: "code", currentDbSessionId: session.id, currentProjectPath: daemon.projectFolder });
    expect(state().messages.map((m) => m.text ?? m.blocks)).toEqual([
      "earlier question",
      [{ type: "text", text: "earlier answer" }],
    ]);

    await waitFor(() => state().currentSessionId, "the resumed session");
    expect(state().messages).toHaveLength(2);
    state().sendMessage("hello again");
    await waitFor(() => !state().isSending, "the end of the resumed turn");
    expect(state().messages.map((m) => m.role)).toEqual(["user", "assistant", "user", "assistant"]);
    expect(state().error).toBeNull();
  });

  it("ends the turn when the relay dies mid-answer, then reconnects and greets it again", async () => {
    // Long enough (about ten seconds) that the relay always dies while the answer streams.
    state().sendMessage("long 2000");
    await waitFor(
      () => state().streamingAssistant?.blocks?.some((b) => b.type === "text" && b.text.length > 0),
      "the answer to start streaming",
    );
    service.process.kill("SIGKILL");
    await once(service.process, "exit");

    await waitFor(() => state().error === CONNECTION_LOST, "the lost connection to show");
    expect(state()).toMatchObject({ isSending: false, streamingAssistant: null });
    const partial = state().messages.at(-1)!;
    expect(partial.blocks!.some((b) => b.type === "text" && b.text.startsWith("Piece 1 "))).toBe(true);
    expect(partial.completedAt).toBeInstanceOf(Date);

    service = await restartService(service);
    await waitFor(() => state().connectionState === "connected", "the reconnection", 15000);
    const hellos = framesSent.map((f) => JSON.parse(f)).filter((m) => m.type === "client_hello");
    expect(hellos).toEqual([
      { type: "client_hello", user_token: token },
      { type: "client_hello", user_token: token },
    ]);
  });
});
