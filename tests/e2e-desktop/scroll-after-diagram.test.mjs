// The message column in the real desktop window keeps its end in view when a Mermaid diagram
// finishes drawing after the answer's text: both when the answer was streamed and when a stored
// conversation ending with a diagram is opened. The diagram draws asynchronously, after React
// has drawn the message, so only a column that follows its content's size lands at the end.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the window as the X server shows it go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { endJourney, privateHome, startService, userToken } from "./journey-support.mjs";

const run = promisify(execFile);

// What is left below the visible part of the column, and whether "Jump to latest" is offered.
const COLUMN_STATE = `
  const column = document.querySelector('[data-part="message-column"]');
  return {
    left: Math.round(column.scrollHeight - column.scrollTop - column.clientHeight),
    height: column.scrollHeight,
    jump: document.querySelector(".jump-to-latest") !== null,
  };`;

// The last answer's diagram is drawn and faded in, and nothing is streaming any more.
const DIAGRAM_DRAWN = `
  const answers = document.querySelectorAll('[data-part="message-column"] [data-role="assistant"]');
  const last = answers[answers.length - 1];
  const box = last?.querySelector("[data-mermaid-container]");
  return document.querySelector('[data-streaming="true"]') === null && box?.querySelector("svg") != null &&
    getComputedStyle(box).opacity === "1";`;

test("the column stays at its end when a diagram finishes drawing after the text", async () => {
  const { root, dataDir, env: home } = await privateHome("scroll");
  const shots = process.env.VELKARI_SCREENSHOTS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      // A small window, so that the answer is taller than the column.
      screen: "900x600x24",
      env: {
        ...home,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    assert.ok("ok" in (await app.invoke("write_user_token", { token: await userToken(service.origin, "reader@example.com") })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await app.windowRect({ x: 0, y: 0, width: 900, height: 600 });

    const ask = async (text) =>
      app.execute(
        `const area = document.querySelector("textarea");
         area.focus();
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
         area.dispatchEvent(new Event("input", { bubbles: true }));
         area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
         return true;`,
        [text],
      );
    // The column follows a late-drawn diagram on the next frames; a loaded machine can take longer
    // than a fixed pause for that, so the state is read once the column has reached its end, or
    // after five seconds, when the assertion below says how far it stayed short.
    const columnAtRest = async () => {
      await app.waitFor(`return (() => { ${COLUMN_STATE} })().left <= 2`, 5000).catch(() => {});
      return app.execute(COLUMN_STATE);
    };
    const picture = async (name) => {
      if (shots) await run("import", ["-display", app.display, "-window", "root", join(shots, name)]);
    };

    // Streamed: the answer's text ends with the diagram's source, which draws after the stream.
    await ask("Show a mermaid diagram");
    await app.waitFor(DIAGRAM_DRAWN, 45000);
    const streamed = await columnAtRest();
    assert.ok(streamed.height > 900, `the conversation is taller than the column (${streamed.height} px)`);
    assert.ok(streamed.left <= 2, `the streamed answer's diagram left ${streamed.left} px below the view`);
    assert.equal(streamed.jump, false);
    await picture("desktop-scroll-streamed.png");

    // The answer's code block gets its colours once the answer is done, from the highlighter's
    // own chunk, and the column is still at its end afterwards.
    const code = await app.waitFor(
      `const pre = document.querySelector('[data-role="assistant"] pre.md-code[data-lang="python"]');
       return pre?.dataset.highlighted === "true" && {
         spans: pre.querySelectorAll("code span[class]").length,
         text: pre.querySelector("code").textContent,
       };`,
      15000,
    );
    assert.ok(code.spans > 0);
    assert.equal(code.text, 'def greet(name):\n    return f"Hello, {name}!"');
    assert.ok((await app.execute(COLUMN_STATE)).left <= 2, "highlighting left the column short of its end");

    // A reader who scrolls up is left there, and offered the way back.
    await app.execute(`document.querySelector('[data-part="message-column"]').scrollTop = 0; return true;`);
    await app.waitFor(`return document.querySelector(".jump-to-latest") !== null`, 5000);
    await picture("desktop-scroll-jump.png");
    await app.execute(`document.querySelector(".jump-to-latest").click(); return true;`);
    const back = await app.execute(COLUMN_STATE);
    assert.ok(back.left <= 2 && !back.jump, `after "Jump to latest" ${back.left} px are left`);

    // Stored: a new chat, then the conversation opened again from the sidebar, loaded from the
    // service and drawn from the start, its diagram last.
    const sessionId = await app.waitFor(
      `return document.querySelector('.session-row[data-active="true"]')?.getAttribute("data-session-id") ?? null`,
      15000,
    );
    await app.execute(`document.querySelector(".sidebar-new-chat").click(); return true;`);
    await app.waitFor(`return document.querySelector('[data-part="empty-state"]') !== null`, 10000);
    await app.execute(`document.querySelector('.session-row[data-session-id="' + arguments[0] + '"]').click(); return true;`, [
      sessionId,
    ]);
    await app.waitFor(DIAGRAM_DRAWN, 30000);
    const opened = await columnAtRest();
    assert.ok(opened.left <= 2, `the opened conversation's diagram left ${opened.left} px below the view`);
    assert.equal(opened.jump, false);
    await picture("desktop-scroll-opened.png");

    // The code block's Copy button, pressed with the X pointer as a person presses it (the web
    // view writes the clipboard only inside a real click), shows its check mark once the code is
    // on the clipboard.
    const spot = await app.execute(`
      const box = document.querySelector('[data-role="assistant"] .md-code-box');
      box.scrollIntoView({ block: "center" });
      const rect = box.querySelector(".md-code-copy").getBoundingClientRect();
      return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) };`);
    const origin = await app.windowRect();
    await app.xWindow("move", String(origin.x + spot.x - 40), String(origin.y + spot.y + 10));
    await app.xWindow("click", String(origin.x + spot.x), String(origin.y + spot.y));
    const copied = await app.waitFor(
      `const button = document.querySelector('[data-role="assistant"] .md-code-copy');
       return button.dataset.copied === "true" && button.querySelector("svg.lucide-check") !== null;`,
      5000,
    );
    assert.equal(copied, true);
    await picture("desktop-code-block-copied.png");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
