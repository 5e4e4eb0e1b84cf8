// Shared set-up of the session, attachment and settings journeys in the real window: a reference
// service of their own, a private data directory, and a window that is already signed in (the
// tokens are written through the window's own host commands, then the page starts again).
import { readFile, rm } from "node:fs/promises";
import { join } from "node:path";
import { startDesktop } from "./harness.mjs";
import { daemonPid, privateHome, sleep, startService, until, userToken, waitForDaemonStart } from "./journey-support.mjs";

export { daemonPid, sleep, until, userToken };

export function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A process that has ended but not been reaped yet still answers signal 0.
  return readFile(`/proc/${pid}/stat`, "utf8").then((stat) => !/^\d+ \(.*\) Z/.test(stat), () => false);
}

/**
 * Runs `body` with a signed-in window on the chat screen. Everything started here, and a daemon
 * the window started, is stopped afterwards. `desktop` adds options of startDesktop.
 */
export async function withSignedInWindow(name, body, desktop = {}) {
  const { root, dataDir, env: home } = await privateHome(name);
  const service = await startService(root);
  let app;
  try {
    const email = `${name}@example.com`;
    const token = await userToken(service.origin, email);
    app = await startDesktop({
      ...desktop,
      env: {
        ...home,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    for (const [cmd, value] of [["write_user_token", token], ["write_machine_token", "mt-desktop"]]) {
      const answer = await app.invoke(cmd, { token: value });
      if (!("ok" in answer)) throw new Error(`${cmd}: ${answer.error}`);
    }
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 30000);
    await waitForDaemonStart(app, dataDir);
    await body({ app, root, dataDir, service, token, email });
  } finally {
    const pid = await daemonPid(dataDir);
    if (app) await app.stop();
    if (pid !== null) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    await service.stop();
    await rm(root, { recursive: true, force: true });
  }
}

/** Clicks the first button whose accessible label or text is `label`. */
export function clickButton(app, label, within = "document") {
  return app.execute(
    `const scope = ${within === "document" ? "document" : `document.querySelector(${JSON.stringify(within)})`};
     const button = [...scope.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === arguments[0] || b.textContent.trim() === arguments[0]);
     if (!button) return false;
     button.click();
     return true;`,
    [label],
  );
}
