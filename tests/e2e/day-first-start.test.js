// A user's day, the first start: the console appears, the agreement is
// accepted, a new strategy is made in the editor, switched on, and the local
// rehearsal runs it: plans, settlements and the card's figures move.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { acceptAgreement, consoleDriver, SCREENSHOTS, startDayNetwork } from "./day-harness.js";

let network;
let run;

before(async () => {
  network = await startDayNetwork({ update: { mode: "none" } });
  run = network.program();
});

after(async () => {
  await network?.stop();
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const settledRounds = (text) => {
  const match = /(\d+)\s*\/\s*(\d+)/.exec(text ?? "");
  return match ? Number(match[1]) + Number(match[2]) : 0;
};

test("a first start: the agreement, a new strategy from the editor, and the local rehearsal runs it", async () => {
  const user = consoleDriver(run);
  await acceptAgreement(user);
  await run.snapshot(path.join(SCREENSHOTS, "e2e-first-start-empty.png"));

  await user.click("console", "#new-strategy-button");
  await user.waitFor(() => user.read("console", "document.getElementById('strategy-dialog').open"), "the editor");
  await user.type("console", "#strategy-name", "first");
  await user.type("console", "#strategy-codes", "123 456 789");
  await run.snapshot(path.join(SCREENSHOTS, "e2e-first-start-editor.png"));
  await user.click("console", "#strategy-form button[type=submit]");
  await user.waitFor(async () => !(await user.read("console", "document.getElementById('strategy-dialog').open")), "the editor to close");
  await user.waitForText("console", ".strategy-card .card-title", "first");

  // A new strategy starts switched off; the user switches it on.
  await user.click("console", ".strategy-card .switch-track");
  await user.waitFor(() => user.read("console", "!document.querySelector('.strategy-card').classList.contains('disabled')"), "the strategy switched on");

  // The local rehearsal: the second source in the list, chosen with the keyboard.
  await user.click("console", "#simulation-source");
  await pause(700); // the list opens as a menu of its own
  user.key("Down");
  user.key("Return");
  await pause(700); // and closes again
  await user.waitFor(async () => (await user.valueOf("console", "#simulation-source")) === "local-random", "the local rehearsal chosen");

  await user.click("console", "#engine-button");
  await user.waitFor(async () => (await user.textOf("console", "#engine-status")) !== "已停止", "the engine to run");

  // Rounds go by every few seconds: the card counts its settled rounds.
  const rehearsalRow = ".strategy-card .card-stats-row:nth-child(2)";
  await user.waitFor(async () => settledRounds(await user.textOf("console", rehearsalRow)) >= 3, "three settled rehearsal rounds", 120_000);
  const records = await user.textOf("console", ".strategy-card .card-records summary");
  assert.match(records, /演练记录 \d+ 条/);
  const inspector = await user.textOf("console", ".inspector");
  assert.match(inspector, /最近结算/);
  assert.doesNotMatch(inspector, /最近结算\s*暂无/, "the latest settlement shows");
  await run.snapshot(path.join(SCREENSHOTS, "e2e-first-start-rehearsal.png"));

  // Stopping is the user's too.
  await user.click("console", "#engine-button");
  await user.waitForText("console", "#engine-status", "已停止");
});
