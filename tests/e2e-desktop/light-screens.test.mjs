// Every screen of the window in the light theme, as a user meets them: sign-in, the setup of this
// computer, the chat with a rich answer, the conversation's menu, the shortcut sheet, each tab of
// the settings, the sign-out question, and Code mode with a command waiting for permission and its
// result. On each, every visible piece of text must stand out from what it is drawn on (a
// contrast of at least 3:1, the least for any text a person must read); a colour written for the
// dark page and left dark on the light one fails here. Pictures of the screens as the X server
// shows them go to VELKARI_SCREENSHOTS when it is set.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { clickButton, pair, pickProject, privateHome, send, startService, stopLeftoverDaemon, userToken } from "./journey-support.mjs";
import { savePicture } from "./x-picture.mjs";

// Text drawn on the screen with too little contrast against the colours behind it. Text that is
// hidden (no box, outside the window, faded out, disabled) and text inside pictures (diagrams,
// images) is not read. Backgrounds are the element's own and its ancestors' colours laid over
// each other; a gradient or picture behind the text makes the check skip it rather than guess.
const LOW_CONTRAST = `
  const rgba = (text) => {
    const m = /rgba?\\(([^)]+)\\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const page = rgba(getComputedStyle(document.body).backgroundColor);
  const behind = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.backgroundImage !== "none") return null;
      const colour = rgba(style.backgroundColor);
      if (colour && colour.a > 0) {
        layers.push(colour);
        if (colour.a >= 1) break;
      }
    }
    return layers.reduceRight((base, layer) => over(layer, base), page && page.a > 0 ? page : { r: 255, g: 255, b: 255, a: 1 });
  };
  const faded = (element) => {
    let opacity = 1;
    for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    return opacity < 0.6;
  };
  const found = [];
  for (const element of document.body.querySelectorAll("*")) {
    if (element.closest("svg, img, canvas, [disabled], [aria-disabled='true'], .mermaid-diagram, .arch-diagram")) continue;
    const own = [...element.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join("").trim();
    if (own === "") continue;
    const box = element.getBoundingClientRect();
    if (box.width < 1 || box.height < 1 || box.bottom < 0 || box.right < 0 || box.top > innerHeight || box.left > innerWidth) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== "visible" || faded(element)) continue;
    const ground = behind(element);
    const ink = rgba(style.color);
    if (!ground || !ink) continue;
    const shown = over(ink, ground);
    const [hi, lo] = [luminance(shown), luminance(ground)].sort((x, y) => y - x);
    const ratio = (hi + 0.05) / (lo + 0.05);
    if (ratio < 3) found.push(own.slice(0, 40) + " — " + style.color + " on rgb(" + [ground.r, ground.g, ground.b].map(Math.round).join(", ") + ") " + ratio.toFixed(2));
  }
  return found;`;

