// Wide content in a wide desktop window (WebKitGTK, 1920 × 1080): a Mermaid diagram wider than
// the reading column takes the room beside it and is shown whole, without a sideways scroll bar,
// while the text keeps its reading width; the architecture diagram's arrow labels stand clear of
// its boxes; and the model's small picture keeps its own size instead of being stretched.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the window as the X server shows it go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { endJourney, privateHome, sleep, startService, userToken } from "./journey-support.mjs";

const run = promisify(execFile);

// The answer is finished, its Mermaid drawing has faded in and its architecture arrows show.
const ALL_DRAWN = `
  const answer = document.querySelector('[data-part="message-column"] [data-role="assistant"]');
  const box = answer?.querySelector("[data-mermaid-container]");
  return document.querySelector('[data-streaming="true"]') === null && box?.querySelector("svg") != null &&
    getComputedStyle(box).opacity === "1" && answer.querySelector(".arch-arrows[data-shown]") !== null &&
    answer.querySelector("img.answer-image-generated")?.complete === true;`;

// What the test reads of the answer, in window pixels.
const MEASURE = `
  const answer = document.querySelector('[data-part="message-column"] [data-role="assistant"]');
  const rect = (element) => {
    const r = element.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  };
  const box = answer.querySelector("[data-mermaid-container]");
  const svg = box.querySelector("svg");
  const image = answer.querySelector("img.answer-image-generated");
  return {
    view: rect(document.querySelector('[data-part="message-column"]')),
    paragraph: rect(answer.querySelector(".md-paragraph")),
    mermaid: { ...rect(box), scrollWidth: box.scrollWidth, clientWidth: box.clientWidth, svg: rect(svg) },
    // The drawn picture without its 1 px border.
    image: { w: image.clientWidth, h: image.clientHeight, naturalWidth: image.naturalWidth, naturalHeight: image.naturalHeight },
    nodes: [...answer.querySelectorAll(".arch-box")].map(rect),
    labels: [...answer.querySelectorAll(".arch-edge-label")].map((label) => ({ text: label.textContent, ...rect(label) })),
  };`;

const apart = (a, b) =>
  a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;

test("wide diagrams use the window's width, labels keep off boxes, and a small image keeps its size", async () => {
  const { root, dataDir, env: home } = await privateHome("wide");
  const shots = process.env.VELKARI_SCREENSHOTS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      screen: "1920x1080x24",
      env: {
        ...home,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });
    await app.waitFor(
      `return document.querySelector('[data-screen="login"]') !== null`,
      30000,
    );
    assert.ok(
      "ok" in
        (await app.invoke("write_user_token", {
          token: await userToken(service.origin, "wide@example.com"),
        })),
    );
    await app.execute("location.reload(); return true;");
    await app.waitFor(
      `return document.querySelector('[data-screen="chat"] textarea') !== null`,
      30000,
    );
    await app.windowRect({ x: 0, y: 0, width: 1920, height: 1080 });

    await app.execute(
      `const area = document.querySelector("textarea");
       area.focus();
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
       area.dispatchEvent(new Event("input", { bubbles: true }));
       area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
       return true;`,
      ["Show a mermaid diagram, the architecture and an image"],
    );
    await app.waitFor(ALL_DRAWN, 45000);
    // The boxes' own fade and the widening settle within a second.
    await sleep(1200);
    const m = await app.execute(MEASURE);
    console.log(
      JSON.stringify({
        view: m.view,
        paragraph: m.paragraph,
        mermaid: m.mermaid,
        image: m.image,
      }),
    );

    // The text keeps its reading width.
    assert.ok(
      m.paragraph.w <= 720,
      `the paragraph is ${m.paragraph.w} px wide`,
    );
    // The diagram is wider than the text column, yet shown whole: no sideways scrolling, and
    // inside the message view.
    assert.ok(
      m.mermaid.w > 720,
      `the diagram's box is only ${m.mermaid.w} px wide`,
    );
    assert.ok(
      m.mermaid.scrollWidth <= m.mermaid.clientWidth + 1,
      `the diagram scrolls: ${m.mermaid.scrollWidth} > ${m.mermaid.clientWidth}`,
    );
    assert.ok(
      m.mermaid.x >= m.view.x &&
        m.mermaid.x + m.mermaid.w <= m.view.x + m.view.w,
      "the diagram runs out of the view",
    );

    // The 48 × 32 picture is drawn at 48 × 32.
    assert.deepEqual([m.image.naturalWidth, m.image.naturalHeight], [48, 32]);
    assert.deepEqual([m.image.w, m.image.h], [48, 32]);

    // Every arrow label of the architecture diagram stands clear of every box.
    assert.ok(m.labels.length >= 3 && m.nodes.length >= 4);
    for (const label of m.labels)
      for (const node of m.nodes)
        assert.ok(
          apart(label, node),
          `label "${label.text}" lies on a box: ${JSON.stringify({ label, node })}`,
        );

    const picture = async (name) => {
      if (shots)
        await run("import", [
          "-display",
          app.display,
          "-window",
          "root",
          join(shots, name),
        ]);
    };
    await app.execute(
      `document.querySelector("[data-mermaid-container]").scrollIntoView({ block: "center" }); return true;`,
    );
    await picture("desktop-wide-content.png");

    // The drawing opens in the image viewer as a picture of its own (a blob the page's policy
    // allows), and zooms there.
    await app.execute(
      `document.querySelector('.mermaid-tool[data-tool="open"]').click(); return true;`,
    );
    const opened = await app.waitFor(
      `const image = document.querySelector('[role="dialog"] img');
       return image?.complete && image.naturalWidth > 0 && { natural: image.naturalWidth, shown: image.getBoundingClientRect().width };`,
      10000,
    );
    assert.ok(opened.natural > 720, `the picture is ${opened.natural} px wide`);
    await app.execute(
      `document.querySelector('[role="dialog"] button[aria-label="Увеличить"]').click(); return true;`,
    );
    assert.equal(
      await app.waitFor(
        `return document.querySelector(".image-viewer-zoom")?.textContent === "125%" && "125%"`,
        5000,
      ),
      "125%",
    );
    await sleep(400);
    await picture("desktop-wide-viewer.png");
    await app.execute(
      `document.querySelector('[role="dialog"] button[aria-label="Закрыть"]').click(); return true;`,
    );

    // In a narrow window the same drawing is fitted to its box: still no sideways scrolling, and
    // the switch to its actual size is offered.
    await app.windowRect({ width: 1000, height: 700 });
    const narrow = await app.waitFor(
      `const box = document.querySelector("[data-mermaid-container]");
       const svg = box.querySelector("svg");
       const fit = document.querySelector('.mermaid-tool[data-tool="fit"]');
       return box.clientWidth < 1000 && fit !== null && {
         box: box.clientWidth, scroll: box.scrollWidth, svg: svg.getBoundingClientRect().width };`,
      10000,
    );
    console.log(JSON.stringify({ narrow }));
    assert.ok(
      narrow.scroll <= narrow.box + 1,
      `the fitted diagram scrolls: ${narrow.scroll} > ${narrow.box}`,
    );
    await app.execute(
      `document.querySelector("[data-mermaid-container]").scrollIntoView({ block: "center" }); return true;`,
    );
    await sleep(300);
    await picture("desktop-wide-narrow.png");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
