// The live panel, the plan queue and the inspector in Chromium: a local
// rehearsal run as a user starts it, and a connected page with live plans,
// receipts and the page's own round ledger.
import { test } from "node:test";
import assert from "node:assert/strict";
import { inOrigin, openConsole, useConsoleSuite } from "./console-harness.js";
import { shellSnapshot } from "./live-snapshots.js";

const WORKSPACE_KEY = "zarn-unified-desktop-v1:main:profile:page-3";

const suite = useConsoleSuite();
const fresh = (t) => suite.fresh(t);

function texts(page, selector) {
  return page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));
}

// A page-3 workspace as an older console saved it in local storage.
function seedWorkspace([key, { settings, strategies, runtimes = {}, receipts = [], events = [], draws = [] }]) {
  return import("/core/workspace.js").then(({ createUnifiedState }) => {
    // the fixed sequence, so a rehearsal run on it draws alike every time
    const created = createUnifiedState({ profileId: "page-3", settings, strategies, rehearsalSeed: 20260831 });
    created.offline.drawHistory = draws;
    for (const [id, pending] of Object.entries(runtimes)) created.offline.runtimes[id].pending = pending;
    created.dispatch.receipts = receipts;
    created.events = events;
    localStorage.setItem(key, JSON.stringify(created));
  });
}

const strategy = (id, name, codes, extra = {}) => ({ id, name, type: "custom-set", play: "one", position: 0, codes, baseStake: 1, ladder: [1, 2], ...extra });

test("a local rehearsal makes plans, settles them and updates the queue, the receipts and the totals", async (t) => {
  const context = await fresh(t);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: suite.server.origin });
  await inOrigin(context, suite.server, seedWorkspace, [
    WORKSPACE_KEY,
    { settings: { simulationSource: "local-random", mockIntervalSeconds: 1 }, strategies: [strategy("r1", "百位三码", ["1", "2", "3"])] },
  ]);
  const view = await openConsole(context, suite.server, { host: false, query: "?profile=page-3&slot=main" });
  const { page } = view;
  await view.enter();
  assert.equal(await page.textContent("#metric-balance"), "---", "no balance before the page reports one");
  assert.equal(await page.textContent("#pending-list"), "暂无计划。启动演练并推进 Mock 期号后，这里会显示每个策略的独立计划。");
  assert.equal(await page.textContent("#engine-stop-reason"), "工作区已准备；点“启动”开始本地随机演练。");

  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "演练运行中");
  assert.equal(await page.isDisabled("#simulation-source"), true, "no source change while running");
  assert.equal(await page.textContent("#engine-stop-reason"), "当前为本地随机演练；不会连接登录页面，也不会触发外部提交。");

  // Plans appear, a later draw settles them, the rehearsal receipts list.
  await page.waitForFunction(() => /^\d+期 · (命中|未中) · [+-]?[\d.,]+$/.test(document.getElementById("inspector-settlement").textContent));
  await page.waitForSelector("#pending-list .plan-row");
  const facts = await texts(page, "#pending-list .plan-row .plan-facts");
  assert.match(facts[0], /^\d+期本地演练3码成本 (3|6)\.00$/);
  assert.equal(await page.textContent("#pending-count"), "0 条真实待执行", "rehearsal plans are not real ones");
  assert.equal(await page.textContent("#receipt-section-label"), "模拟回执");
  assert.match((await texts(page, "#receipt-list .receipt-row"))[0], /^百位三码\d+期 · 本地模拟/, "a receipt is shown under its strategy's name");
  assert.match(await page.textContent("#event-count"), /^\d+ 条（含 Adapter \d+）$/);
  const stored = await view.storedWorkspace("main", "page-3");
  assert.ok(stored.offline.session.wins + stored.offline.session.losses >= 1);
  assert.ok(stored.offline.session.totalStaked >= 3);
  assert.deepEqual([await page.textContent("#metric-real-net"), await page.textContent("#metric-total-flow")], ["0.00", "0.00"], "rehearsal is never verified money");

  await page.click("#pending-list .plan-row .plan-copy");
  await view.waitForToast("计划已复制", "success");
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /1|2|3/);
  await view.screenshot("live-rehearsal-queue-inspector");

  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "已停止");
  assert.equal(await page.textContent("#engine-stop-reason"), "用户停止离线演练");
  assert.deepEqual(view.errors, []);
});

