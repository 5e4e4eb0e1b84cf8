// Code mode's views in the real desktop window, at a small window size where they crowd each
// other: the folder strip above the messages, the permission bar with a command, a command's
// result, a read file, and the agent's question above the composer. And what must stay with Code
// mode: its prompt suggestion does not follow the user into Chat, and the sidebar highlights a
// project only when the main area shows it.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the window as the X server shows it go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { clickButton, endJourney, pair, pickProject, send, startService, userToken } from "./journey-support.mjs";
import { savePicture } from "./x-picture.mjs";

const turnEnded = `return document.querySelector('[data-streaming="true"]') === null &&
  document.querySelector('[data-testid="permission-bar"]') === null`;

// How many times `text` occurs in the text of the element `selector`.
const occurrences = (selector, text) => `
  const element = document.querySelector(${JSON.stringify(selector)});
  return element ? element.textContent.split(${JSON.stringify(text)}).length - 1 : -1;`;

test("Code mode's views keep clear of each other and say each thing once", async (t) => {
  const root = await mkdtemp(join(tmpdir(), "velkari-code-views-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const config = join(root, "config");
  const runtime = join(root, "runtime");
  const project = join(root, "a-project-folder-with-a-long-name", "project");
  await mkdir(appdata);
  await mkdir(config);
  await mkdir(runtime, { mode: 0o700 });
  await mkdir(project, { recursive: true });
  await writeFile(join(project, "hello.txt"), "hello from the project\nsecond line of the file\n");
  delete process.env.DBUS_SESSION_BUS_ADDRESS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      screen: "900x600x24",
      env: { APPDATA: appdata, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime, VELKARI_TEST_SERVICE_ORIGIN: service.origin },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    if (!("ok" in (await app.invoke("find_demon_binary")))) {
      t.skip("this build has no daemon for the window to start");
      return;
    }
    const token = await userToken(service.origin, "code@example.com");
    const machineToken = await pair(service.origin, token, (await app.invoke("get_device_id")).ok);
    assert.deepEqual(await app.invoke("write_user_token", { token }), { ok: null });
    assert.deepEqual(await app.invoke("write_machine_token", { token: machineToken }), { ok: null });
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 30000);
    await app.windowRect({ x: 0, y: 0, width: 900, height: 600 });
    await pickProject(app, project);

    // A command: the permission bar shows it once, in its box.
    const command = "cat hello.txt && echo exit-status-follows";
    await send(app, `bash ${command}`);
    await app.waitFor(`return document.querySelector('[data-testid="permission-detail"]') !== null`, 30000);
    assert.equal(await app.execute(occurrences('[data-testid="permission-bar"]', command)), 1);
    await savePicture(app, "desktop-code-permission");
    await app.waitFor(clickButton('[data-testid="permission-bar"]', "Разрешить"), 5000);
    await app.waitFor(turnEnded, 30000);

    // Its result: the output, and the exit code once, as the badge.
    await app.execute(`document.querySelector('.tool-card[data-tool="bash"]').click(); return true;`);
    await app.waitFor(`return document.querySelector('.tool-card[data-tool="bash"] .tool-exit-badge') !== null`, 10000);
    const result = await app.execute(`
      const card = document.querySelector('.tool-card[data-tool="bash"] .tool-result');
      return { text: card.textContent, badge: card.querySelector(".tool-exit-badge").textContent };`);
    assert.equal(result.badge, "код 0");
    // The reported exit line is left out of the output: only the command's own line and the badge remain.
    assert.equal(result.text.split("exit").length - 1, 1, `"exit-status-follows" only: ${result.text}`);
    assert.equal(result.text.split("код 0").length - 1, 1, `the badge once: ${result.text}`);
    await savePicture(app, "desktop-code-result");

    // A read file opens in a colour that can be read on the card.
    await send(app, "read hello.txt");
    await app.waitFor(turnEnded, 30000);
    await app.execute(`document.querySelector('.tool-card[data-tool="read_file"]').click(); return true;`);
    const read = await app.waitFor(`
      const text = document.querySelector('.tool-card[data-tool="read_file"] .tool-result-text');
      return text && { colour: getComputedStyle(text).color, text: text.textContent };`, 10000);
    assert.match(read.text, /hello from the project/);
    assert.equal(read.colour, "rgb(176, 173, 168)");
    await savePicture(app, "desktop-code-read");

    // The folder strip stays above the messages, also with the column scrolled part way.
    await app.execute(`const c = document.querySelector('[data-part="message-column"]'); c.scrollTop = c.scrollHeight / 3; return true;`);
    const strip = await app.execute(`
      const strip = document.querySelector(".project-strip").getBoundingClientRect();
      const column = document.querySelector('[data-part="message-column"]').getBoundingClientRect();
      return { stripBottom: strip.bottom, columnTop: column.top, height: strip.height };`);
    assert.ok(strip.height >= 16, `the strip is ${strip.height} px tall`);
    assert.ok(strip.stripBottom <= strip.columnTop, `the strip ends at ${strip.stripBottom}, the messages start at ${strip.columnTop}`);
    await savePicture(app, "desktop-code-strip-scrolled");

    // The agent's question above the composer leaves the question asked in view.
    await app.execute(`const c = document.querySelector('[data-part="message-column"]'); c.scrollTop = c.scrollHeight; return true;`);
    await send(app, "ask Which file next?");
    await app.waitFor(`return document.querySelector(".question-prompt") !== null`, 30000);
    const asked = await app.waitFor(`
      const users = document.querySelectorAll('[data-part="message-column"] [data-role="user"]');
      const last = users[users.length - 1].getBoundingClientRect();
      const column = document.querySelector('[data-part="message-column"]').getBoundingClientRect();
      const bar = document.querySelector('[data-testid="permission-bar"]').getBoundingClientRect();
      return last.bottom <= column.bottom && last.bottom <= bar.top ? { last: last.bottom, bar: bar.top } : null;`, 5000);
    assert.ok(asked, "the last user message is in view above the question");
    await savePicture(app, "desktop-code-question");
    await app.waitFor(clickButton('[data-testid="permission-bar"]', "Yes"), 5000);
    await app.waitFor(turnEnded, 30000);

    // The agent suggested a next prompt; in Chat, Tab in the empty composer does not take it.
    await app.waitFor(`return document.querySelector("textarea.composer-input").placeholder.includes("⇥")`, 10000);
    assert.ok(await app.execute(clickButton(".mode-switch", "Чат")));
    await app.waitFor(`return document.querySelector('[data-screen="chat"][data-mode="chat"]') !== null`, 5000);
    const tabbed = await app.execute(`
      const area = document.querySelector("textarea.composer-input");
      area.focus();
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
      return { value: area.value, placeholder: area.placeholder };`);
    assert.equal(tabbed.value, "");
    assert.doesNotMatch(tabbed.placeholder, /⇥/);

    // Back in Code, before a folder is chosen, no project claims to be open.
    assert.ok(await app.execute(clickButton(".mode-switch", "Code")));
    await app.waitFor(`return document.querySelector('[data-part="empty-state"] .empty-code') !== null`, 5000);
    const highlighted = await app.waitFor(`
      const section = document.querySelector('.sidebar-section[aria-label="Проекты"]');
      const rows = section ? [...section.querySelectorAll(".sidebar-entry")] : [];
      return rows.length > 0 ? rows.map((row) => row.getAttribute("data-active")) : null;`, 15000);
    assert.deepEqual(highlighted, ["false"]);
    await savePicture(app, "desktop-code-choose-folder");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
