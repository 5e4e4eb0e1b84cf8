// The whole read_file_as_base64 round trip in the real web view on a 20 MB file: from the
// page's call on the bridge to the parsed result's Base64 string, as the attachment code sees it
// through host.ts.
// Usage: node roundtrip.mjs <build folder>  (it drives the folder's velkari-desktop-test)
import { randomBytes } from "node:crypto";
import { access, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";

import { startDesktop } from "../../tests/e2e-desktop/harness.mjs";

const build = path.resolve(process.argv[2] ?? "build");
const binary = path.join(build, "velkari-desktop-test");
try {
  await access(binary);
} catch {
  console.log(`read_file_as_base64 round trip: skipped, ${binary} is not built`);
  process.exit(0);
}

const size = 20 * 1000 * 1000;
const runs = 7;
const dir = await mkdtemp(path.join(tmpdir(), "velkari-roundtrip-"));
const file = path.join(dir, "attachment.bin");
await writeFile(file, randomBytes(size));
const app = await startDesktop({
  binary,
  env: { APPDATA: path.join(dir, "appdata"), XDG_CONFIG_HOME: path.join(dir, "config") },
});
try {
  await app.waitFor("return document.getElementById('root').childElementCount > 0");
  const times = [];
  for (let run = 0; run < runs; run++) {
    const result = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const start = performance.now();
      window.webkit.messageHandlers.velkari.postMessage({ cmd: "read_file_as_base64", args: { path: arguments[0] } })
        .then((text) => JSON.parse(text))
        .then((value) => done({ ms: performance.now() - start, length: value.base64.length, size: value.size }),
              (error) => done({ error: String(error && error.message) }));`, [file]);
    if (result.error) throw new Error(result.error);
    if (result.size !== size || result.length !== Math.ceil(size / 3) * 4) throw new Error(`unexpected answer ${JSON.stringify(result)}`);
    times.push(result.ms);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`read_file_as_base64 round trip in the web view, 20 MB, ${runs} runs: ` +
    `median ${median.toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times.at(-1).toFixed(0)} ms`);
} finally {
  await app.stop();
  await rm(dir, { recursive: true, force: true });
}
