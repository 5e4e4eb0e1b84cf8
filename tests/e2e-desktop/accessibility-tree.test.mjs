// The real window as a screen reader reads it: the accessibility tree that WebKitGTK publishes
// over AT-SPI, read by a small Python client (a11y-tree.py) on the window's own session bus. On
// the chat screen with an answer, in Code mode with a permission request waiting, and on the
// settings screen, in Russian and then in English, every control must have a name, and a name in
// the interface's language; the message column must be a polite live log; and a request that
// stops the agent must be announced at once.
//
// The harness starts windows without the accessibility bridge (it only slows them down); this
// test asks for it, and the harness then starts the accessibility bus on the window's session bus
// and stops it with the window.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { clickButton, endJourney, pair, pickProject, privateHome, send, sleep, startService, userToken } from "./journey-support.mjs";

const DUMPER = fileURLToPath(new URL("./a11y-tree.py", import.meta.url));
const APPLICATION = "velkari-desktop-test";

// Roles a user operates. Everything else (text, headings, groups, landmarks) is read, not used.
const CONTROL_ROLES = new Set([
  "push button",
  "toggle button",
  "check box",
  "radio button",
  "combo box",
  "entry",
  "password text",
  "link",
  "menu item",
  "check menu item",
  "radio menu item",
  "page tab",
  "slider",
  "spin button",
  "switch",
  "list box",
]);

// Names that are the same in both languages: the product, the model names, the Code mode's name,
// which the product keeps in English, and figures.
const SAME_IN_BOTH = [/^Velkari\b/, /^VL$/, /^(Opus|Sonnet|Haiku) \d/, /^Code$/, /^[\d\s.,:%/+−-]*$/];

/** The window's tree now: one entry per node, in document order, with its depth. */
async function readTree(app) {
  // The accessibility bus is started on the first request and the window registers with it a
  // moment later; until then the reader finds no bus or no window, and asks again.
  for (let attempt = 1; ; attempt++) {
    try {
      return await readTreeOnce(app);
    } catch (error) {
      if (attempt === 20) throw error;
      await sleep(500);
    }
  }
}

function readTreeOnce(app) {
  return new Promise((resolve, reject) => {
    execFile(
      "/usr/bin/python3",
      [DUMPER, APPLICATION],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: app.sessionBus, DISPLAY: app.display }, maxBuffer: 64 * 1024 * 1024, timeout: 60000 },
      (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(JSON.parse(stdout))),
    );
  });
}

/** The page's part of the tree: the nodes under the web view's document. */
function pageNodes(tree) {
  const start = tree.findIndex((node) => node.role === "document web");
  assert.ok(start >= 0, `no web document in the window's tree: ${tree.map((n) => n.role).join(", ")}`);
  const end = tree.findIndex((node, i) => i > start && node.depth <= tree[start].depth);
  return tree.slice(start + 1, end === -1 ? undefined : end);
}

/** Reads the tree until the page's part shows `ready` (the tree follows the page a little later). */
async function treeWhen(app, what, ready) {
  let last = [];
  for (let attempt = 0; attempt < 40; attempt++) {
    last = pageNodes(await readTree(app));
    if (ready(last)) return last;
    await sleep(250);
  }
  throw new Error(`the accessibility tree never showed ${what}; it held:\n${describe(last)}`);
}

const describe = (nodes) => nodes.map((n) => `${"  ".repeat(n.depth)}${n.role} "${n.name}"`).join("\n");
const cyrillic = /[\u0400-\u04ff]/;
const latin = /[A-Za-z]/;

/**
 * What a reader of this state would stumble on: controls without a name, and controls named in
 * the other language. `content` lists texts that come from the conversation (the user's words, the
 * model's answer, file and machine names), which keep their own language.
 */
function findings(nodes, lang, content) {
  const controls = nodes.filter((n) => CONTROL_ROLES.has(n.role));
  const unnamed = controls.filter((n) => n.name.trim() === "" && n.description.trim() === "").map((n) => n.role);
  const suspects = controls
    .map((n) => n.name.trim())
    .filter((name) => name !== "")
    .filter((name) => (lang === "ru" ? latin.test(name) && !cyrillic.test(name) : cyrillic.test(name)))
    .filter((name) => !SAME_IN_BOTH.some((pattern) => pattern.test(name)));
  const isContent = (name) => content.some((text) => text !== "" && (text.includes(name) || name.includes(text)));
  const foreign = suspects.filter((name) => !isContent(name));
  return { controls: controls.length, unnamed, foreign: [...new Set(foreign)], content: [...new Set(suspects.filter(isContent))] };
}

/** Texts of the conversation as the page holds them, to tell content from the interface's own words. */
const contentTexts = (app) =>
  app.execute(`
    const texts = [];
    const take = (selector, read = (e) => e.textContent) =>
      document.querySelectorAll(selector).forEach((e) => texts.push((read(e) ?? "").trim()));
    take(".session-open");
    take('[data-part="sidebar"] .sidebar-entry[title] .sidebar-entry-label');
    take(".project-strip");
    take(".message-user");
    take("[data-part=message-column] .message-assistant .md-paragraph, [data-part=message-column] .md-heading, [data-part=message-column] li");
    take(".question-card button, [data-testid=permission-bar] button");
    take("[data-part=message-column] img", (e) => e.getAttribute("alt"));
    take(".tool-card");
    return texts.filter((t) => t !== "");`);