test("a connected page shows its draw, round, countdown, balance and ledger; the queue shows live plans with progress, review and evidence", async (t) => {
  const context = await fresh(t);
  const progressCodes = Array.from({ length: 701 }, (_, index) => String(index).padStart(3, "0"));
  const livePlan = (id, extra) => ({
    id: `${id}:3497965`,
    strategyId: id,
    targetIssue: "3497966",
    executionMode: "live",
    dispatchStatus: "planned",
    dispatchDetail: "真实页面计划，等待页面闸门",
    codes: ["1", "2"],
    roundCost: 2,
    commands: [`百位 1 2 各 1`],
    targetLabel: "百位1、2",
    ...extra,
  });
  await inOrigin(context, suite.server, seedWorkspace, [
    WORKSPACE_KEY,
    {
      strategies: [strategy("s1", "三定大单", ["1"], { play: "three" }), strategy("s2", "百位二码", ["1", "2"]), strategy("s3", "<img src=x onerror=window.__injected=1>", ["1", "2"])],
      runtimes: {
        s1: livePlan("s1", {
          play: "three",
          codes: progressCodes,
          roundCost: 701,
          dispatchStatus: "partial",
          dispatchDetail: "第 2 批回执超时，等待只读对账",
          requiresReview: true,
          reconcileAttempts: 3,
          batchProgress: { batches: 2, receipts: [{ groups: 300, deducted: 300 }, { groups: 200, deducted: 200 }] },
          receipt: { evidence: "spa-orders-lorder" },
          commands: ["三定 000-299 各 1", "三定 300-700 各 1"],
          targetLabel: "三定 701 码",
        }),
        s2: livePlan("s2"),
        s3: livePlan("s3", { commands: ["<b>百位</b> 1 2"], dispatchDetail: "<img src=x onerror=window.__injected=2>" }),
      },
      receipts: [
        { ok: true, simulated: true, status: "simulated", strategyId: "s2", targetIssue: "3497965", receiptId: "mock-1" },
        { ok: true, status: "confirmed", strategyId: "s1", targetIssue: "3497966", receipt: { evidence: "spa-orders-lorder", orderNo: "A123" }, responseDelta: "[3497966]期 组300扣300余:12045.6" },
        // Proved by the answer line the page shows (a command page's).
        { ok: true, status: "confirmed", strategyId: "s3", targetIssue: "3497966", planId: "s3:3497965", responseDelta: "", receipt: { issue: "3497966", groups: 2, deducted: 2, balance: 998, text: "[3497966]期 百56各1 组2扣2余:998" } },
      ],
      // The page's draw is known already: its plans for the next round stay.
      draws: [{ issue: "3497965", digits: [7, 0, 4], sum: 11 }],
      events: [{ time: "2026-12-17T03:20:00.000Z", type: "dispatch-review", status: "blocked", detail: "提交结果不确定，已停止工作区并等待只读对账" }],
    },
  ]);
  const view = await openConsole(context, suite.server, { query: "?profile=page-3&slot=main" });
  const { page } = view;
  await view.enter();
  assert.equal(await page.textContent("#metric-balance"), "---");
  assert.equal(await page.textContent("#metric-session-net"), "—");

  // A page that shows only its stake gives no net: nothing is made up.
  await view.emit("platform-page-snapshot", {
    profile: "page-3",
    slot: "main",
    snapshot: shellSnapshot({ drawn: 3497965, digits: [7, 0, 4], balance: 12300, countdown: "00:52", account: { currentFlow: 20, currentWin: null } }),
  });
  await page.waitForFunction(() => document.getElementById("metric-balance").textContent === "12,300.00");
  assert.equal(await page.textContent("#metric-session-label"), "本次盈亏（未同步）");
  assert.equal(await page.textContent("#metric-session-net"), "—");
  assert.equal(await page.textContent("#live-session-note"), "页面本流尚未同步；本地最近一期估算不会替代站点账务");

  // Then it lists stake, prize and rebate of the round: the ledger's net.
  await view.emit("platform-page-snapshot", {
    profile: "page-3",
    slot: "main",
    snapshot: shellSnapshot({ drawn: 3497965, digits: [7, 0, 4], balance: 12345.6, countdown: "00:48", account: { currentBetCount: 3, currentFlow: 20, currentWin: 15, currentRebate: 0.2 } }),
  });
  await page.waitForFunction(() => document.getElementById("metric-balance").textContent === "12,345.60");
  assert.equal(await page.textContent("#latest-issue"), "3497965");
  assert.deepEqual(await texts(page, "#latest-digits .digit"), ["7", "0", "4"]);
  assert.deepEqual(await texts(page, "#round-state > span"), ["3497966期", "00:48", "开盘"]);
  assert.equal(await page.getAttribute("#round-state", "class"), "round-state open");
  assert.equal(await page.textContent("#metric-session-label"), "本次盈亏（页面本流）");
  assert.equal(await page.textContent("#metric-session-net"), "-4.80");
  assert.equal(
    await page.$eval("#metric-session-net", (node) => node.parentElement.title),
    "页面本流账务：注数 3，投注 20.00，中奖 15.00，返水 0.20，盈亏 -4.80\n本地尚无已核验的真实策略结算",
  );

  assert.equal(await page.textContent("#pending-section-title"), "计划与真实回执");
  assert.equal(await page.textContent("#pending-count"), "2 条真实计划已阻止 · 1 项待核对");
  const rows = await texts(page, "#pending-list .plan-row .plan-facts");
  assert.deepEqual(rows, [
    "3497966期待核对真实页面 · 待核对701码成本 701.00",
    "3497966期真实页面计划 · 待提交2码成本 2.00",
    "3497966期真实页面计划 · 待提交2码成本 2.00",
  ]);
  assert.equal(
    await page.textContent("#pending-list .plan-row.review .plan-notes"),
    "已受理 500/701 码 · 扣 500.00 · 已完成 2/2 批自动只读对账 3/20证据：SPA订单记录（订单号+期号+全部号码+成本）三定 701 码",
  );
  assert.equal(await page.getAttribute("#pending-list .plan-row.review .plan-command", "title"), "三定 000-299 各 1\n三定 300-700 各 1");

  // Verified: simulated receipts leave the receipt block.
  assert.equal(await page.textContent("#receipt-section-label"), "真实投注回执");
  assert.deepEqual(await texts(page, "#receipt-list .receipt-row"), [
    "三定大单3497966期 · 真实已核验SPA订单记录（订单号+期号+全部号码+成本）[3497966]期 组300扣300余:12045.6",
    "<img src=x onerror=window.__injected=1>3497966期 · 真实已核验[3497966]期 百56各1 组2扣2余:998",
  ]);

  // Page and user text stays text.
  assert.equal(await page.evaluate(() => window.__injected ?? null), null);
  assert.equal(await page.$$eval("#pending-list img, #pending-list b", (nodes) => nodes.length), 0);
  await view.screenshot("live-panel-connected");
  await page.evaluate(() => document.getElementById("pending-section").scrollIntoView());
  await view.screenshot("live-plan-queue-inspector");

  assert.deepEqual(view.errors, []);
});

