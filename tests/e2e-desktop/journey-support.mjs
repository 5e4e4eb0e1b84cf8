// What the desktop journeys share: waiting for a condition, and a reference service of the
// journey's own on a free loopback port with a database in the journey's folder.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { freePort } from "./harness.mjs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Starts the reference service; `stop` ends it and waits for it to exit. */
export async function startService(dir) {
  const binary = process.env.VELKARI_SERVICE_BIN;
  if (!binary) throw new Error("VELKARI_SERVICE_BIN must name the built velkari-service");
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const child = spawn(binary, ["--listen", `127.0.0.1:${port}`, "--db", join(dir, "service.db"), "--quiet"], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  await until("the service", async () => {
    if (child.exitCode !== null) throw new Error(`velkari-service exited: ${log}`);
    return fetch(`${origin}/health`).then((r) => r.ok, () => false);
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { origin, stop };
}
