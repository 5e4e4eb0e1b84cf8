// Builds the Debian package from this build folder, unpacks it into a temporary root (no root
// rights, nothing installed into the machine) and checks what a user would get: the files in
// their places, the dependencies the web view needs, an installed host that draws its page, and
// an installed layout in which the host finds the daemon it ships with.
//
// The product cannot be driven over WebDriver, so the page is checked on the screen: Xvfb keeps
// its framebuffer in a file (-fbdir) that the test reads. The daemon search runs in the
// automation executable placed beside the installed host, because only it answers WebDriver;
// it shares every file with the product but main.cpp, and the search lives in those files.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { copyFile, mkdtemp, readdir, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { startDesktop, stopChild } from "../e2e-desktop/harness.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const build = process.env.VELKARI_BUILD_DIR;

// Reads an XWD file (the format of Xvfb's -fbdir screens) into {width, height, pixel(x, y)}.
function readXwd(bytes) {
  const field = (index) => bytes.readUInt32BE(index * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  assert.equal(bitsPerPixel, 32, "the test's Xvfb runs at depth 24, 32 bits a pixel");
  const start = headerSize + colours * 12;
  const read = byteOrder === 0 ? (at) => bytes.readUInt32LE(at) : (at) => bytes.readUInt32BE(at);
  return { width, height, pixel: (x, y) => read(start + y * bytesPerLine + x * 4) & 0xffffff };
}

// Distinct colours in the middle of the screen, where the centred window shows its page: a
// blank or unpainted view has one or two, a page with text and controls has many.
function coloursInMiddle(screen) {
  const seen = new Set();
  for (let y = Math.floor(screen.height * 0.3); y < screen.height * 0.7; y += 2)
    for (let x = Math.floor(screen.width * 0.3); x < screen.width * 0.7; x += 2) seen.add(screen.pixel(x, y));
  return seen.size;
}

describe("the Debian package", () => {
  let dir;
  let deb;
  let root;

  before(async () => {
    assert.ok(build, "CTest names the build folder in VELKARI_BUILD_DIR");
    dir = await mkdtemp(path.join(tmpdir(), "velkari-package-"));
    await run(process.env.VELKARI_CPACK || "cpack", ["-G", "DEB", "-B", path.join(dir, "out"), "--config", path.join(build, "CPackConfig.cmake")], { maxBuffer: 1 << 24 });
    const debs = (await readdir(path.join(dir, "out"))).filter((name) => name.endsWith(".deb"));
    assert.equal(debs.length, 1, debs.join(", "));
    deb = path.join(dir, "out", debs[0]);
    root = path.join(dir, "root");
    await run("dpkg-deb", ["-x", deb, root]);
  });

  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("installs the host, the daemon beside its resources, the menu entry, the icons and the licences", async () => {
    const { stdout } = await run("dpkg-deb", ["-c", deb]);
    const files = stdout.split("\n").map((line) => line.split(/\s+/).slice(5).join(" ")).filter((name) => name && !name.endsWith("/"));
    assert.deepEqual(files.sort(), [
      "./usr/bin/velkari-desktop",
      "./usr/share/applications/pro.brannock.velkari.desktop",
      "./usr/share/doc/velkari-desktop/code/highlight.js-BSD-3-Clause.txt",
      "./usr/share/doc/velkari-desktop/code/lowlight-MIT.txt",
      "./usr/share/doc/velkari-desktop/fonts/Fraunces-OFL.txt",
      "./usr/share/doc/velkari-desktop/fonts/JetBrains-Mono-OFL.txt",
      "./usr/share/icons/hicolor/128x128/apps/velkari-desktop.png",
      "./usr/share/icons/hicolor/256x256/apps/velkari-desktop.png",
      "./usr/share/icons/hicolor/32x32/apps/velkari-desktop.png",
      "./usr/share/velkari-desktop/velkari",
    ]);
    for (const program of ["usr/bin/velkari-desktop", "usr/share/velkari-desktop/velkari"])
      assert.ok((await stat(path.join(root, program))).mode & 0o111, `${program} is executable`);
    const entry = await readFile(path.join(root, "usr/share/applications/pro.brannock.velkari.desktop"), "utf8");
    assert.match(entry, /^Exec=velkari-desktop$/m);
    assert.match(entry, /^Icon=velkari-desktop$/m);
  });

  it("depends on the web view, its sandbox helpers and the URL opener", async () => {
    const { stdout } = await run("dpkg-deb", ["-f", deb, "Package", "Version", "Depends"]);
    assert.match(stdout, /^Package: velkari-desktop$/m);
    assert.match(stdout, /^Version: \d+\.\d+\.\d+$/m);
    const depends = stdout.match(/^Depends: (.*)$/m)?.[1] ?? "";
    const names = depends.split(",").map((entry) => entry.trim().split(/[\s(]/)[0]);
    for (const needed of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "bubblewrap", "xdg-dbus-proxy", "xdg-utils"])
      assert.ok(names.includes(needed), `Depends lacks ${needed}: ${depends}`);
  });

  it("runs the installed host, which draws its page", async () => {
    const screens = path.join(dir, "screens");
    await run("mkdir", ["-p", screens]);
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-fbdir", screens, "-nolisten", "tcp", "-br"],
      { stdio: ["ignore", "ignore", "ignore", "pipe"], detached: true });
    let host;
    try {
      const display = await new Promise((resolve, reject) => {
        let text = "";
        xvfb.stdio[3].on("data", (chunk) => { text += chunk; if (text.includes("\n")) resolve(`:${text.trim()}`); });
        xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
      });
      let errors = "";
      host = spawn(path.join(root, "usr/bin/velkari-desktop"), [], {
        env: { ...process.env, DISPLAY: display, APPDATA: path.join(dir, "appdata"), XDG_CONFIG_HOME: path.join(dir, "config"), NO_AT_BRIDGE: "1" },
        stdio: ["ignore", "ignore", "pipe"],
        detached: true,
      });
      host.stderr.on("data", (chunk) => { errors += chunk; });

      // A fresh user sees the sign-in screen; it needs nothing from the service to draw.
      const deadline = Date.now() + 60000;
      let colours = 0;
      while (colours < 16) {
        assert.equal(host.exitCode, null, `the installed host ended: ${errors}`);
        assert.ok(Date.now() < deadline, `the page was not drawn within a minute (${colours} colours in the middle): ${errors}`);
        await sleep(500);
        colours = coloursInMiddle(readXwd(await readFile(path.join(screens, "Xvfb_screen0"))));
      }
    } finally {
      await stopChild(host);
      await stopChild(xvfb);
    }
  });

  it("finds the daemon it installed, starts it and stops it", async () => {
    const bin = path.join(root, "usr/bin");
    const driven = path.join(bin, "velkari-desktop-test");
    await copyFile(process.env.VELKARI_DESKTOP_TEST_BINARY, driven);
    const appdata = path.join(dir, "appdata-driven");
    const app = await startDesktop({ binary: driven, env: { APPDATA: appdata, XDG_CONFIG_HOME: path.join(dir, "config") } });
    try {
      const daemon = path.join(root, "usr/share/velkari-desktop/velkari");
      assert.deepEqual(await app.invoke("find_demon_binary"), { ok: daemon });
      // With a machine token the daemon stays up, trying to reach its service.
      assert.deepEqual(await app.invoke("write_machine_token", { token: "machine-package-test" }), { ok: null });
      assert.deepEqual(await app.invoke("start_watchdog", { binaryPath: daemon }), { ok: null });
      let status;
      for (let i = 0; i < 100 && status?.ok?.running !== true; i++) {
        await sleep(100);
        status = await app.invoke("check_watchdog_running");
      }
      assert.equal(status?.ok?.running, true, JSON.stringify(status));
    } finally {
      await app.invoke("stop_watchdog").catch(() => {});
      await app.stop();
    }
  });
});
