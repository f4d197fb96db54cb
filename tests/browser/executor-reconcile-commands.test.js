// The page executor's read-only reconciliation on the single-page shell and
// its text-command path on the command page, in headless Chromium, composed
// as the native bridge composes it, against the fake platform. Every case
// counts the order requests that reached the platform.
import test from "node:test";
import assert from "node:assert/strict";
import { useExecutorPlatform, runExecution, livePayload, reconcilePayload, placeShellOrderElsewhere } from "./executor-harness.js";

const PREVIOUS = { issue: "4700000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 4700000;

function nextRound(balance = 100) {
  round += 1;
  fake.platform.setRound({ issue: String(round), phase: "open", countdownSeconds: 80, previous: PREVIOUS });
  fake.platform.setBalance(balance);
  fake.platform.clearScenario();
  fake.platform.clearRequests();
  return String(round);
}

async function placeElsewhere(issue, list) {
  const answer = await placeShellOrderElsewhere(fake.platform, issue, list);
  assert.equal(answer.code, 0, answer.msg);
  return answer.data.order.order_no;
}

const posts = () => fake.platform.requests({ method: "POST" });

test("the shell's order list proves a batch read-only, with exactly its codes, its issue and its cost", async (t) => {
  const page = await fake.signedInPage(t, fake.platform.urls.shellLogin);
  const issue = nextRound();
  const pairs = livePayload({ play: "two", pair: "front", codes: ["12", "34"], unitStake: 0.1, targetIssue: issue });
  const orderNo = await placeElsewhere(issue, [{ data_type: "6:12X", CM: 0.1 }, { data_type: "6:34X", CM: 0.1 }]);
  // An order without its pair type whose pattern names the same digit elsewhere.
  await placeElsewhere(issue, [{ num: "X7X", CM: 0.1 }]);

  const found = await runExecution(page, reconcilePayload(pairs));
  assert.deepEqual(
    [found.ok, found.sentCount, found.evidence, found.receipt.orderNo, found.receipt.groups, found.receipt.deducted, found.receipt.balance],
    [true, 2, "read-only-reconciliation", orderNo, 2, 0.2, null],
  );
  assert.equal(found.responseMessage, `Orders/LOrder 已核验订单 ${orderNo}，2 注，扣 0.2`);
  assert.equal(found.responseDelta, `[${issue}]期 组2扣0.2余:未知`);

  const cases = [
    ["the code 7 at 百 is not X7X", { play: "one", position: 0, codes: ["7"], unitStake: 0.1 }],
    ["another cost", { play: "two", pair: "front", codes: ["12", "34"], unitStake: 0.2 }],
    ["part of an order", { play: "two", pair: "front", codes: ["12"], unitStake: 0.1 }],
    ["another issue", { play: "two", pair: "front", codes: ["12", "34"], unitStake: 0.1, targetIssue: String(round + 1) }],
  ];
  for (const [name, plan] of cases) {
    const pending = await runExecution(page, reconcilePayload(livePayload({ targetIssue: issue, ...plan })));
    assert.deepEqual(
      [pending.ok, pending.pending, pending.sentCount, pending.reason],
      [false, true, 0, "只读对账暂未找到与本期、成本和号码完全一致的订单证据"],
      name,
    );
    assert.ok(pending.diagnostics.refreshed.queried >= 2, `${name}: today and yesterday were read`);
  }
  const requests = fake.platform.requests();
  assert.ok(requests.every((entry) => entry.method === "GET"), "reconciliation sends GET requests only");
  const listReads = requests.filter((entry) => entry.path === "/Orders/LOrder");
  assert.ok(listReads.every((entry) => entry.query.limit === "500" && entry.query.game_id === "2" && entry.token !== ""));
  assert.equal(posts().length, 0);
});

test("without selections nothing proves an order, not even an answer in the history", async (t) => {
  const page = await fake.signedInPage(t, fake.platform.urls.shellLogin);
  const issue = nextRound();
  await page.waitForFunction((shown) => document.querySelector("#WS_topbar_period_no").textContent === shown, issue);
  const live = livePayload({ play: "one", position: 0, codes: ["5"], unitStake: 0.1, targetIssue: issue });
  assert.equal((await runExecution(page, live)).ok, true);
  const textPlan = { ...reconcilePayload(live), execution: null };
  const result = await runExecution(page, textPlan);
  assert.deepEqual([result.ok, result.pending], [false, true]);
  assert.equal(fake.platform.requests({ method: "POST", path: "/Orders/Bet" }).length, 1);
});

function commandPayload(issue, commands, overrides = {}) {
  return {
    profileId: "page-1",
    slot: "main",
    planId: "plan-text",
    targetIssue: issue,
    commands,
    execution: null,
    requireOpen: true,
    waitForResponse: true,
    responseTimeoutMs: 3000,
    sendDelayMs: 100,
    expectedCost: null,
    ...overrides,
  };
}

async function commandPage(t) {
  const page = await fake.signedInPage(t, fake.platform.urls.commandLogin);
  return page;
}

test("the command page takes typed bets: receipts from the answer line, a refusal, and a pause between commands", async (t) => {
  const page = await commandPage(t);
  const issue = nextRound();
  await page.waitForFunction((shown) => document.querySelector("#cmdIssue").textContent === shown, issue);
  const sent = await runExecution(page, commandPayload(issue, ["百57各0.1", "十3各0.2"]));
  assert.deepEqual([sent.ok, sent.sentCount, sent.sent, sent.reason], [true, 2, ["百57各0.1", "十3各0.2"], ""]);
  assert.match(sent.responseTail, new RegExp(`\\[${issue}\\]期 十3各0.2 组1扣0.2余:99.6`));
  assert.equal(sent.roundStatus.issue, issue);
  const commandPosts = fake.platform.requests({ method: "POST", path: "/command/bet" });
  assert.equal(commandPosts.length, 2);
  assert.ok(Date.parse(commandPosts[1].at) - Date.parse(commandPosts[0].at) >= 300, "at least 300 ms between commands");

  const refusedIssue = nextRound();
  await page.waitForFunction((shown) => document.querySelector("#cmdIssue").textContent === shown, refusedIssue);
  fake.platform.setScenario({ "POST /command/bet": { refuse: "当前期已封盘，下注失败" } });
  const refused = await runExecution(page, commandPayload(refusedIssue, ["百1各0.1", "百2各0.1"]));
  assert.deepEqual([refused.ok, refused.sentCount, refused.reason], [false, 1, "当前期已封盘，下注失败"]);
  assert.equal(fake.platform.requests({ method: "POST", path: "/command/bet" }).length, 1, "no command after a refusal");
});

test("on the command page the click is marked: an exception after it leaves the command open", async (t) => {
  const page = await commandPage(t);
  const issue = nextRound();
  await page.waitForFunction((shown) => document.querySelector("#cmdIssue").textContent === shown, issue);
  await page.evaluate(() => {
    document.querySelector("#sendBtn").addEventListener("click", () => {
      document.querySelectorAll = () => {
        throw new Error("页面布局不可读");
      };
    });
  });
  const result = await runExecution(page, commandPayload(issue, ["百5各0.1"]));
  assert.deepEqual(
    [result.ok, result.sentCount, result.touchedServer, result.uncertain, result.retryable, result.failureCode],
    [false, 1, true, true, false, "post-submit-exception"],
  );
  assert.equal(result.reason, "提交点击后页面执行异常，服务器可能已受理：页面布局不可读");
  assert.equal(fake.platform.requests({ method: "POST", path: "/command/bet" }).length, 1);
});