// What every state showed, checked together at the end, so that one run reports all of them.
const report = [];

/** Reads one state of the window, checks its log at once and keeps its findings for the end. */
async function checkState(app, state, lang, ready) {
  const nodes = await treeWhen(app, state, ready);
  const found = findings(nodes, lang, await contentTexts(app));
  console.log(`# ${state} (${lang}): ${found.controls} controls, unnamed ${JSON.stringify(found.unnamed)}, other language ${JSON.stringify(found.foreign)}, taken as content ${JSON.stringify(found.content)}`);
  report.push({ state: `${state} (${lang})`, unnamed: found.unnamed, foreign: found.foreign });
  // The message column, where there is one, is a log that a screen reader follows politely.
  const log = nodes.find((n) => n.role === "log");
  if (log) assert.equal(log.attributes.live ?? log.attributes["container-live"], "polite", `${state}: the log is not polite`);
  return nodes;
}

const hasAnswer = (nodes) => nodes.some((n) => n.role === "log") && nodes.some((n) => /^(Диаграмма|Diagram): /.test(n.name));
/** The text under the node at `index`: its own and its descendants', as a reader hears it. */
function subtreeText(nodes, index) {
  const parts = [nodes[index].text];
  for (let i = index + 1; i < nodes.length && nodes[i].depth > nodes[index].depth; i++) parts.push(nodes[i].text);
  return parts.join(" ");
}

// An assertive live region says the words: the request interrupts whatever is being read.
const announced = (words) => (nodes) =>
  nodes.some((n, i) => n.attributes.live === "assertive" && subtreeText(nodes, i).includes(words));

test("every control of the real window is named, in the interface's language, and the agent's requests are announced", async (t) => {
  const { root, dataDir, env: home } = await privateHome("a11y-tree");
  const project = join(root, "project");
  await mkdir(project);
  const service = await startService(root);
  let app;
  try {
    // The accessibility bus and the window's bridge to it on, as on a desktop with a screen reader.
    app = await startDesktop({ accessibility: true, env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: service.origin } });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    if (!("ok" in (await app.invoke("find_demon_binary")))) {
      t.skip("this build has no daemon for the window to start");
      return;
    }
    const token = await userToken(service.origin, "reader@example.com");
    const machineToken = await pair(service.origin, token, (await app.invoke("get_device_id")).ok);
    assert.deepEqual(await app.invoke("write_user_token", { token }), { ok: null });
    assert.deepEqual(await app.invoke("write_machine_token", { token: machineToken }), { ok: null });
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 30000);

    const finished = `return document.querySelectorAll('[data-part=message-column] .message-assistant:not([data-streaming])').length`;
    const settled = `return document.querySelector('[data-streaming="true"]') === null`;
    const openSettings = async () => {
      assert.ok(await app.execute(`document.querySelector('[data-part="sidebar"] .sidebar-footer-button:last-child').click(); return true;`));
      await app.waitFor(`return document.querySelector('[data-screen="settings"]') !== null`, 15000);
    };
    const askPermission = async (lang, command) => {
      await send(app, `bash ${command}`);
      await app.waitFor(`return document.querySelector('[data-testid="permission-detail"]') !== null`, 30000);
      await checkState(app, "Code mode with a permission request", lang, announced(`$ ${command}`));
    };

    // Russian, the interface's first language.
    await send(app, "Show a tool, an image, a question, a mermaid diagram and the architecture");
    await app.waitFor(`${finished} === 1 && document.querySelector(".mermaid-container svg") !== null`, 45000);
    await checkState(app, "chat with an answer", "ru", hasAnswer);

    await pickProject(app, project);
    await askPermission("ru", "echo read-aloud");
    await app.waitFor(clickButton('[data-testid="permission-bar"]', "Разрешить"), 5000);
    await app.waitFor(settled, 30000);

    await openSettings();
    await checkState(app, "settings", "ru", (nodes) => nodes.some((n) => n.role === "page tab" && n.name === "Основное"));

    // English, switched on the settings screen as a user does.
    await app.execute(
      `const trigger = document.querySelector('[data-row="language"] .select-trigger');
       for (const key of ["ArrowDown", "ArrowDown", "Enter"]) trigger.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
       return true;`,
    );
    await app.waitFor(`return document.querySelector(".settings-tab-title")?.textContent === "General"`, 10000);
    await checkState(app, "settings", "en", (nodes) => nodes.some((n) => n.role === "page tab" && n.name === "General"));

    assert.ok(await app.execute(clickButton(".settings-screen", "Back")));
    await app.waitFor(`return document.querySelector('[data-screen="chat"] .project-strip') !== null`, 15000);
    await askPermission("en", "echo read-aloud-again");
    await app.waitFor(clickButton('[data-testid="permission-bar"]', "Deny"), 5000);
    await app.waitFor(settled, 30000);

    // Back to the first conversation, now in English.
    assert.ok(await app.execute(clickButton(".mode-switch", "Chat")));
    await app.waitFor(`return document.querySelector(".session-row") !== null`, 15000);
    await app.execute(`document.querySelector(".session-row").click(); return true;`);
    await app.waitFor(`${finished} === 1 && document.querySelector(".mermaid-container svg") !== null`, 30000);
    await checkState(app, "chat with an answer", "en", hasAnswer);

    const faults = report.filter((r) => r.unnamed.length > 0 || r.foreign.length > 0);
    assert.deepEqual(faults, [], "controls without a name, or named in the other language");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
