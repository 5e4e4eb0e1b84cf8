// The web content process of the real window runs in WebKit's sandbox: namespaces of its own,
// none of the user's files in view, and the page still loads, draws and reaches the host. When
// the sandbox cannot be built the host refuses to start and says what is missing.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { access, mkdtemp, readFile, readlink, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { startDesktop, startXvfb, stopChild } from "./harness.mjs";

const binary = process.env.VELKARI_DESKTOP_BINARY;

describe("the web content sandbox", () => {
  let app;
  let dir;
  let host;
  let web;

  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), "velkari-sandbox-"));
    app = await startDesktop({ unprivileged: true, env: { APPDATA: path.join(dir, "appdata") } });
    await app.waitFor("return document.getElementById('root').childElementCount > 0");
    host = await app.hostPid();
    const below = await app.processes();
    web = below.filter((entry) => entry.name === "WebKitWebProces");
    assert.equal(web.length, 1, `one web process below the host: ${JSON.stringify(below)}`);
  });

  after(async () => {
    await app?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("puts the web process in user and mount namespaces apart from the host's, and in no view of its pids", async () => {
    for (const kind of ["user", "mnt"]) {
      const ours = await readlink(`/proc/${host}/ns/${kind}`);
      const theirs = await readlink(`/proc/${web[0].pid}/ns/${kind}`);
      assert.notEqual(theirs, ours, `${kind} namespace of the web process`);
    }
    // The kernel tells its pid inside the sandbox's pid namespace, where the host does not exist.
    const status = await readFile(`/proc/${web[0].pid}/status`, "utf8");
    const pids = /^NSpid:\s+(.+)$/m.exec(status)[1].trim().split(/\s+/).map(Number);
    assert.ok(pids.length > 1 && pids.at(-1) < 10, `NSpid ${pids}`);
  });

  it("keeps the user's data folder out of the web process's view", async () => {
    // The host has written the device id by now; the same path seen from inside the sandbox
    // must not exist, or a renderer exploit could read the user's tokens beside it.
    assert.match((await app.invoke("get_device_id")).ok ?? "", /^[0-9a-f-]{36}$/);
    const file = path.join(dir, "appdata", "velkari", "device_id");
    await access(file);
    await assert.rejects(access(`/proc/${web[0].pid}/root${file}`), { code: "ENOENT" });
  });

  it("still loads the page, draws it and answers the bridge", async () => {
    const page = await app.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => done({ href: location.href, children: document.getElementById("root").childElementCount,
        height: document.body.getBoundingClientRect().height }));`);
    assert.equal(page.href, "velkari://localhost/index.html");
    assert.ok(page.children > 0 && page.height > 0, JSON.stringify(page));
    const answer = await app.invoke("has_user_token");
    assert.deepEqual(answer, { ok: false });
  });
});

describe("a sandbox that cannot start", () => {
  let xvfb;
  before(async () => { xvfb = await startXvfb(); });
  after(async () => { await stopChild(xvfb?.child); });

  // The host runs inside a bubblewrap of the test's own, which either hides a program the
  // sandbox is made of or forbids the namespaces it needs. Each must end start-up at once with
  // one message naming the cause, never show the page unsandboxed.
  const cases = [
    { name: "bubblewrap is not installed", wrap: ["--ro-bind", "/dev/null", "/usr/bin/bwrap"],
      message: /^Velkari could not run: the web content sandbox cannot start: bwrap \(package bubblewrap\) not found$/m },
    { name: "xdg-dbus-proxy is not installed", wrap: ["--ro-bind", "/dev/null", "/usr/bin/xdg-dbus-proxy"],
      message: /^Velkari could not run: the web content sandbox cannot start: xdg-dbus-proxy \(package xdg-dbus-proxy\) not found$/m },
    // As an ordinary user, where bubblewrap needs a user namespace and may not make one.
    { name: "namespaces are not allowed", wrap: ["--uid", "1000", "--gid", "1000", "--disable-userns"],
      message: /^Velkari could not run: the web content sandbox cannot start \(.+\): bubblewrap says ".*namespace.*"$/m },
  ];
  for (const { name, wrap, message } of cases) {
    it(`fails clearly when ${name}`, async () => {
      const dir = await mkdtemp(path.join(tmpdir(), "velkari-nosandbox-"));
      try {
        const child = spawn("bwrap", ["--dev-bind", "/", "/", "--unshare-user", ...wrap, "--", binary], {
          env: { ...process.env, DISPLAY: xvfb.display, APPDATA: dir, PATH: "/usr/bin:/bin", NO_AT_BRIDGE: "1" },
          stdio: ["ignore", "ignore", "pipe"],
        });
        let stderr = "";
        child.stderr.on("data", (chunk) => { stderr += chunk; });
        const code = await new Promise((resolve) => child.on("exit", (status, signal) => resolve(status ?? signal)));
        assert.equal(code, 1, stderr);
        assert.match(stderr, message);
      } finally {
        await rm(dir, { recursive: true, force: true });
      }
    });
  }
});
