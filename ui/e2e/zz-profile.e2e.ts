import { currentScreen, expect, test } from "./fixtures";
import { openApp } from "./harness/app";
import { writeFileSync } from "node:fs";

test("profile", async ({ page, service }) => {
  const token = await service.userToken("long@example.com");
  const api = async (path: string, body: unknown) => {
    const r = await fetch(service.origin + path, { method: "POST", headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: JSON.stringify(body) });
    return r.json() as Promise<{ session: { id: string } }>;
  };
  const { session } = await api("/sessions", { mode: "chat", title: "A long conversation" });
  for (let i = 0; i < 1000; i += 2) {
    await api(`/sessions/${session.id}/messages`, { role: "user", content: { text: `Question ${i / 2 + 1}: how do I read a file line by line?` } });
    const text = `## Answer ${i / 2 + 1}\n\nRead it with a **buffered reader** and handle each line as it comes:\n\n- open the file once\n- read *one line* at a time with \`readline\`\n- close it when done\n\n` + "```python\nwith open(path) as f:\n    for line in f:\n        handle(line)\n```\n\n" + `| step | cost |\n|---|---|\n| open | once |\n| read | per line |\n\nThis keeps memory flat (turn ${i / 2 + 1}).`;
    await api(`/sessions/${session.id}/messages`, { role: "assistant", content: { blocks: [{ type: "text", text }] } });
  }
  await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token, machine_token: "mt" } } });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
  await cdp.send("Profiler.start");
  await page.locator('[data-part="sidebar"] .session-row').filter({ hasText: "A long conversation" }).click();
  await expect(page.locator("[data-role=assistant]").first()).toBeVisible();
  await page.waitForTimeout(50);
  const { profile } = await cdp.send("Profiler.stop");
  // self time per function
  const self = new Map<string, number>();
  const dt = profile.timeDeltas!;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const counts = new Map<number, number>();
  profile.samples!.forEach((id, i) => counts.set(id, (counts.get(id) ?? 0) + (dt[i] ?? 0)));
  for (const [id, us] of counts) {
    const n = byId.get(id)!;
    const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + us / 1000);
  }
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30);
  writeFileSync("/tmp/h33-profile.txt", top.map(([k, v]) => `${v.toFixed(1)} ms  ${k}`).join("\n"));
  // inclusive for our functions
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const incl = new Map<string, number>();
  for (const [id, us] of counts) {
    const seen = new Set<string>();
    for (let cur: number | undefined = id; cur !== undefined; cur = parent.get(cur)) {
      const n = byId.get(cur)!;
      const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
      if (seen.has(key)) continue;
      seen.add(key);
      incl.set(key, (incl.get(key) ?? 0) + us / 1000);
    }
  }
  const topIncl = [...incl.entries()].sort((a, b) => b[1] - a[1]).slice(0, 60);
  writeFileSync("/tmp/h33-profile-incl.txt", topIncl.map(([k, v]) => `${v.toFixed(1)} ms  ${k}`).join("\n"));
});
