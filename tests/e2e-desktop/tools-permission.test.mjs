// One permission round trip in the real desktop window: the window's own daemon asks before it
// runs a command, the request waits in the permission bar with the whole command, the user
// allows it, and the command's output comes back into the conversation. Then a hostile command,
// tall and hiding a direction override, shows its escape and keeps Allow disabled until its end
// has been scrolled to; denied, it never runs.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { clickButton, endJourney, pair, pickProject, send, startService, userToken } from "./journey-support.mjs";

function xPicture(display, file) {
  return new Promise((done, fail) =>
    execFile("import", ["-display", display, "-window", "root", file], (error) => (error ? fail(error) : done())));
}

test("a command the agent wants to run is shown in full, allowed, and its output comes back", async (t) => {
  const root = await mkdtemp(join(tmpdir(), "velkari-tools-desktop-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const config = join(root, "config");
  const runtime = join(root, "runtime");
  const project = join(root, "project");
  await mkdir(appdata);
  await mkdir(config);
  await mkdir(runtime, { mode: 0o700 });
  await mkdir(project);
  await writeFile(join(project, "hello.txt"), "hello from the project\n");
  // No session bus: the token key goes to a key file under the private config folder instead of
  // the keyring of whoever runs the tests.
  delete process.env.DBUS_SESSION_BUS_ADDRESS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: { APPDATA: appdata, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime, VELKARI_TEST_SERVICE_ORIGIN: service.origin },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    if (!("ok" in (await app.invoke("find_demon_binary")))) {
      t.skip("this build has no daemon for the window to start");
      return;
    }

    // The account and the pairing are made over HTTP; the window stores the tokens through its
    // own commands and then starts afresh, as after a sign-in.
    const token = await userToken(service.origin, "tools@example.com");
    const deviceId = (await app.invoke("get_device_id")).ok;
    const machineToken = await pair(service.origin, token, deviceId);
    assert.deepEqual(await app.invoke("write_user_token", { token }), { ok: null });
    assert.deepEqual(await app.invoke("write_machine_token", { token: machineToken }), { ok: null });
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 30000);

    await pickProject(app, project);
    await app.waitFor(`return document.querySelector(".project-strip")?.textContent.includes(${JSON.stringify(project)})`, 20000);

    const command = "cat hello.txt && echo exit-status-follows";
    await send(app, `bash ${command}`);

    const detail = await app.waitFor(`return document.querySelector('[data-testid="permission-bar"] [data-testid="permission-detail"]')?.textContent`, 30000);
    assert.equal(detail, command);
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) await app.screenshot(join(shots, "desktop-tools-permission-bar.png"));

    // Allow takes a moment to become usable after a request appears, so it is clicked once it is.
    // A loaded machine can take seconds for that; if it never comes, the failure says what the
    // request's box looked like, which is what decides whether Allow is usable.
    try {
      await app.waitFor(clickButton('[data-testid="permission-bar"]', "Разрешить"), 20000);
    } catch (error) {
      const box = await app.execute(`
        const box = document.querySelector('[data-testid="permission-box"]');
        return box && { seen: box.dataset.seen, scrollHeight: box.scrollHeight, clientHeight: box.clientHeight,
          scrollTop: box.scrollTop, scrollWidth: box.scrollWidth, clientWidth: box.clientWidth };`);
      throw new Error(`Allow never became usable; the request's box: ${JSON.stringify(box)}`, { cause: error });
    }
    await app.waitFor(`return document.querySelector('[data-testid="permission-bar"]') === null`, 10000);
    await app.waitFor(`return document.querySelector('.tool-card[data-tool="bash"][data-status="success"]') !== null`, 30000);
    // A finished answer is drawn anew in the message list; the card is opened once it has been.
    await app.waitFor(`return document.querySelector('[data-streaming="true"]') === null`, 30000);
    await app.execute(`document.querySelector('.tool-card[data-tool="bash"]').click(); return true;`);
    const output = await app.waitFor(`
      const lines = [...document.querySelectorAll('.tool-card[data-tool="bash"] .tool-output-line')].map((l) => l.textContent);
      const badge = document.querySelector('.tool-card[data-tool="bash"] .tool-exit-badge')?.textContent;
      return lines.length > 0 && badge ? { lines, badge } : null;`, 10000);
    assert.deepEqual(output, { lines: ["hello from the project", "exit-status-follows"], badge: "код 0" });
    if (shots) await app.screenshot(join(shots, "desktop-tools-result.png"));

    // A tall command with a direction override on its last line.
    const hostile = `${Array.from({ length: 40 }, (_, i) => `echo line-${i + 1}`).join("\n")}\ntouch pwned-by-bidi \u202e# txt.gpj`;
    await send(app, `bash ${hostile}`);
    const shown = await app.waitFor(`
      const bar = document.querySelector('[data-testid="permission-bar"]');
      const detail = bar?.querySelector('[data-testid="permission-detail"]');
      if (!detail) return null;
      const allow = [...bar.querySelectorAll("button")].find((b) => b.textContent.trim() === "Разрешить");
      return {
        last: detail.innerText.split("\\n").at(-1),
        lines: bar.querySelector('[data-testid="permission-lines"]').textContent,
        escapes: [...detail.querySelectorAll(".permission-escape")].map((e) => e.textContent),
        allowDisabled: allow.disabled,
        bidi: getComputedStyle(detail).unicodeBidi,
      };`, 30000);
    assert.deepEqual(shown, {
      last: "touch pwned-by-bidi ⟨U+202E RLO⟩# txt.gpj",
      lines: "41 строка",
      escapes: ["⟨U+202E RLO⟩"],
      allowDisabled: true,
      bidi: "bidi-override",
    });
    // The picture of the window as the X server draws it, to look at the box itself.
    // The X server shows a frame a little after the page has it.
    if (shots) {
      await new Promise((done) => setTimeout(done, 800));
      await xPicture(app.display, join(shots, "desktop-tools-approval-x.png"));
    }
    await app.execute(`const box = document.querySelector('[data-testid="permission-box"]'); box.scrollTop = box.scrollHeight; return true;`);
    await app.waitFor(`return [...document.querySelectorAll('[data-testid="permission-bar"] button')]
      .find((b) => b.textContent.trim() === "Разрешить")?.disabled === false`, 10000);
    assert.ok(await app.execute(clickButton('[data-testid="permission-bar"]', "Отклонить")));
    await app.waitFor(`return document.querySelector('[data-testid="permission-bar"]') === null`, 10000);
    await app.waitFor(`return document.querySelector('[data-streaming="true"]') === null`, 30000);
    assert.equal(existsSync(join(project, "pwned-by-bidi")), false);
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
