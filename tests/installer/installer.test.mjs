// The Windows installer as a user meets it, under wine in the prefix that scripts/test-windows
// prepared: a silent install for the current user alone, the installed program starting on a
// machine without the WebView2 Runtime (wine has none), the uninstaller stopping a running
// daemon and leaving nothing but the user's data, and the installer's runtime check against the
// registry entries the runtime makes.
//
// VELKARI_INSTALLER names the installer and VELKARI_RUNTIME_CHECK the runtime check built on its
// own (both in build-windows/installer); WINEPREFIX comes from the script.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { access, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const installer = process.env.VELKARI_INSTALLER;
const runtimeCheck = process.env.VELKARI_RUNTIME_CHECK;

const exists = (file) => access(file).then(() => true, () => false);

async function waitFor(condition, ms, what) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await sleep(200);
  }
  assert.fail(`${what} within ${ms} ms`);
}

// A Windows program's exit code and output; a non-zero exit is an answer here, not a failure.
async function wine(args, env = {}) {
  try {
    const { stdout, stderr } = await run("wine", args, { env: { ...process.env, ...env }, timeout: 120_000, maxBuffer: 1 << 24 });
    return { code: 0, stdout, stderr };
  } catch (error) {
    if (error.code === undefined || typeof error.code === "string") throw error;
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

// A folder as the prefix's Windows programs see it, and where it lies on this machine.
async function windowsFolder(variable) {
  const { stdout } = await wine(["cmd", "/c", `echo %${variable}%`]);
  const windows = stdout.trim();
  const { stdout: unix } = await run("winepath", ["-u", windows]);
  return { windows, unix: unix.trim() };
}

const uninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velkari";

async function uninstallEntry() {
  const { code, stdout } = await wine(["reg", "query", uninstallKey]);
  if (code !== 0) return null;
  const values = {};
  for (const line of stdout.split(/\r?\n/)) {
    const match = /^\s+(\S+)\s+REG_\w+\s+(.*)$/.exec(line);
    if (match) values[match[1]] = match[2].trim();
  }
  return values;
}

describe("the Windows installer", () => {
  let local;
  let roaming;
  let installDir;
  let shortcut;
  let dataDir;
  let scratch;

  before(async () => {
    assert.ok(installer && runtimeCheck, "scripts/test-windows names the installer and the runtime check");
    assert.ok(process.env.WINEPREFIX, "scripts/test-windows prepares the wine prefix");
    local = await windowsFolder("LOCALAPPDATA");
    roaming = await windowsFolder("APPDATA");
    installDir = path.join(local.unix, "Programs", "Velkari");
    shortcut = path.join(roaming.unix, "Microsoft", "Windows", "Start Menu", "Programs", "Velkari.lnk");
    dataDir = path.join(roaming.unix, "velkari");
    scratch = await mkdtemp(path.join(tmpdir(), "velkari-installer-"));
  });

  after(async () => {
    if (scratch) await rm(scratch, { recursive: true, force: true });
  });

  it("asks for no administrator rights and installs silently for this user", async () => {
    // The manifest is stored as it is in the installer's resources.
    const bytes = await readFile(installer);
    assert.ok(bytes.includes(Buffer.from('level="asInvoker"')), "the installer's manifest asks for the user's own rights");

    const installed = await wine([installer, "/S"]);
    assert.equal(installed.code, 0, installed.stderr);
    assert.deepEqual((await readdir(installDir)).sort(), ["WebView2Loader.dll", "uninstall.exe", "velkari-desktop.exe", "velkari.exe"]);
    assert.ok(await exists(shortcut), "the Start-menu entry");

    const entry = await uninstallEntry();
    assert.ok(entry, "the uninstaller is registered for the user");
    const folder = `${local.windows}\\Programs\\Velkari`;
    assert.equal(entry.DisplayName, "Velkari");
    assert.equal(entry.InstallLocation, folder);
    assert.equal(entry.UninstallString, `"${folder}\\uninstall.exe"`);
    assert.equal(entry.QuietUninstallString, `"${folder}\\uninstall.exe" /S`);
  });

  it("installs a program that starts and names the missing WebView2 Runtime", async () => {
    // The stand-in loader answers as the real one does on a machine without the runtime.
    const started = await wine([path.join(installDir, "velkari-desktop.exe")], {
      VELKARI_NO_FATAL_DIALOG: "1",
      VELKARI_FAKE_WEBVIEW_NO_RUNTIME: "1",
    });
    assert.notEqual(started.code, 0);
    assert.match(started.stderr, /WebView2 Runtime/);
  });

  it("stops a running daemon on uninstall and leaves nothing but the user's data", async () => {
    await mkdir(dataDir, { recursive: true });
    await writeFile(path.join(dataDir, "device_id"), "00000000-0000-4000-8000-000000000000");
    const daemon = spawn("wine", [path.join(installDir, "velkari.exe")], { stdio: "ignore" });
    let ended = false;
    daemon.on("exit", () => (ended = true));
    try {
      await waitFor(() => exists(path.join(dataDir, "watchdog.pid")), 30_000, "the daemon published its pid");
      const uninstalled = await wine([path.join(installDir, "uninstall.exe"), "/S"]);
      assert.equal(uninstalled.code, 0, uninstalled.stderr);
      // The uninstaller goes on from a copy of itself, so its first process returns at once.
      await waitFor(async () => ended, 20_000, "the daemon ended");
      await waitFor(async () => !(await exists(installDir)), 30_000, "the program folder was removed");
    } finally {
      if (!ended) daemon.kill("SIGKILL");
    }
    assert.equal(await exists(shortcut), false, "the Start-menu entry is gone");
    assert.equal(await uninstallEntry(), null, "the Apps-list entry is gone");
    assert.equal(await readFile(path.join(dataDir, "device_id"), "utf8"), "00000000-0000-4000-8000-000000000000");
  });

  it("removes the user's data only when asked to", async () => {
    assert.equal((await wine([installer, "/S"])).code, 0);
    assert.equal((await wine([path.join(installDir, "uninstall.exe"), "/S", "/REMOVEDATA"])).code, 0);
    await waitFor(async () => !(await exists(installDir)) && !(await exists(dataDir)), 30_000, "the program and the data were removed");
  });

  it("finds the runtime wherever it registers itself and refuses one that is too old", async () => {
    const client = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    const places = {
      machine: `HKEY_LOCAL_MACHINE\\Software\\${client}`,
      machine32: `HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\${client}`,
      user: `HKEY_CURRENT_USER\\Software\\${client}`,
    };
    const cases = [
      { entries: {}, verdict: "missing " },
      { entries: { user: "0.0.0.0" }, verdict: "missing " },
      { entries: { user: "112.0.1722.58" }, verdict: "old 112.0.1722.58" },
      { entries: { machine32: "113.0.1774.30" }, verdict: "ok 113.0.1774.30" },
      { entries: { machine: "120.0.2210.91" }, verdict: "ok 120.0.2210.91" },
      // A per-user runtime newer than an old machine-wide one is the one WebView2 uses.
      { entries: { machine32: "109.0.1518.61", user: "120.0.2210.91" }, verdict: "ok 120.0.2210.91" },
    ];
    const registry = path.join(scratch, "runtime.reg");
    const result = path.join(scratch, "verdict.txt");
    const { stdout: resultWindows } = await run("winepath", ["-w", result]);
    const apply = async (entries) => {
      const lines = ["Windows Registry Editor Version 5.00", ""];
      for (const key of Object.values(places)) lines.push(`[-${key.replace(/\\\{.*$/, "")}]`);
      for (const [place, version] of Object.entries(entries)) lines.push("", `[${places[place]}]`, `"pv"="${version}"`);
      await writeFile(registry, lines.join("\r\n") + "\r\n");
      assert.equal((await wine(["regedit", "/S", registry])).code, 0);
    };
    try {
      for (const { entries, verdict } of cases) {
        await apply(entries);
        await rm(result, { force: true });
        assert.equal((await wine([runtimeCheck, resultWindows.trim()])).code, 0);
        assert.equal(await readFile(result, "utf8"), verdict, JSON.stringify(entries));
      }
    } finally {
      await apply({});
    }
  });
});
