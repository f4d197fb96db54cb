// What the screens show after the state under them changed: an import that
// cleared the receipts, a risk rule that stopped the rehearsal, a restart
// over real receipts.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";
import { shellSnapshot } from "./live-snapshots.js";

const WORKSPACE_KEY = "zarn-unified-desktop-v1:main:profile:page-3";

const suite = useConsoleSuite();

function seedWorkspace([key, { settings, strategies, receipts = [], stopReason = "", alerts = [], runtimes = {} }]) {
  return import("/core/workspace.js").then(({ createUnifiedState }) => {
    // the fixed local sequence, so a rehearsal here runs alike every time
    const created = createUnifiedState({ profileId: "page-3", settings, strategies, rehearsalSeed: 20260831 });
    created.dispatch.receipts = receipts;
    created.offline.engineStopReason = stopReason;
    created.offline.alerts = alerts;
    for (const [id, fields] of Object.entries(runtimes)) Object.assign(created.offline.runtimes[id], fields);
    localStorage.setItem(key, JSON.stringify(created));
  });
}

const strategy = (id, name, codes) => ({ id, name, type: "custom-set", play: "one", position: 0, codes, baseStake: 1, ladder: [1], enabled: true });

async function consoleOver(t, seed, { host = false } = {}) {
  const context = await suite.fresh(t);
  await inOrigin(context, suite.server, seedWorkspace, [WORKSPACE_KEY, seed]);
  const view = await openConsole(context, suite.server, { host, query: "?profile=page-3&slot=main" });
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
  assert.match(await page.textContent("#adapter-sync-state"), /^已同步 /);
  assert.equal(await page.textContent("#adapter-submit-label"), "模拟回执");
  const stored = await view.storedWorkspace("main", "page-3");
  assert.equal(await page.textContent("#adapter-submit-count"), String(stored.dispatch.receipts.length));
  // The request count is the running source's own, unlike the kept receipts: it says so.
  const requests = await page.$eval("#adapter-external-request-count", (node) => ({ label: node.previousElementSibling.textContent, title: node.parentElement.title }));
  assert.deepEqual(requests, { label: "本次外部请求", title: "只计本次启动以来的外部请求：重启程序或重新启动演练后从 0 开始；回执数按工作区累计" });

  await page.click("#tab-settings");
  const config = { version: 37, profileId: "page-3", settings: {}, strategies: [strategy("x", "导入的乙", ["5"])] };
  await page.setInputFiles("#import-config-input", { name: "配置.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(config)) });
  await page.waitForSelector("#confirm-dialog[open]");
  await page.click("#confirm-ok");
  await view.waitForToast("配置已导入", "success");
  await page.waitForFunction(() => document.getElementById("receipt-list").textContent === "暂无模拟回执");
  assert.equal(await page.textContent("#adapter-submit-count"), "0", "nothing counted that the list no longer shows");
  // Nothing of the replaced workspace's run stays as its reason or its sync.
  const reason = await page.textContent("#inspector-reason");
  assert.doesNotMatch(reason, /模拟回执|用户停止/, reason);
  assert.equal(await page.textContent("#adapter-sync-state"), "未同步");
  await view.screenshot("import-reset-reason-sync");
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
  // The banner over them speaks of the real ledger, not of a demo sequence.
  const banner = await page.textContent("#workspace-source-banner");
  assert.doesNotMatch(banner, /Mock|演示序列/, banner);
  assert.equal(await page.textContent("#workspace-source-banner strong"), "真实记录工作区");
  await view.screenshot("restart-real-ledger-banner");

  // A rehearsal run after it: its receipts are the rehearsal's list again.
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("receipt-section-label").textContent === "模拟回执", null, { timeout: 30_000 });
  assert.match(await page.textContent("#receipt-list .receipt-row"), /本地模拟/);
  assert.equal(await page.textContent("#receipt-list").then((text) => text.includes("ORD-1")), false, "no real receipt under 模拟回执");
  await page.click("#engine-button");
  assert.deepEqual(view.errors, []);
});

test("after a restart 当前原因 and the run line tell the same story, not the last run's 急停 as if it were now", async (t) => {
  const view = await consoleOver(t, { settings: { simulationSource: "local-random" }, strategies: [strategy("r1", "甲", ["1"])], stopReason: "用户执行当前工作区急停" }, { host: true });
  const { page } = view;
  const runLine = await page.textContent("#engine-stop-reason");
  assert.equal(runLine, "工作区已重新载入，未在运行（上次停止：用户执行当前工作区急停）");
  assert.equal(await page.textContent("#inspector-reason"), runLine);
  await view.screenshot("restart-stop-reason");
  assert.deepEqual(view.errors, []);
});

test("an earlier round's ladder failure is not 当前原因 once a later round settled at level 1", async (t) => {
  const failure = { id: "ladder", time: "2026-05-01T08:03:30.000Z", level: "error", type: "ladder-failure", strategyId: "r1", issue: "1003", detail: "甲 倍率阶梯已跑满一轮，本轮爆掉" };
  // 1004 missed at level 1: the card reads 连错 1, level 2/4.
  const settled = { issue: "1004", hit: false, net: -1, cost: 1, executionMode: "dry-run", settledAt: "2026-05-01T08:04:30.000Z" };
  const ladder = { ...strategy("r1", "甲", ["1"]), ladder: [1, 2, 4, 8] };
  const view = await consoleOver(t, { settings: { simulationSource: "local-random" }, strategies: [ladder], alerts: [failure], runtimes: { r1: { step: 1, consecutiveLosses: 1, lastSettlement: settled } } }, { host: true });
  const { page } = view;
  await view.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot: shellSnapshot({ drawn: 1004, digits: [7, 0, 4] }) });
  await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "1004");
  assert.equal((await page.$$eval('#strategy-list .strategy-card[data-strategy-id="r1"] .card-run dd', (nodes) => nodes.map((node) => node.textContent)))[1], "2/4");
  const reason = await page.textContent("#inspector-reason");
  assert.doesNotMatch(reason, /爆掉/, reason);
  assert.deepEqual(view.errors, []);
});

test("a card's round count says it counts the current run, beside 中/未中 of all runs", async (t) => {
  const view = await consoleOver(t, {
    settings: { simulationSource: "local-random" },
    strategies: [{ ...strategy("r1", "甲", ["1"]), ladder: [1, 2, 4, 8] }, { ...strategy("r2", "乙", ["2"]), maxRounds: 10 }],
    runtimes: {
      r1: { step: 0, runRounds: 1, statistics: { live: {}, rehearsal: { rounds: 5, wins: 0, losses: 5, net: -5, totalStaked: 5, maxConsecutiveLosses: 5 } } },
      r2: { step: 0, runRounds: 3 },
    },
  });
  const { page } = view;
  const description = (id) => page.textContent(`#strategy-list .strategy-card[data-strategy-id="${id}"] .card-description`);
  assert.match(await description("r1"), / · 第 1\/4 级 · 本次运行 1 期$/);
  assert.match(await description("r2"), / · 第 1\/1 级 · 本次运行 3\/10 期$/);
  await page.evaluate(() => document.querySelector(".tabs-panel").scrollIntoView());
  await view.screenshot("strategy-card-run-rounds");
  assert.deepEqual(view.errors, []);
});
