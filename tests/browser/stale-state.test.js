// What the screens show after the state under them changed: an import that
// cleared the receipts, a risk rule that stopped the rehearsal, a restart
// over real receipts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";

const WORKSPACE_KEY = "zarn-unified-desktop-v1:main:profile:page-3";

const suite = useConsoleSuite();

function seedWorkspace([key, { settings, strategies, receipts = [] }]) {
  return import("/core/workspace.js").then(({ createUnifiedState }) => {
    // the fixed local sequence, so a rehearsal here runs alike every time
    const created = createUnifiedState({ profileId: "page-3", settings, strategies, rehearsalSeed: 20260831 });
    created.dispatch.receipts = receipts;
    localStorage.setItem(key, JSON.stringify(created));
  });
}

const strategy = (id, name, codes) => ({ id, name, type: "custom-set", play: "one", position: 0, codes, baseStake: 1, ladder: [1], enabled: true });

async function consoleOver(t, seed) {
  const context = await suite.fresh(t);
  await inOrigin(context, suite.server, seedWorkspace, [WORKSPACE_KEY, seed]);
  const view = await openConsole(context, suite.server, { host: false, query: "?profile=page-3&slot=main" });
  await view.enter();
  return view;
}

const receiptRows = (page) => page.$$eval("#receipt-list .receipt-row", (nodes) => nodes.length);

test("after 导入配置 the status row counts the receipts the list shows", async (t) => {
  const view = await consoleOver(t, { settings: { simulationSource: "local-random", mockIntervalSeconds: 1 }, strategies: [strategy("r1", "甲", ["1", "2", "3"])] });
  const { page } = view;
  await page.click("#engine-button");
  await page.waitForFunction(() => document.querySelectorAll("#receipt-list .receipt-row").length >= 2);
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "已停止");
  assert.equal(await page.textContent("#adapter-submit-label"), "模拟回执");
  const stored = await view.storedWorkspace("main", "page-3");
  assert.equal(await page.textContent("#adapter-submit-count"), String(stored.dispatch.receipts.length));

  await page.click("#tab-settings");
  const config = { version: 37, profileId: "page-3", settings: {}, strategies: [strategy("x", "导入的乙", ["5"])] };
  await page.setInputFiles("#import-config-input", { name: "配置.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(config)) });
  await page.waitForSelector("#confirm-dialog[open]");
  await page.click("#confirm-ok");
  await view.waitForToast("配置已导入", "success");
  await page.waitForFunction(() => document.getElementById("receipt-list").textContent === "暂无模拟回执");
  assert.equal(await page.textContent("#adapter-submit-count"), "0", "nothing counted that the list no longer shows");
  assert.deepEqual(view.errors, []);
});

test("the 自动演练 chip goes quiet when the take-profit rule stops the rehearsal", async (t) => {
  // Nine of ten digits bought at 1 each: a hit nets +0.8 and reaches the line.
  const view = await consoleOver(t, {
    settings: { simulationSource: "local-random", mockIntervalSeconds: 1, takeProfit: 0.5, stopLoss: 0 },
    strategies: [strategy("r1", "九码", ["1", "2", "3", "4", "5", "6", "7", "8", "9"])],
  });
  const { page } = view;
  assert.equal(await page.textContent("#workspace-mode"), "自动演练");
  assert.match(await page.getAttribute("#workspace-mode", "class"), /\bidle\b/, "not lit before a start");
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "演练运行中");
  assert.match(await page.getAttribute("#workspace-mode", "class"), /\brunning\b/);
  await page.waitForFunction(() => /已达到止盈线/.test(document.getElementById("engine-stop-reason").textContent), null, { timeout: 60_000 });
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "已停止");
  assert.equal(await page.textContent("#workspace-mode"), "自动演练");
  assert.match(await page.getAttribute("#workspace-mode", "class"), /\bidle\b/, "no longer shown as running");
  assert.equal(await page.getAttribute("#workspace-mode", "title"), "工作区已停止");
  await view.screenshot("take-profit-stopped");
  assert.deepEqual(view.errors, []);
});

test("after a restart real receipts are listed and counted as real ones, not under 模拟回执", async (t) => {
  const real = { planId: "r1:20260301002", strategyId: "r1", targetIssue: "20260301002", simulated: false, ok: true, status: "confirmed", receiptId: "ORD-1", time: "2026-03-01T02:00:00.000Z" };
  const view = await consoleOver(t, { settings: { simulationSource: "local-random" }, strategies: [strategy("r1", "甲", ["1"])], receipts: [real] });
  const { page } = view;
  assert.equal(await page.textContent("#receipt-section-label"), "真实投注回执");
  assert.equal(await receiptRows(page), 1);
  assert.match(await page.textContent("#receipt-list .receipt-row"), /^甲20260301002期 · 真实已核验/);
  assert.deepEqual([await page.textContent("#adapter-submit-label"), await page.textContent("#adapter-submit-count")], ["真实回执", "1"]);

  // A rehearsal run after it: its receipts are the rehearsal's list again.
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("receipt-section-label").textContent === "模拟回执", null, { timeout: 30_000 });
  assert.match(await page.textContent("#receipt-list .receipt-row"), /本地模拟/);
  assert.equal(await page.textContent("#receipt-list").then((text) => text.includes("ORD-1")), false, "no real receipt under 模拟回执");
  await page.click("#engine-button");
  assert.deepEqual(view.errors, []);
});
