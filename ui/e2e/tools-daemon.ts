// A paired reference daemon for the tool-activity journeys: the account's computer is paired over
// HTTP, as the setup screen would, and the daemon runs on its machine token in a data folder of
// its own, working in a small project folder that the test fills.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { serviceBinary, type Service } from "./harness/service";

export type Daemon = {
  projectPath: string;
  machineToken: string;
  log: () => string;
  stop: () => Promise<void>;
};

function daemonBinary(): string {
  const explicit = process.env.VELKARI_DAEMON_BIN;
  if (explicit) return explicit;
  // The build puts the daemon beside the service: <build>/reference/{service,daemon}.
  const guess = resolve(dirname(serviceBinary()), "../daemon/velkari");
  if (!existsSync(guess)) throw new Error("VELKARI_DAEMON_BIN must name the built reference daemon");
  return guess;
}

async function json(response: Response) {
  if (!response.ok) throw new Error(`${response.url} answered ${response.status}: ${await response.text()}`);
  return response.json();
}

/** Pairs a computer with the user's account and returns its machine token. */
export async function pairMachine(service: Service, userToken: string, deviceId: string): Promise<string> {
  const init = await json(await fetch(`${service.origin}/machines/pair/init`, { method: "POST" }));
  await json(
    await fetch(`${service.origin}/machines/pair/claim`, {
      method: "POST",
      headers: { Authorization: `Bearer ${userToken}`, "Content-Type": "application/json" },
      body: JSON.stringify({ code: init.pairing_code, machine_name: "test-box", device_id: deviceId }),
    }),
  );
  const status = await json(
    await fetch(`${service.origin}/machines/pair/status?token=${encodeURIComponent(init.pairing_token)}`),
  );
  if (status.status !== "paired") throw new Error(`Pairing ended ${status.status}`);
  return status.machineToken as string;
}

export type DaemonOptions = {
  /** Files of the project folder, by relative name. */
  files?: Record<string, string>;
  /** Pause between the agent's streamed pieces; 0 unless a test needs to watch work in progress. */
  paceMs?: number;
};

export async function startDaemon(service: Service, machineToken: string, options: DaemonOptions = {}): Promise<Daemon> {
  const root = mkdtempSync(join(tmpdir(), "velkari-tools-"));
  const dataDir = join(root, "appdata", "velkari");
  const projectPath = join(root, "project");
  mkdirSync(dataDir, { recursive: true });
  mkdirSync(projectPath, { recursive: true });
  writeFileSync(join(dataDir, "machine_token"), machineToken);
  for (const [name, text] of Object.entries(options.files ?? {})) {
    mkdirSync(dirname(join(projectPath, name)), { recursive: true });
    writeFileSync(join(projectPath, name), text);
  }

  const child: ChildProcess = spawn(daemonBinary(), ["--service", service.origin], {
    env: { ...process.env, APPDATA: join(root, "appdata"), VELKARI_DEMO_PACE_MS: String(options.paceMs ?? 0) },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout!.on("data", (chunk) => (output += chunk));
  child.stderr!.on("data", (chunk) => (output += chunk));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(root, { recursive: true, force: true });
  };
  return { projectPath, machineToken, log: () => output, stop };
}
