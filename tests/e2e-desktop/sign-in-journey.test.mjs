// A newcomer's first run of the real desktop window: an empty data directory, sign-in through
// the service's verify page (approved over HTTP, as the person in the browser would), and the
// chat screen at the end, with the tokens stored as the host must store them.
//
// Needs VELKARI_DESKTOP_BINARY (the automation executable) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile, readdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { endJourney, recordingXdgOpen, startService, until } from "./journey-support.mjs";

test("sign-in from an empty data directory reaches the chat and stores protected tokens", async () => {
  const root = await mkdtemp(join(tmpdir(), "velkari-journey-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const config = join(root, "config");
  const runtime = join(root, "runtime");
  await mkdir(appdata);
  await mkdir(config);
  await mkdir(runtime, { mode: 0o700 });
  const opened = join(root, "opened.txt");
  const bin = await recordingXdgOpen(root, opened);

  // No session bus: the token key then goes to a key file under the private config folder
  // instead of the keyring of whoever runs the tests.
  delete process.env.DBUS_SESSION_BUS_ADDRESS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: {
        APPDATA: appdata,
        XDG_CONFIG_HOME: config,
        XDG_RUNTIME_DIR: runtime,
        PATH: `${bin}:${process.env.PATH}`,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });

    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) await app.screenshot(join(shots, "desktop-login.png"));
    assert.deepEqual(await readdir(dataDir).catch(() => []), [], "a newcomer starts with no stored files");

    await app.execute(`
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Войти");
      button.click();
      return true;`);
    const verifyUrl = (await until("the browser to be opened", () => readFile(opened, "utf8").catch(() => ""))).trim();
    if (shots) await app.screenshot(join(shots, "desktop-login-waiting.png"));
    assert.ok(verifyUrl.startsWith(`${service.origin}/auth/verify?code=`), verifyUrl);

    // The person approves in the browser: the verify page, then its form.
    const page = await fetch(verifyUrl);
    assert.equal(page.status, 200);
    const approval = await fetch(`${service.origin}/auth/verify`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ code: new URL(verifyUrl).searchParams.get("code"), email: "newcomer@example.com" }),
    });
    assert.equal(approval.status, 200);

    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 30000);
    if (shots) await app.screenshot(join(shots, "desktop-chat.png"));

    // The chat screen publishes the token once it has started the conversation, just after it
    // first appears.
    const token = await app.waitFor(`return typeof window.__velkari_userToken === "string" && window.__velkari_userToken`, 10000);
    assert.equal(typeof token, "string");
    const me = await fetch(`${service.origin}/auth/me`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal((await me.json()).user.email, "newcomer@example.com");

    const files = await readdir(dataDir);
    assert.ok(files.includes("user_token") && files.includes("machine_token"), files.join(", "));
    const stored = await readFile(join(dataDir, "user_token"));
    assert.ok(stored.length > 0);
    assert.equal(stored.includes(Buffer.from(token)), false, "the user token is stored protected, not in the clear");
    assert.ok((await readFile(join(dataDir, "machine_token"), "utf8")).trim().length > 0);
    // Where the build has a daemon to find, the window has started it for the new machine
    // token; it is stopped again below.
    if ("ok" in (await app.invoke("find_demon_binary"))) {
      assert.equal((await app.invoke("check_watchdog_running")).ok?.running, true);
    }
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