test("a local rehearsal is not started on a connected page: the user is told why, and the page's draw stays the latest", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, suite.server, seedWorkspace, [
    WORKSPACE_KEY,
    { settings: { simulationSource: "local-random", mockIntervalSeconds: 1 }, strategies: [strategy("r1", "百位三码", ["1", "2", "3"])] },
  ]);
  const view = await openConsole(context, suite.server, { query: "?profile=page-3&slot=main" });
  const { page } = view;
  await view.enter();
  await view.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot: shellSnapshot({ drawn: 3497965, digits: [7, 0, 4] }) });
  await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "3497965");
  // The line under 启动 promises no rehearsal that 启动 would refuse.
  await page.waitForFunction(() => !/开始本地随机演练/.test(document.getElementById("engine-stop-reason").textContent));
  assert.equal(await page.textContent("#engine-stop-reason"), "页面已连接：本地随机演练会自行编造开奖，不能在已连接的页面上运行；请改用官网 API 演练，或切换到真实");

  await page.click("#engine-button");
  await view.waitForToast("页面已连接：本地随机演练会自行编造开奖，不能在已连接的页面上运行；请改用官网 API 演练，或切换到真实", "warning");
  await view.screenshot("live-local-rehearsal-refused-on-page");
  assert.equal(await page.textContent("#engine-status"), "已停止");
  await page.waitForTimeout(1500);
  assert.equal(await page.textContent("#latest-issue"), "3497965", "no made-up draw");
  const stored = await view.storedWorkspace("main", "page-3");
  assert.deepEqual(stored.offline.drawHistory.map((draw) => draw.issue), ["3497965"]);
  assert.deepEqual(view.errors, []);
});

