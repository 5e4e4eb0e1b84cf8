// Starts the reference service (and the daemon) as real processes on free loopback ports with
// private temporary folders, signs a user in over HTTP the way a browser would, and stops
// everything it started. The binaries' paths come from the environment that CTest sets.

import { spawn, type ChildProcess } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

export type Running = { process: ChildProcess; output: () => string; stop: () => Promise<void> };

function requireBinary(variable: string): string {
  const value = process.env[variable];
  if (!value) throw new Error(`${variable} must name the built binary (CTest sets it)`);
  return value;
}

async function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await exited;
  clearTimeout(timer);
}

function collect(child: ChildProcess): () => string {
  let text = "";
  child.stdout?.on("data", (chunk) => (text += chunk));
  child.stderr?.on("data", (chunk) => (text += chunk));
  return () => text;
}

export async function waitFor<T>(probe: () => T | undefined | null | false, what: string, timeoutMs = 10000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export type Service = Running & { origin: string; folder: string };

export async function startService(): Promise<Service> {
  const folder = await mkdtemp(path.join(tmpdir(), "velkari-conv-service-"));
  const child = spawn(
    requireBinary("VELKARI_SERVICE_BIN"),
    ["--listen", "127.0.0.1:0", "--db", path.join(folder, "service.db"), "--quiet"],
    {
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  const output = collect(child);
  const stop = async () => {
    await stopProcess(child);
    await rm(folder, { recursive: true, force: true });
  };
  try {
    const origin = await waitFor(() => /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output())?.[1], "the service to listen");
    return { process: child, output, stop, origin, folder };
  } catch (error) {
    await stop();
    throw new Error(`${(error as Error).message}\n${output()}`, { cause: error });
  }
}

/** The device-code sign-in, approved by posting the verification form as the user's browser would. */
export async function signIn(origin: string, email: string): Promise<string> {
  const code = ((await (await fetch(`${origin}/auth/device-code`, { method: "POST" })).json()) as { code: string }).code;
  const approval = await fetch(`${origin}/auth/verify`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code, email }).toString(),
  });
  if (approval.status !== 200) throw new Error(`verification refused: HTTP ${approval.status}`);
  const grant = (await (await fetch(`${origin}/auth/device-token?code=${encodeURIComponent(code)}`)).json()) as {
    status: string;
    token?: string;
  };
  if (grant.status !== "approved" || !grant.token) throw new Error(`sign-in not approved: ${grant.status}`);
  return grant.token;
}

export async function storedMessages(origin: string, token: string, sessionId: string) {
  const answer = await fetch(`${origin}/sessions/${encodeURIComponent(sessionId)}/messages`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  return ((await answer.json()) as { messages: { role: string; content: Record<string, unknown> }[] }).messages;
}

export async function storedSessions(origin: string, token: string) {
  const answer = await fetch(`${origin}/sessions`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await answer.json()) as { sessions: { id: string; title: string; mode: string }[] }).sessions;
}

/** Points the page's service client and relay address at the given origin, as the host does. */
export function useServiceOrigin(origin: string): void {
  (globalThis as { window?: unknown }).window = { __VELKARI_CONFIG__: { serviceOrigin: origin } };
}

/** Pairs a computer with the user's account over HTTP and yields the machine token. */
export async function pairMachine(origin: string, token: string, machineName: string): Promise<string> {
  const start = (await (await fetch(`${origin}/machines/pair/init`, { method: "POST" })).json()) as {
    pairing_code: string;
    pairing_token: string;
  };
  const claim = await fetch(`${origin}/machines/pair/claim`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify({ code: start.pairing_code, machine_name: machineName, device_id: `device-${machineName}` }),
  });
  if (!claim.ok) throw new Error(`pairing claim refused: HTTP ${claim.status} ${await claim.text()}`);
  const status = (await (
    await fetch(`${origin}/machines/pair/status?token=${encodeURIComponent(start.pairing_token)}`)
  ).json()) as {
    status: string;
    machineToken?: string;
  };
  if (status.status !== "paired" || !status.machineToken) throw new Error(`pairing not finished: ${status.status}`);
  return status.machineToken;
}

export type Daemon = Running & {
  projectFolder: string;
  /** Kills the daemon at once, as a crash or a user ending the process would. */
  kill: () => Promise<void>;
  /** Starts a daemon again on the same data directory, as the host's daemon sequence would. */
  restart: () => Promise<Daemon>;
};

function spawnDaemon(origin: string, appData: string, projectFolder: string): Daemon {
  const child = spawn(requireBinary("VELKARI_DAEMON_BIN"), [], {
    env: { ...process.env, APPDATA: appData, VELKARI_SERVICE_ORIGIN: origin, VELKARI_DEMO_PACE_MS: "5" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = collect(child);
  return {
    process: child,
    output,
    projectFolder,
    stop: async () => {
      await stopProcess(child);
      await rm(appData, { recursive: true, force: true });
    },
    kill: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
      child.kill("SIGKILL");
      await exited;
    },
    restart: async () => spawnDaemon(origin, appData, projectFolder),
  };
}

/** Starts the daemon with its own data directory holding the machine token, as the desktop would. */
export async function startDaemon(origin: string, machineToken: string): Promise<Daemon> {
  const appData = await mkdtemp(path.join(tmpdir(), "velkari-conv-daemon-"));
  const projectFolder = path.join(appData, "project");
  await mkdir(path.join(appData, "velkari"), { recursive: true });
  await mkdir(projectFolder, { recursive: true });
  await writeFile(path.join(appData, "velkari", "machine_token"), machineToken);
  await writeFile(path.join(projectFolder, "notes.txt"), "first line\n");
  return spawnDaemon(origin, appData, projectFolder);
}

/** Starts the service again on the same port and database, as after a crash of the relay. */
export async function restartService(previous: Service): Promise<Service> {
  const port = new URL(previous.origin).port;
  const child = spawn(
    requireBinary("VELKARI_SERVICE_BIN"),
    ["--listen", `127.0.0.1:${port}`, "--db", path.join(previous.folder, "service.db"), "--quiet"],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  const output = collect(child);
  const stop = async () => {
    await stopProcess(child);
    await rm(previous.folder, { recursive: true, force: true });
  };
  await waitFor(() => output().includes("listening on"), `the service to listen again\n${output()}`);
  return { process: child, output, stop, origin: previous.origin, folder: previous.folder };
}
