// A user's day, the backtest leg: the user opens the backtest tab, takes all
// 1,000 three-digit codes from the embedded number filter, chooses the newest
// 100,000 draws and runs; the draw history comes from the console's own sync
// with the back-end, the backtest runs in the program's worker, and the
// score, the equity curve and the source line with the elapsed time show and
// are kept for the next start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { acceptAgreement, consoleDriver, SCREENSHOTS, startDayNetwork } from "./day-harness.js";
import { probeEnv, probeReport } from "./console-probe.js";

const LATEST = "7300000";
const DRAWS = 100_000;
const FILTER = "#desktop-filter-frame";

let network;
let run;
let user;

before(async () => {
  network = await startDayNetwork({ count: DRAWS, latestIssue: LATEST, update: { mode: "none" } });
  run = network.program({ extraEnv: probeEnv("day-backtest-seed.js") });
  user = consoleDriver(run);
});

after(async () => {
  await network?.stop();
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const panelState = () => user.read("console", "document.getElementById('simulation-results').dataset.filled ?? ''");

test("the backtest tab runs 1,000 codes over the newest 100,000 draws in the worker and keeps the result", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);
  await user.click("console", "#tab-simulation");
  await user.waitFor(() => user.read("console", "!document.getElementById('panel-simulation').hidden"), "the backtest tab");

  // All codes from the number filter: no rule set, three digits, generate.
  await user.click("console", "#desktop-filter-button");
  await user.waitFor(() => user.read("console", "document.getElementById('desktop-filter-dialog').open"), "the filter dialog");
  await user.waitFor(
    () => user.read("console", `!!document.querySelector('${FILTER}').contentDocument?.querySelector('#filter-generate')`),
    "the filter page in its frame",
  );
  await user.clickInFrame("console", FILTER, "#filter-generate");
  await user.waitForText("console", "#desktop-filter-button", "号码筛选 (1000)");
  assert.equal(await user.read("console", "document.getElementById('desktop-filter-dialog').open"), false);

  // The newest 100,000 draws: the last entry of the quick select, chosen
  // with the keyboard (again, when the menu took the keys too late).
  const chosen = async () => (await user.valueOf("console", "#simulation-limit")) === "100000";
  for (let attempt = 1; !(await chosen()); attempt += 1) {
    assert.ok(attempt <= 3, "the newest 100,000 draws were never chosen");
    await user.click("console", "#simulation-limit");
    await pause(700); // the list opens as a menu of its own
    for (let step = 0; step < 5; step += 1) user.key("Down");
    user.key("Return");
    await pause(700); // and closes again
  }

  // How long the window's own thread is kept busy at a stretch: a timer
  // that should tick every 50 ms notes its longest wait (a figure only).
  await user.read(
    "console",
    `(() => {
      const watch = (window.__longestStall = { ms: 0 });
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        watch.ms = Math.max(watch.ms, now - last - 50);
        last = now;
      }, 50);
      return true;
    })()`,
  );
  const longestStall = async () => Math.round(await user.read("console", "window.__longestStall.ms"));
  const syncStarted = Date.now();
  await user.click("console", "#run-simulation-button");
  await user.waitForText("console", "#simulation-results", "正在用 100,000 期历史回测", 180_000);
  const syncMs = Date.now() - syncStarted;
  const syncStall = await longestStall();
  await user.read("console", "(window.__longestStall.ms = 0, true)");

  // While the worker computes, the window answers the user: a click on the
  // odds reset is handled before the result arrives.
  await user.read(
    "console",
    `(document.addEventListener("click", () => {
      window.__clickSeenDuring ??= document.getElementById("simulation-results").dataset.filled;
    }, { capture: true, once: true }), true)`,
  );
  await user.click("console", "#backtest-odds-reset");
  await user.waitFor(async () => (await panelState()) === "result", "the backtest result", 120_000);
  assert.equal(await user.read("console", "window.__clickSeenDuring"), "status", "the click waited for the backtest: the window froze");

  const source = await user.textOf("console", ".backtest-source");
  assert.match(source, new RegExp(`数据源：官网历史 ${Number(LATEST) - DRAWS + 1} 至 ${LATEST}（100,000 期）`));
  assert.match(source, /策略：号码筛选候选（1000 码）/);
  const elapsed = /耗时 (\d+\.\d) 秒/.exec(source);
  assert.ok(elapsed, `the source line gives the worker's time: ${source}`);
  assert.match(await user.textOf("console", ".backtest-score"), /方案评分\s*\d+/);
  assert.match(await user.textOf("console", ".backtest-metrics"), /命中率100\.00%/);
  // The curve ends in a loss: drawn in the loss colour (#c84037).
  const curvePixels = () => user.read(
    "console",
    `(() => {
      const canvas = document.getElementById("equity-chart");
      if (canvas.hidden || !canvas.width || !canvas.height) return 0;
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - 0xc8) < 8 && Math.abs(data[i + 1] - 0x40) < 8 && Math.abs(data[i + 2] - 0x37) < 8 && data[i + 3] > 200) count += 1;
      }
      return count;
    })()`,
  );
  await user.waitFor(async () => (await curvePixels()) > 300, "the equity curve drawn");
  const runStall = await longestStall();
  console.log(`sync of ${DRAWS} draws through the console: ${(syncMs / 1000).toFixed(1)} s (window thread busy at most ${syncStall} ms at a stretch)`);
  console.log(`backtest of 1,000 codes x ${DRAWS} draws in the worker (JavaScriptCore): ${elapsed[1]} s (window thread busy at most ${runStall} ms at a stretch)`);

  const saved = await user.read("console", "localStorage.getItem('zarn.backtest-result.v1:page-new-home')");
  const record = JSON.parse(saved);
  assert.match(record.meta.sourceLabel, /（100,000 期）/);
  assert.ok(record.payload.series.length <= 401);

  // What the user scrolls to: the tab's controls with the result's head,
  // then the result with its curve.
  mkdirSync(SCREENSHOTS, { recursive: true });
  for (const [selector, file] of [["#tab-simulation", "e2e-backtest-tab.png"], [".backtest-body", "e2e-backtest-result.png"]]) {
    await user.read("console", `(document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: "start" }), true)`);
    await pause(300);
    await run.snapshot(path.join(SCREENSHOTS, file));
  }
});