test("in real mode the plan list, and after 停止 the run line and 当前原因, speak of the real run, not of a rehearsal", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, suite.server, seedWorkspace, [WORKSPACE_KEY, { strategies: [strategy("r1", "百位三码", ["1", "2", "3"])] }]);
  const view = await openConsole(context, suite.server, { query: "?profile=page-3&slot=main" });
  const { page } = view;
  await view.enter();
  await page.click("#live-mode-button");
  await page.waitForFunction(() => document.getElementById("live-mode-button").classList.contains("active"));
  const emptyList = await page.textContent("#pending-list");
  assert.doesNotMatch(emptyList, /演练|Mock/, emptyList);
  assert.equal(emptyList, "暂无计划。启动真实运行并读到页面开奖后，这里会显示每个策略的独立计划。");

  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-button").textContent === "停止");
  await page.click("#engine-button");
  await page.waitForFunction(() => document.getElementById("engine-status").textContent === "已停止");
  assert.equal(await page.textContent("#engine-stop-reason"), "用户停止真实运行");
  assert.equal(await page.textContent("#inspector-reason"), "用户停止真实运行");
  const events = await texts(page, "#event-list .event-detail");
  assert.equal(events.some((text) => /Mock|演练/.test(text)), false, events.join(" | "));
  await view.screenshot("live-real-stopped");

  // Back in rehearsal the list tells how a rehearsal fills it.
  await page.click("#dry-mode-button");
  await page.waitForFunction(() => document.getElementById("dry-mode-button").classList.contains("active"));
  assert.equal(await page.textContent("#pending-list"), "暂无计划。启动演练并推进 Mock 期号后，这里会显示每个策略的独立计划。");
  assert.deepEqual(view.errors, []);
});

test("on a connected page 本地随机演练 is refused the moment it is chosen, and the official source stays", async (t) => {
  const context = await fresh(t);
  await inOrigin(context, suite.server, seedWorkspace, [WORKSPACE_KEY, { settings: { simulationSource: "zarn-online" }, strategies: [strategy("r1", "百位三码", ["1", "2", "3"])] }]);
  const view = await openConsole(context, suite.server, { query: "?profile=page-3&slot=main" });
  const { page } = view;
  await view.enter();
  await view.emit("platform-page-snapshot", { profile: "page-3", slot: "main", snapshot: shellSnapshot({ drawn: 3497965, digits: [7, 0, 4] }) });
  await page.waitForFunction(() => document.getElementById("latest-issue").textContent === "3497965");

  await page.selectOption("#simulation-source", "local-random");
  await view.waitForToast("页面已连接：本地随机演练会自行编造开奖，不能在已连接的页面上运行；请改用官网 API 演练，或切换到真实", "warning");
  assert.equal((await view.toasts()).some((toast) => toast.text === "演练源已切换为本地随机序列"), false, "never announced as switched");
  assert.equal(await page.inputValue("#simulation-source"), "zarn-online");
  assert.equal((await view.storedWorkspace("main", "page-3")).offline.settings.simulationSource, "zarn-online");
  assert.doesNotMatch(await page.textContent("#engine-stop-reason"), /本地随机演练/);
  await view.screenshot("live-local-rehearsal-choice-refused");
  assert.deepEqual(view.errors, []);
});
