// The real program under Xvfb keeps a large workspace (50 strategies with
// full histories, far beyond what local storage holds) across a restart.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHome, startDisplay, startProgram } from "./program.js";

let display;
let home;

before(async () => {
  display = await startDisplay();
  home = createHome();
});

after(async () => {
  await home?.remove();
  await display?.stop();
});

test("a workspace of 50 strategies with full histories saves, and loads again after a restart", async () => {
  const probe = "e2e/workspace-restart-probe.js";
  const first = startProgram({ display, home, probe });
  const seeded = await first.next((r) => r.probe === "seeded", "the saved workspace");
  await first.stop();
  assert.equal(seeded.strategies, 50);
  assert.ok(seeded.jsonCharacters > 8_000_000, `the workspace is far larger than local storage holds (${seeded.jsonCharacters} characters)`);

  const second = startProgram({ display, home, probe });
  try {
    const reloaded = await second.next((r) => r.probe === "reloaded", "the reloaded workspace");
    assert.deepEqual(
      { strategies: reloaded.strategies, settlements: reloaded.settlements, engineRunning: reloaded.engineRunning, stopReason: reloaded.stopReason },
      { strategies: 50, settlements: seeded.settlements, engineRunning: false, stopReason: "软件启动时自动运行已重置为停止状态" },
    );
    assert.ok(reloaded.drawHistory > 0);
    assert.deepEqual(reloaded.toasts.filter((text) => text.includes("失败")), []);
  } finally {
    await second.stop();
  }
});
