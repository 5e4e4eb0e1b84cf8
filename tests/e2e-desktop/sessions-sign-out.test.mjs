// Signing out of the real window: the stored user token is removed, the machine token stays, and
// the sign-in screen shows with nothing of the account on it.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { readdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { clickButton, withSignedInWindow } from "./sessions-desktop-support.mjs";

test("sign-out from the sidebar returns to sign-in and keeps only the machine token", async () => {
  await withSignedInWindow("signout", async ({ app, dataDir, email }) => {
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) await app.screenshot(join(shots, "desktop-sidebar.png"));
    assert.equal(await clickButton(app, "Выйти", '[data-part="sidebar"]'), true);
    // Sign-out asks first; the answer is the dialog's own button.
    await app.waitFor(`return document.querySelector('[role="alertdialog"]') !== null`);
    assert.equal(await clickButton(app, "Выйти", '[role="alertdialog"]'), true);
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`);
    const files = await readdir(dataDir);
    assert.equal(files.includes("user_token"), false, files.join(", "));
    assert.equal(files.includes("machine_token"), true, files.join(", "));
    assert.equal((await app.invoke("has_user_token")).ok, false);
    assert.equal(await app.execute("return window.__velkari_userToken === undefined"), true);
    assert.equal(await app.execute("return document.body.textContent.includes(arguments[0])", [email]), false);
  });
});
