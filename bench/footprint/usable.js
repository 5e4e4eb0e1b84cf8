// Reports, through the velkariBench handler, when the chat screen becomes usable, as start-up
// stages: "stage usable-chat EPOCH_MS" once the composer takes input, then, after switching to
// Code mode as a person would, "stage usable-code EPOCH_MS" once this computer is online and the
// agent on it has finished starting (the composer no longer says that it is starting). Stages are
// kept apart from the screen reports, which may come after them. It reads only the screen.
(() => {
  const report = (text) => window.webkit.messageHandlers.velkariBench.postMessage(text);
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const starting = ["Запускаем агента на этом компьютере…", "Starting the agent on this computer…"];
  async function until(test) {
    for (;;) {
      const value = test();
      if (value) return value;
      await frame();
    }
  }
  (async () => {
    const area = await until(() => {
      const found = document.querySelector("[data-part=composer] textarea");
      return found && !found.disabled && !found.readOnly ? found : null;
    });
    void area;
    report(`stage usable-chat ${Date.now()}`);
    const code = await until(() => {
      const online = [...document.querySelectorAll(".sidebar-entry")].some(
        (entry) => !entry.textContent.includes("Cloud") && entry.querySelector('.device-dot[data-online="true"]'),
      );
      const button = [...document.querySelectorAll(".mode-switch-button")].find((b) => b.textContent.trim() === "Code");
      return online && button && button.getAttribute("aria-disabled") !== "true" ? button : null;
    });
    code.click();
    // The switch is drawn in the next frames; only then does the composer say what it waits for.
    await frame();
    await frame();
    await until(() => !starting.includes(document.querySelector(".composer-notice")?.textContent ?? ""));
    report(`stage usable-code ${Date.now()}`);
  })();
})();
