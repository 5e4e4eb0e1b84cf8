// Records where the time between the loading view and a usable chat goes, and reports it once
// through the velkariBench handler as "trace {json}": a list of [name, epoch ms] events. It only
// watches: the bridge's calls and answers (the DOM events the host's bridge scripts exchange),
// the page's fetches (resource timing), the fonts, the screens as they enter the document, and
// every animation frame, whose long gaps show where the page's thread was busy or drawing waited.
// It is injected after the page-stage script, before the page's own script runs.
(() => {
  const events = [];
  const at = (name, time = Date.now()) => events.push([name, Math.round(time)]);
  const epoch = (t) => performance.timeOrigin + t;

  // Bridge calls travel as "<id>:<json>" and come back as "<id>:<status>:<text>".
  const calls = new Map();
  document.addEventListener("velkari-bridge-call", (event) => {
    const text = String(event.detail);
    const split = text.indexOf(":");
    let name = "?";
    try {
      const message = JSON.parse(text.slice(split + 1));
      name = message?.cmd ?? message?.facility ?? "?";
    } catch {}
    calls.set(text.slice(0, split), name);
    at(`bridge ${name} sent`);
  }, true);
  document.addEventListener("velkari-bridge-answer", (event) => {
    const text = String(event.detail);
    const name = calls.get(text.slice(0, text.indexOf(":")));
    if (name) at(`bridge ${name} answered`);
  }, true);

  // The screens as they enter the document, and the first frame after each.
  const seen = new Set();
  const look = () => {
    for (const element of document.querySelectorAll("[data-screen]")) {
      const screen = element.getAttribute("data-screen");
      if (seen.has(screen)) continue;
      seen.add(screen);
      at(`dom ${screen}`);
      requestAnimationFrame(() => at(`frame after ${screen}`));
    }
    if (!seen.has("composer") && document.querySelector("[data-part=composer] textarea")) {
      seen.add("composer");
      at("dom composer");
    }
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });

  // Every frame until the chat can be used; the gaps over 25 ms are reported.
  const frames = [];
  const tick = (t) => {
    frames.push(epoch(t));
    if (!done) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);

  let done = false;
  const finish = () => {
    done = true;
    for (const entry of performance.getEntriesByType("resource")) {
      const name = entry.name.replace(/^.*\/(assets\/)?/, "").replace(/-[A-Za-z0-9_-]{8}\.(js|css|woff2)$/, ".$1").replace(/\?.*$/, "");
      at(`fetch ${name} start`, epoch(entry.startTime));
      at(`fetch ${name} end`, epoch(entry.responseEnd));
    }
    for (const entry of performance.getEntriesByType("paint")) at(`paint ${entry.name}`, epoch(entry.startTime));
    // The custom scheme's fetches have no resource timing; which faces have arrived says at least
    // whether the fonts were there when the chat was drawn.
    for (const face of document.fonts ?? []) if (face.status === "loaded") at(`font ${face.family} ${face.style} was loaded by the end`);
    for (let i = 1; i < frames.length; i++) {
      const gap = frames[i] - frames[i - 1];
      if (gap > 25) at(`frame gap ${Math.round(gap)} ms ends`, frames[i]);
    }
    window.webkit.messageHandlers.velkariBench.postMessage(`trace ${JSON.stringify(events)}`);
  };
  document.fonts?.addEventListener?.("loading", () => at("fonts loading"));
  document.fonts?.addEventListener?.("loadingdone", () => at("fonts loaded"));
  document.fonts?.ready?.then(() => at("fonts ready"));

  // The chat is usable once its composer takes input; the trace waits a moment longer so that
  // the fetches the chat starts are seen to their end.
  const poll = () => {
    const area = document.querySelector("[data-part=composer] textarea");
    if (area && !area.disabled && !area.readOnly) {
      at("usable-chat");
      setTimeout(finish, 400);
      return;
    }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
})();
