// The real program under Xvfb: the console's main window behind its gate,
// and a further console window opened through open_profile_window, with its
// title, size, minimum size and window context; opening it again focuses it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startProgram } from "./program-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";

let program;

before(() => {
  program = startProgram({ extraEnv: probeEnv("console-windows-probe.js") });
});

after(async () => {
  await program?.stop();
});

test("the main window shows the console behind its gate, without page errors", async () => {
  const load = await probeReport(program, (r) => r.probe === "load" && r.slot === "main");
  assert.equal(load.href, "quend://localhost/index.html?profile=page-new-home&slot=main");
  await probeReport(program, (r) => r.probe === "gate-painted");
  await probeReport(program, (r) => r.probe === "entered" && r.slot === "main");
  const watch = await program.nextReport((r) => "pageErrors" in r);
  assert.deepEqual(watch.pageErrors, []);
  assert.equal(program.windowsTitled(`Zarn策略控制台 v${APP_BUILD_VERSION} · 支持：Tavix`).length, 1);
});

test("a further console window opens with its title, size and context, and is focused when opened again", async () => {
  await probeReport(program, (r) => r.probe === "opened");
  const entered = await probeReport(program, (r) => r.probe === "entered" && r.slot === "account-2");
  assert.deepEqual(entered.context, { processEulaAccepted: true, profile: "page-new-home", secondary: true, slot: "account-2" });
  assert.equal(entered.gateShown, false, "consent inherited: no gate");
  assert.deepEqual([entered.width, entered.height], [1440, 920]);
  assert.equal(entered.frameHasContext, false, "the context is placed into the main frame only");
  assert.equal(entered.currentEntry, "account-2当前");
  assert.deepEqual(program.windowsTitled("Zarn策略台 - 1号页面 / account-2"), [
    { width: 1440, height: 920, minWidth: 960, minHeight: 640 },
  ]);

  await probeReport(program, (r) => r.probe === "focused");
  const loads = program.reports.filter((r) => r.probe === "load" && r.slot === "account-2");
  assert.equal(loads.length, 1, "focusing never loads the window again");
  assert.equal(loads[0].href, "quend://localhost/index.html");
  assert.equal(program.windowsTitled("Zarn策略台 - 1号页面 / account-2").length, 1);
});
