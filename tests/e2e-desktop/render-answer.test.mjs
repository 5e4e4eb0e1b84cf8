// An answer with every kind of block in the real desktop window (WebKitGTK): thinking, a tool
// call, an image, a question, Markdown with a table and code, a Mermaid diagram and an
// architecture diagram. The Mermaid library is a chunk of its own, fetched from the embedded
// asset table only when the first diagram appears.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// A picture of the rendered answer goes to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { endJourney, privateHome, sleep, startService, userToken, waitForDaemonStart } from "./journey-support.mjs";

test("an answer with every kind of block renders, its Mermaid chunk coming from the embedded table", async () => {
  const { root, dataDir, env: home } = await privateHome("render");
  const shots = process.env.VELKARI_SCREENSHOTS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: {
        ...home,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    // Signed in and paired through the host's own commands, then started afresh from them.
    assert.ok("ok" in (await app.invoke("write_user_token", { token: await userToken(service.origin, "reader@example.com") })));
    assert.ok("ok" in (await app.invoke("write_machine_token", { token: "machine-token-for-the-test" })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await waitForDaemonStart(app, dataDir);

    // WebKit keeps no resource timing for the app's own scheme, so the chunk is traced by the
    // preload link that the page adds when it imports the chunk.
    await app.execute(`window.mermaidChunks = () =>
      [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => l.href).filter((h) => /mermaid\\.core/.test(h));
      return true;`);
    assert.deepEqual(await app.execute("return mermaidChunks()"), [], "Mermaid is not loaded before an answer needs it");

    await app.execute(`
      const area = document.querySelector("textarea");
      area.focus();
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area,
        "Show a tool, an image, a question, a mermaid diagram and the architecture");
      area.dispatchEvent(new Event("input", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`);
    await app.waitFor(
      `return document.querySelector('[data-role="assistant"][data-streaming="true"]') === null &&
        document.querySelector('[data-part="message-column"] [data-role="assistant"] [data-mermaid-container] svg') !== null &&
        document.querySelectorAll('[data-arch-node][data-shown]').length === 4 &&
        document.querySelector('.arch-arrows[data-shown]') !== null`,
      45000,
    );
    // The thinking row opened, so that its text is in the picture.
    await app.execute(`document.querySelector(".thinking-row button").click(); return true;`);

    const shown = await app.execute(`
      const answer = document.querySelector('[data-part="message-column"] [data-role="assistant"]');
      const texts = (selector) => [...answer.querySelectorAll(selector)].map((e) => e.textContent);
      return {
        thinking: texts(".thinking-body"),
        tools: answer.querySelectorAll(".tool-card").length,
        image: answer.querySelector('img[alt="Созданное изображение"]')?.getAttribute("src").slice(0, 22),
        questions: answer.querySelectorAll(".question-card").length,
        heading: texts("h3.md-heading.md-h2"),
        header: texts("table.md-table th"),
        rows: answer.querySelectorAll("table.md-table tbody tr").length,
        code: texts("pre.md-code[data-lang=python] code"),
        diagramText: answer.querySelector("[data-mermaid-container] svg").textContent.includes("Desktop app"),
        boxes: texts("[data-arch-node] .arch-box-label"),
        arrows: answer.querySelectorAll("[data-arch-edge]").length,
        mermaidChunks: mermaidChunks(),
      };`);
    assert.equal(shown.thinking.length, 1);
    assert.match(shown.thinking[0], /The user wrote a message of/);
    assert.deepEqual(
      { tools: shown.tools, image: shown.image, questions: shown.questions, heading: shown.heading, header: shown.header, rows: shown.rows },
      { tools: 1, image: "data:image/png;base64,", questions: 1, heading: ["Answer"], header: ["Item", "Count"], rows: 3 },
    );
    assert.deepEqual(shown.code, ['def greet(name):\n    return f"Hello, {name}!"']);
    assert.equal(shown.diagramText, true);
    assert.deepEqual(shown.boxes, ["Interface", "Host", "API", "Relay"]);
    assert.equal(shown.arrows, 3);
    assert.equal(shown.mermaidChunks.length, 1);
    assert.match(shown.mermaidChunks[0], /^velkari:\/\/localhost\/assets\/mermaid\.core-[^/]+\.js$/);
    // The embedded table serves that chunk as a script.
    const served = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(async (r) => done({ status: r.status, type: r.headers.get("content-type"), size: (await r.text()).length }),
         (e) => done({ error: String(e) }));`,
      [shown.mermaidChunks[0]],
    );
    assert.equal(served.status, 200);
    assert.match(served.type, /^text\/javascript/);
    assert.ok(served.size > 100_000, `the Mermaid chunk is ${served.size} characters`);

    if (shots) {
      await app.execute(`document.querySelector("[data-mermaid-container]").scrollIntoView({ block: "center" }); return true;`);
      await sleep(700);
      await app.screenshot(join(shots, "desktop-render-diagram.png"));
      await app.execute(`document.querySelector("table.md-table").scrollIntoView({ block: "center" }); return true;`);
      await sleep(300);
      await app.screenshot(join(shots, "desktop-render-table.png"));
      await app.execute(`document.querySelector(".thinking-row").scrollIntoView({ block: "start" }); return true;`);
      await sleep(300);
      await app.screenshot(join(shots, "desktop-render-answer.png"));
    }
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