test("every screen in the light theme draws its text readably", async () => {
  const { root, dataDir, env: home } = await privateHome("light-screens");
  const project = join(root, "project");
  await mkdir(project);
  await writeFile(join(project, "hello.txt"), "hello from the project\n");
  const service = await startService(root);
  const app = await startDesktop({ env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: service.origin } });
  const problems = {};
  const look = async (name) => {
    assert.equal(await app.execute(`return document.documentElement.dataset.theme`), "light", name);
    const found = await app.execute(LOW_CONTRAST);
    if (found.length > 0) problems[name] = found;
    await savePicture(app, `desktop-light-${name}`);
  };
  try {
    await app.windowRect({ x: 0, y: 0, width: 1280, height: 860 });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    await app.execute(`localStorage.setItem("velkari.theme", "light"); location.reload(); return true;`);
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    await look("sign-in");

    const token = await userToken(service.origin, "light@example.com");
    assert.ok("ok" in (await app.invoke("write_user_token", { token })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="setup"], [data-screen="chat"]') !== null`, 30000);
    if (await app.execute(`return document.querySelector('[data-screen="setup"]') !== null`)) {
      await app.waitFor(`return /\\d/.test(document.querySelector('[data-screen="setup"]').textContent)`, 15000).catch(() => {});
      await look("setup");
    }
    const machineToken = await pair(service.origin, token, (await app.invoke("get_device_id")).ok);
    assert.ok("ok" in (await app.invoke("write_machine_token", { token: machineToken })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await look("chat-empty");

    // A rich answer: thinking, a tool call, a question, a picture and both kinds of diagram.
    await send(app, "Покажи mermaid и architecture, вызови tool, задай question и пришли image");
    await app.waitFor(
      `return document.querySelector('[data-role="assistant"]') !== null &&
        document.querySelector('[data-role="assistant"][data-streaming="true"]') === null`,
      30000,
    );
    await app.execute(`document.querySelector(".tool-card")?.click(); return true;`);
    // The architecture diagram shows its boxes one after another, and its arrows last.
    await app.waitFor(`return document.querySelector(".arch-arrows[data-shown]") !== null`, 15000);
    await look("chat-answer");
    await app.execute(`document.querySelector('[data-part="message-column"]').scrollTop = 0; return true;`);
    await look("chat-answer-top");

    await app.execute(`document.querySelector('[aria-label="Действия с чатом"]').click(); return true;`);
    await app.waitFor(`return document.querySelector('[role="menu"]') !== null`, 5000);
    await look("conversation-menu");
    await app.execute(`document.querySelector('[aria-label="Действия с чатом"]').click(); return true;`);

    await app.execute(
      `window.dispatchEvent(new KeyboardEvent("keydown", { code: "Slash", key: "/", ctrlKey: true, bubbles: true, cancelable: true })); return true;`,
    );
    await app.waitFor(`return document.querySelector('[role="dialog"]') !== null`, 5000);
    await look("shortcut-sheet");
    await app.execute(
      `document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
       window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })); return true;`,
    );

    await app.execute(`document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`);
    await app.waitFor(`return document.querySelectorAll('[data-screen="settings"] [role="tab"]').length > 0`, 15000);
    const tabs = await app.execute(`return [...document.querySelectorAll('[role="tab"]')].map((t) => t.textContent.trim())`);
    for (const [i, tab] of tabs.entries()) {
      await app.execute(`document.querySelectorAll('[role="tab"]')[arguments[0]].click(); return true;`, [i]);
      await app.waitFor(`return document.querySelectorAll('[role="tab"]')[${i}].getAttribute("aria-selected") === "true"`, 5000);
      await look(`settings-${i}-${tab.toLowerCase().replace(/[^a-zа-я0-9]+/g, "-")}`);
    }
    await app.execute(`document.querySelector(".settings-back").click(); return true;`);
    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 15000);

    await app.execute(
      `[...document.querySelectorAll('[data-part="sidebar"] button')]
         .find((b) => b.getAttribute("aria-label") === "Выйти" || b.textContent.trim() === "Выйти").click();
       return true;`,
    );
    await app.waitFor(`return document.querySelector('[role="alertdialog"]') !== null`, 5000);
    await look("sign-out-question");
    await app.waitFor(clickButton('[role="alertdialog"]', "Отмена"), 5000);

    // Code mode: a command waits for permission, then its result.
    await pickProject(app, project);
    await send(app, "bash cat hello.txt");
    await app.waitFor(`return document.querySelector('[data-testid="permission-detail"]') !== null`, 30000);
    await look("code-permission");
    await app.waitFor(clickButton('[data-testid="permission-bar"]', "Разрешить"), 5000);
    await app.waitFor(
      `return document.querySelector('[data-streaming="true"]') === null && document.querySelector('[data-testid="permission-bar"]') === null`,
      30000,
    );
    await app.execute(`document.querySelector('.tool-card[data-tool="bash"]')?.click(); return true;`);
    await look("code-result");

    assert.deepEqual(problems, {});
  } finally {
    await app.stop();
    await service.stop();
    await stopLeftoverDaemon(dataDir);
    await rm(root, { recursive: true, force: true });
  }
});
