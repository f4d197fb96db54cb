// The real program under Xvfb: the console's main window behind its gate,
// and a further console window opened through open_profile_window, with its
// title, size, minimum size and window context; opening it again focuses it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHome, findWindows, startDisplay, startProgram } from "./program.js";
import { APP_BUILD_VERSION } from "../../src/shared/version.js";

let display;
let home;
let program;

before(async () => {
  display = await startDisplay();
  home = createHome();
  program = startProgram({ display, home, probe: "e2e/console-windows-probe.js" });
});

after(async () => {
  await program?.stop();
  await home?.remove();
  await display?.stop();
});

test("the main window shows the console behind its gate", async () => {
  const load = await program.next((r) => r.probe === "load" && r.slot === "main", "the main window's load");
  assert.equal(load.href, "quend://localhost/index.html?profile=page-new-home&slot=main");
  await program.next((r) => r.probe === "gate-painted", "the painted gate");
  await program.next((r) => r.probe === "entered" && r.slot === "main", "entry");
  const [main] = findWindows(display, `Zarn策略控制台 v${APP_BUILD_VERSION} · 支持：Tavix`);
  assert.ok(main, "the main window is on screen");
});

test("a further console window opens with its title, size and context, and is focused when opened again", async () => {
  await program.next((r) => r.probe === "opened", "the opened toast");
  const entered = await program.next((r) => r.probe === "entered" && r.slot === "account-2", "the further window's entry");
  assert.deepEqual(entered.context, { processEulaAccepted: true, profile: "page-new-home", secondary: true, slot: "account-2" });
  assert.equal(entered.gateShown, false, "consent inherited: no gate");
  assert.deepEqual([entered.width, entered.height], [1440, 920]);
  assert.equal(entered.frameHasContext, false, "the context is placed into the main frame only");
  assert.equal(entered.currentEntry, "account-2当前");

  const windows = findWindows(display, "Zarn策略台 - page-new-home / account-2");
  assert.equal(windows.length, 1);
  assert.deepEqual(
    { width: windows[0].width, height: windows[0].height, minWidth: windows[0].minWidth, minHeight: windows[0].minHeight },
    { width: 1440, height: 920, minWidth: 960, minHeight: 640 },
  );

  await program.next((r) => r.probe === "focused", "the focused toast");
  const loads = program.reports.filter((r) => r.probe === "load" && r.slot === "account-2");
  assert.equal(loads.length, 1, "focusing never loads the window again");
  assert.equal(loads[0].href, "quend://localhost/index.html");
  assert.equal(findWindows(display, "Zarn策略台 - page-new-home / account-2").length, 1);
});
