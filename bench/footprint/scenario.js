// Drives the chat screen of the page it is injected into, the same way in the bench build of the
// host and in chromium --app, and reports through the velkariBench handler as lines
// "scenario {json}". Nothing here reads the UI's internals: it types into the composer, presses
// Enter and clicks the sidebar as a person would, so both programs do exactly the same work.
// The scenario is chosen by window.__VELKARI_BENCH_SCENARIO__ (set before this script runs):
//   { kind: "open", title }          open the stored conversation with that title
//   { kind: "turns", count, pause }  send count messages one after another, pausing every tenth
//   { kind: "stream", text }         send one message and time the frames while its answer streams
// Any of them may carry `style`, a style sheet added to the page first.
(() => {
  const scenario = window.__VELKARI_BENCH_SCENARIO__;
  if (!scenario) return;
  const report = (fields) => window.webkit.messageHandlers.velkariBench.postMessage(`scenario ${JSON.stringify(fields)}`);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  async function until(test, what, ms = 60000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
      await sleep(20);
    }
  }

  const answers = () => document.querySelectorAll("[data-part=message-column] [data-role=assistant]").length;
  const streaming = () => document.querySelector("[data-role=assistant][data-streaming=true]") !== null;
  const stopShown = () => document.querySelector("button.composer-stop") !== null;

  // React owns the textarea's value, so it is set through the element's own setter and announced
  // with an input event, as typing would.
  async function send(text) {
    const area = await until(() => document.querySelector("[data-part=composer] textarea"), "composer");
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
    setter.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await frame();
    area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true, cancelable: true }));
  }

  // The column draws only the latest messages, so a new answer is known by its text, not by a
  // count: the scripted model quotes the message it answers.
  const lastAnswer = () => {
    const drawn = document.querySelectorAll("[data-part=message-column] [data-role=assistant]");
    return drawn[drawn.length - 1]?.textContent ?? "";
  };

  async function turn(text) {
    await send(text);
    await until(() => lastAnswer().includes(text), "answer");
    await until(() => !streaming() && !stopShown(), "finished answer", 300000);
  }

  async function open(title) {
    const row = await until(
      () => [...document.querySelectorAll("[data-part=sidebar] .session-row")].find((r) => r.textContent.includes(title)),
      "stored conversation in the sidebar",
    );
    // The moment the page's script put the first answer into the document, seen by an observer
    // that runs right after the change; the rest up to the frame is style, layout and paint.
    let committed = null;
    const observer = new MutationObserver(() => {
      if (committed === null && answers() > 0) committed = performance.now();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const started = performance.now();
    row.click();
    await until(() => answers() > 0, "opened conversation");
    observer.disconnect();
    await frame();
    await frame();
    // Where the time went: the conversation's fetch (request to its last byte) against the rest,
    // which is the page's own work of turning the messages into a drawn column.
    const fetched = performance.getEntriesByType("resource").filter((e) => e.startTime >= started && /\/messages/.test(e.name)).at(-1);
    report({
      event: "opened",
      ms: Math.round(performance.now() - started),
      drawn: answers(),
      fetchedAt: fetched ? Math.round(fetched.responseEnd - started) : null,
      committedAt: committed === null ? null : Math.round(committed - started),
    });
  }

  async function turns(count, pause) {
    for (let i = 1; i <= count; i++) {
      await turn(`Turn ${i}: tell me something short`);
      if (i % 10 === 0) {
        report({ event: "turn", turn: i });
        // The bench samples memory during this pause, with the page idle.
        await sleep(pause);
      }
    }
  }

  // Per frame: the interval between animation frames, and the main-thread time the frame took,
  // from its animation-frame callback to the first task that runs after it (style, layout, paint
  // and whatever work was queued ahead). Long tasks come from the browser's own observer where
  // the engine has one.
  async function stream(text) {
    const intervals = [];
    const work = [];
    const longTasks = [];
    let observer = null;
    if (typeof PerformanceObserver === "function" && PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
      observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
      observer.observe({ type: "longtask" });
    }
    let running = true;
    let last = 0;
    const channel = new MessageChannel();
    let frameStart = 0;
    channel.port1.onmessage = () => work.push(performance.now() - frameStart);
    const tick = (now) => {
      if (!running) return;
      if (last) intervals.push(now - last);
      last = now;
      frameStart = performance.now();
      channel.port2.postMessage(0);
      requestAnimationFrame(tick);
    };
    await send(text);
    await until(streaming, "streaming answer");
    requestAnimationFrame(tick);
    // Every five seconds the bench is told how far the answer got, so a stream that stalls shows
    // where it stopped.
    const progress = setInterval(() => report({ event: "progress", drawn: lastAnswer().length, streaming: streaming(), stop: stopShown(), frames: intervals.length }), 5000);
    try {
      await until(() => !streaming() && !stopShown(), "finished answer", 600000);
    } finally {
      clearInterval(progress);
    }
    running = false;
    observer?.disconnect();
    channel.port1.close();
    const length = lastAnswer().length;
    report({ event: "streamed", intervals: intervals.map(Math.round), work: work.map((w) => Math.round(w * 10) / 10), longTasks, length });
  }

  const run = async () => {
    await until(() => document.querySelector('[data-screen="chat"]'), "chat screen");
    // A style sheet to try a rendering lever on the same build (FOOTPRINT_STYLE), added before
    // anything is measured.
    if (scenario.style) {
      const sheet = document.createElement("style");
      sheet.textContent = scenario.style;
      document.head.append(sheet);
    }
    if (scenario.kind === "open") await open(scenario.title);
    else if (scenario.kind === "turns") await turns(scenario.count, scenario.pause);
    else if (scenario.kind === "stream") await stream(scenario.text);
    report({ event: "done" });
  };
  run().catch((error) => report({ event: "failed", message: String(error?.message ?? error) }));
})();
