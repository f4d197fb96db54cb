// The real program under Xvfb keeps a large workspace (50 strategies with
// full histories, far beyond what local storage holds) across a restart.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { createHome, removeHome, startProgram } from "./program-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";

const home = createHome();
after(() => removeHome(home));

test("a workspace of 50 strategies with full histories saves, and loads again after a restart", async () => {
  const extraEnv = probeEnv("workspace-restart-probe.js");
  const first = startProgram({ home, extraEnv });
  let seeded;
  try {
    // Building and saving the largest workspace takes minutes on a busy machine.
    seeded = await probeReport(first, (r) => r.probe === "seeded", 300_000);
  } finally {
    await first.stop();
  }
  assert.equal(seeded.strategies, 50);
  assert.ok(seeded.jsonCharacters > 8_000_000, `the workspace is far larger than local storage holds (${seeded.jsonCharacters} characters)`);

  const second = startProgram({ home, extraEnv });
  try {
    const reloaded = await probeReport(second, (r) => r.probe === "reloaded", 300_000);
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
