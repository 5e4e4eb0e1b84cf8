// The whole read_file_as_base64 round trip in the real web view on a 20 MB file: from the
// page's call on the bridge to the parsed result's Base64 string, as the attachment code sees it
// through host.ts. Beside it, what the read costs the window: the longest time the host's window
// thread took to answer a window manager's ping meanwhile (x-window stall), the longest gap
// between answers to small calls the page keeps making while the read runs (which also counts
// the web process's own work on the answer), and the host process's peak resident memory.
// Usage: node roundtrip.mjs <build folder> [host binary]
//   The host binary defaults to the folder's velkari-desktop-test; another build's (one from
//   before a change) can be named to compare. The file is handed to the host by a real drop
//   (VELKARI_X_WINDOW, the build's x-window tool), as the host reads no file it was not given.
import { randomBytes } from "node:crypto";
import { access, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

import { startDesktop } from "../../tests/e2e-desktop/harness.mjs";

const build = path.resolve(process.argv[2] ?? "build");
const binary = path.resolve(process.argv[3] ?? path.join(build, "velkari-desktop-test"));
process.env.VELKARI_X_WINDOW ??= path.join(build, "tests", "e2e-desktop", "velkari-x-window");
try {
  await access(binary);
} catch {
  console.log(`read_file_as_base64 round trip: skipped, ${binary} is not built`);
  process.exit(0);
}

const size = 20 * 1000 * 1000;
const runs = 5;
const dir = await mkdtemp(path.join(tmpdir(), "velkari-roundtrip-"));
const file = path.join(dir, "attachment.bin");
await writeFile(file, randomBytes(size));
const app = await startDesktop({
  binary,
  env: { APPDATA: path.join(dir, "appdata"), XDG_CONFIG_HOME: path.join(dir, "config") },
});

const kib = async (pid, field) => {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? NaN);
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One kind of read, `runs` times: the round trip, the longest gap in the host's answers to
// other calls meanwhile, and the host's peak resident memory.
async function measure(host, cmd, file, expected, watchMs) {
  const times = [];
  const stalls = [];
  const pings = [];
  const peaks = [];
  for (let run = 0; run < runs; run++) {
    // Resets the peak to the present size, so each run's peak is its own.
    await writeFile(`/proc/${host}/clear_refs`, "5").catch(() => {});
    const watching = app.xWindow("stall", "Velkari", String(watchMs));
    await new Promise((resolve) => setTimeout(resolve, 100));
    const result = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const bridge = window.webkit.messageHandlers.velkari;
      const start = performance.now();
      let last = start, worst = 0, replied = false;
      const ping = () => bridge.postMessage({ cmd: "has_user_token", args: {} }).then(() => {
        const now = performance.now();
        worst = Math.max(worst, now - last);
        last = now;
        if (!replied) ping();
      });
      ping();
      // A large answer may come by address, to be fetched from the app's origin (as host.ts does).
      const whole = (reply) => !reply.startsWith("stream:") ? reply
        : fetch(reply.slice("stream:".length), { cache: "no-store" }).then((r) => r.text());
      bridge.postMessage({ cmd: arguments[0], args: { path: arguments[1] } })
        .then(whole)
        .then((text) => {
          // The gap up to the whole answer counts; the page's own parse after it is not the host's.
          replied = true;
          const stall = Math.max(worst, performance.now() - last);
          const value = JSON.parse(text);
          done({ ms: performance.now() - start, stall, length: (value.base64 ?? value.text).length, size: value.size });
        }).catch((error) => done({ error: String(error && (error.message ?? error)) }));`, [cmd, file]);
    if (result.error) throw new Error(result.error);
    if (result.size !== size || result.length !== expected) throw new Error(`unexpected answer ${JSON.stringify(result)}`);
    times.push(result.ms);
    stalls.push(result.stall);
    peaks.push(await kib(host, "VmHWM"));
    pings.push(Number(await watching));
  }
  times.sort((a, b) => a - b);
  console.log(`${cmd} round trip in the web view, 20 MB, ${runs} runs: ` +
    `median ${median(times).toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms`);
  console.log(`  longest the window's thread took to answer a ping meanwhile: median ${median(pings).toFixed(0)} ms, ` +
    `worst ${Math.max(...pings).toFixed(0)} ms`);
  console.log(`  longest wait for the host's answer to another call from the page: median ${median(stalls).toFixed(0)} ms, ` +
    `worst ${Math.max(...stalls).toFixed(0)} ms`);
  console.log(`  host peak resident memory during a read: median ${(median(peaks) / 1024).toFixed(0)} MiB, ` +
    `highest ${(Math.max(...peaks) / 1024).toFixed(0)} MiB`);
}

try {
  await app.waitFor("return document.getElementById('root').childElementCount > 0");
  // Text of NUL bytes is the costliest answer there is: each byte becomes six characters of JSON.
  const zeros = path.join(dir, "zeros.txt");
  await writeFile(zeros, Buffer.alloc(size));
  await app.xWindow("drop", "Velkari", "600", "400", file, zeros);
  const host = await app.hostPid();
  console.log(`host resident memory before: ${((await kib(host, "VmRSS")) / 1024).toFixed(0)} MiB`);
  await measure(host, "read_file_as_base64", file, Math.ceil(size / 3) * 4, 1500);
  await measure(host, "read_file_as_text", zeros, size, 6000);
} finally {
  await app.stop();
  await rm(dir, { recursive: true, force: true });
}
