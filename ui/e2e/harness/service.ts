// Starts the reference service on a free loopback port with a fresh database for one test, and
// stops it afterwards. The binary's path comes from VELKARI_SERVICE_BIN, which the build sets.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export type Service = {
  origin: string;
  /** Everything the service printed, for the report of a failed test. */
  log: () => string;
  /** Approves a device code through the verify page's form, as a person in the browser would. */
  approve: (verifyUrl: string, email: string) => Promise<void>;
  /** Signs a user in over HTTP alone and yields the user token, for tests that start signed in. */
  userToken: (email: string) => Promise<string>;
  stop: () => Promise<void>;
};

export function serviceBinary(): string {
  const bin = process.env.VELKARI_SERVICE_BIN;
  if (!bin) throw new Error("VELKARI_SERVICE_BIN must name the built velkari-service binary");
  return bin;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

async function waitUntilHealthy(origin: string, child: ChildProcess, log: () => string) {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`velkari-service exited with ${child.exitCode}:\n${log()}`);
    try {
      const response = await fetch(`${origin}/health`);
      if (response.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`velkari-service did not become healthy:\n${log()}`);
}

export async function startService(extraArgs: string[] = []): Promise<Service> {
  const dir = mkdtempSync(join(tmpdir(), "velkari-e2e-"));
  // A port can be taken between asking and binding; one retry covers that race.
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const origin = `http://127.0.0.1:${port}`;
    const child = spawn(serviceBinary(), ["--listen", `127.0.0.1:${port}`, "--db", join(dir, "service.db"), ...extraArgs], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    child.stdout!.on("data", (chunk) => (output += chunk));
    child.stderr!.on("data", (chunk) => (output += chunk));
    const log = () => output;
    try {
      await waitUntilHealthy(origin, child, log);
    } catch (error) {
      child.kill("SIGKILL");
      if (attempt < 1 && /address already in use/i.test(output)) continue;
      rmSync(dir, { recursive: true, force: true });
      throw error;
    }

    const stop = async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dir, { recursive: true, force: true });
    };

    const approve = async (verifyUrl: string, email: string) => {
      const url = new URL(verifyUrl);
      const code = url.searchParams.get("code");
      if (!code) throw new Error(`No code in ${verifyUrl}`);
      const page = await fetch(url);
      if (page.status !== 200) throw new Error(`The verify page answered ${page.status}`);
      const response = await fetch(new URL("/auth/verify", url), {
        method: "POST",
        headers: { "Content-Type": "application/x-www-form-urlencoded" },
        body: new URLSearchParams({ code, email }).toString(),
      });
      if (response.status !== 200) throw new Error(`Approval answered ${response.status}: ${await response.text()}`);
    };

    const userToken = async (email: string) => {
      const started = await fetch(`${origin}/auth/device-code`, { method: "POST" });
      const { code, verify_url } = (await started.json()) as { code: string; verify_url: string };
      await approve(verify_url, email);
      const answer = (await (await fetch(`${origin}/auth/device-token?code=${encodeURIComponent(code)}`)).json()) as {
        status: string;
        token?: string;
      };
      if (answer.status !== "approved" || !answer.token) throw new Error(`Sign-in over HTTP ended ${answer.status}`);
      return answer.token;
    };

    return { origin, log, approve, userToken, stop };
  }
}
