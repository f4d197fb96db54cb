// The page executor's whole entry on the single-page betting shell in
// headless Chromium, composed as the native bridge composes it, against the
// fake platform: accepted orders on each route, the platform's refusals, a
// partial acceptance, slow, dropped and cut-off answers, the page lock, the
// duplicate-plan guard, and what may and may not prove or refuse an order.
// Every case counts the order requests that reached the platform.
import test from "node:test";
import assert from "node:assert/strict";
import {
  useExecutorPlatform,
  runExecution, livePayload, reconcilePayload, pageMarks, openRound, placeShellOrderElsewhere,
  shellFamilyPage, SHELL_ROUND_SHOWN, until,
} from "./executor-harness.js";

const PREVIOUS = { issue: "4400000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };
const OPEN_SHUT = "等待订单响应超时，未确认服务器是否受理";

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 4400000;

const orderPosts = () => fake.platform.requests({ method: "POST", path: "/Orders/Bet" });
const bookedPatterns = (issue) => fake.platform.orders({ issue }).map((order) => order.items.map((item) => item.pattern));

// The next round, open, shown by the page; the request log cleared.
async function nextRound(page, balance = 100) {
  round += 1;
  const issue = String(round);
  await openRound(fake.platform, page, { issue, balance, previous: PREVIOUS, shown: SHELL_ROUND_SHOWN });
  return issue;
}

const shellPage = (t, pageOptions = {}) => shellFamilyPage(fake, t, pageOptions);

const onePlan = (issue, codes = ["5", "7"], unitStake = 0.1) => ({ play: "one", position: 0, codes, unitStake, targetIssue: issue });

const placeElsewhere = (issue, list) => placeShellOrderElsewhere(fake.platform, issue, list);

test("an accepted order on each route of the shell is proven by the platform's receipt", async (t) => {
  const page = await shellPage(t);
  const cases = [
    ["one-digit route", { play: "one", betPositions: [0, 2], codes: ["5", "7"], unitStake: 0.1 }, ["5XX", "7XX", "XX5", "XX7"], 0.4],
    ["two-digit route, cross pair", { play: "two", pair: "cross", codes: ["58", "03"], unitStake: 0.2 }, ["5X8", "0X3"], 0.4],
    ["text import", { play: "three", codes: ["123", "456", "7"].map((code) => code.padStart(3, "0")), unitStake: 0.1 }, ["123", "456", "007"], 0.3],
  ];
  for (const [name, plan, patterns, cost] of cases) {
    const issue = await nextRound(page);
    const payload = livePayload({ ...plan, targetIssue: issue });
    const result = await runExecution(page, payload);
    const balance = Math.round((100 - cost) * 100) / 100;
    assert.deepEqual([result.ok, result.sentCount, result.evidence, result.responseMessage], [true, patterns.length, "order-response", "下注成功"], name);
    const { receipt } = result;
    assert.deepEqual(
      [receipt.issue, receipt.groups, receipt.deducted, receipt.balance, receipt.evidence, receipt.planId, receipt.route],
      [issue, patterns.length, cost, balance, "order-response", "plan-1", payload.execution.route],
      name,
    );
    assert.match(receipt.orderNo, /^Z\d{8}$/, name);
    assert.equal(result.responseDelta, `[${issue}]期 组${patterns.length}扣${cost}余:${balance}`, name);
    assert.equal(result.diagnostics.confirmation, "confirmed", name);
    assert.equal(orderPosts().length, 1, `${name}: one order request`);
    assert.deepEqual(bookedPatterns(issue).map((items) => items.sort()), [[...patterns].sort()], name);
    const marks = await pageMarks(page);
    assert.deepEqual([marks.active, marks.clicked], [false, undefined], `${name}: lock released, click mark removed`);
    const left = await page.evaluate(() => document.querySelectorAll("input.ws-active, #WS-list td[data-type]").length);
    assert.equal(left, 0, `${name}: the shell is reset`);
  }
});

test("the platform's refusals: only a certain one frees the batch for a retry", async (t) => {
  const page = await shellPage(t);
  const cases = [
    ["round closed", { refuse: "封盘" }, { reason: "封盘", failureScope: "round", retryable: false, uncertain: false, sentCount: 0, kept: false }],
    ["balance too low", { balance: 0.1 }, { reason: "余额不足", failureScope: "global", retryable: false, uncertain: false, sentCount: 0, kept: false }],
    ["platform busy", { refuse: "系统繁忙，请稍后再试" }, { reason: "系统繁忙，请稍后再试", failureScope: "transient", retryable: true, uncertain: false, sentCount: 0, kept: false }],
    [
      "the same order placed elsewhere",
      { elsewhere: true },
      { reason: "请勿重复提交，该期已存在相同注单", failureScope: "strategy", retryable: false, uncertain: true, sentCount: 2, kept: true },
    ],
  ];
  for (const [name, setup, expected] of cases) {
    const issue = await nextRound(page, setup.balance ?? 100);
    if (setup.refuse) fake.platform.setScenario({ "POST /Orders/Bet": { refuse: setup.refuse } });
    if (setup.elsewhere) await placeElsewhere(issue, [{ data_type: "1:5XX", CM: 0.1 }, { data_type: "1:7XX", CM: 0.1 }]);
    fake.platform.clearRequests();
    const payload = livePayload(onePlan(issue));
    const result = await runExecution(page, payload);
    const picked = Object.fromEntries(Object.keys(expected).filter((key) => key !== "kept").map((key) => [key, result[key]]));
    assert.deepEqual(picked, Object.fromEntries(Object.entries(expected).filter(([key]) => key !== "kept")), name);
    assert.deepEqual([result.ok, result.touchedServer, result.phase], [false, true, "response"], name);
    assert.equal(result.responseBody.msg, expected.reason, name);
    assert.equal(orderPosts().length, 1, `${name}: one order request`);
    const { keys } = await pageMarks(page);
    assert.equal(keys.some((key) => key.startsWith(`${issue}:`)), expected.kept, `${name}: batch key ${expected.kept ? "kept" : "forgotten"}`);
  }
});

test("a partial acceptance reports the platform's count with the shortfall, and no count exceeds the batch", async (t) => {
  const page = await shellPage(t);
  const partialIssue = await nextRound(page);
  fake.platform.setScenario({ "POST /Orders/Bet": { acceptCount: 2 } });
  const partial = await runExecution(page, livePayload(onePlan(partialIssue, ["1", "2", "3"])));
  assert.deepEqual([partial.ok, partial.sentCount, partial.responseMessage], [true, 2, "下注成功:2注，失败1注"]);
  assert.deepEqual([partial.receipt.groups, partial.receipt.deducted, partial.receipt.shortfall], [2, 0.2, { planned: 3, accepted: 2, rejected: 1 }]);
  assert.equal(partial.responseDelta, `[${partialIssue}]期 组2扣0.2余:99.8`);
  assert.deepEqual([orderPosts().length, bookedPatterns(partialIssue)], [1, [["1XX", "2XX"]]]);

  // An answer that claims more bets than the batch holds is held to the batch.
  const issue = await nextRound(page);
  const order = { order_no: "Z77", period_no: issue, CM: 0.3, groups: 9, balance: 99.7 };
  fake.platform.setScenario({ "POST /Orders/Bet": { json: { code: 0, msg: "下注成功", data: { order } } } });
  const capped = await runExecution(page, livePayload(onePlan(issue, ["1", "2", "3"])));
  assert.deepEqual([capped.ok, capped.sentCount, capped.receipt.groups, capped.receipt.shortfall], [true, 3, 3, undefined]);
  assert.equal(orderPosts().length, 1);

  // An answer that lists fewer codes than the batch without saying any was
  // refused proves no part of it: the batch stays open for review.
  const fewerIssue = await nextRound(page);
  const fewer = { order_no: "Z78", period_no: fewerIssue, CM: 0.1, groups: 1, balance: 99.9, list: [{ num: "1XX", CM: 0.1 }] };
  fake.platform.setScenario({ "POST /Orders/Bet": { json: { code: 0, msg: "下注成功", data: { order: fewer } } } });
  const open = await runExecution(page, livePayload(onePlan(fewerIssue, ["1", "2"])));
  assert.deepEqual(
    [open.ok, open.touchedServer, open.uncertain, open.sentCount, open.reason],
    [false, true, true, 2, "订单响应列出的号码少于本批且未说明被拒，无法确认受理了哪些号码，已保留待核对"],
    JSON.stringify(open).slice(0, 800),
  );
  assert.equal(orderPosts().length, 1);
});

test("slow, lost and cut-off answers: a late answer counts, a lost one leaves the order open, a booked one is found in the order list once the balance shows it", async (t) => {
  const cases = [
    ["slow answer", { delayMs: 1500 }, { ok: true, evidence: "order-response" }, 1],
    ["no wait for the answer", { waitForResponse: false }, { ok: false, reason: OPEN_SHUT, uncertain: true, sentCount: 2 }, 1],
    ["connection cut after booking", { cut: true }, { ok: true, evidence: "spa-orders-lorder" }, 1],
    ["answer lost after booking", { drop: "after-processing" }, { ok: true, evidence: "spa-orders-lorder" }, 1],
    ["answer lost, nothing booked", { drop: true }, { ok: false, reason: OPEN_SHUT, uncertain: true, touchedServer: true, sentCount: 2 }, 0],
  ];
  // A request that is never answered keeps its shell busy for good; the next case gets a fresh one.
  let page = null;
  for (const [name, rule, expected, booked] of cases) {
    if (!page || page.held) page = await shellPage(t);
    page.held = rule.drop !== undefined;
    const issue = await nextRound(page);
    const { waitForResponse, ...scenario } = rule;
    fake.platform.setScenario({ "POST /Orders/Bet": scenario });
    const payload = livePayload(onePlan(issue), { responseTimeoutMs: 3000, ...(waitForResponse === false ? { waitForResponse } : {}) });
    const result = await runExecution(page, payload);
    assert.deepEqual(Object.fromEntries(Object.keys(expected).map((key) => [key, result[key]])), expected, `${name}: ${JSON.stringify(result).slice(0, 1500)}`);
    assert.equal(orderPosts().length, 1, `${name}: one order request`);
    assert.equal(fake.platform.orders({ issue }).length, booked, `${name}: orders booked`);
    if (result.ok) {
      assert.deepEqual([result.receipt.groups, result.receipt.deducted, result.receipt.balance], [2, 0.2, 99.8], name);
    } else {
      assert.deepEqual([result.failureScope, result.phase, result.diagnostics.confirmation], ["strategy", "response", "confirmed"], name);
      assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${issue}:`)), `${name}: the key is kept`);
    }
  }
});

test("one submission at a time per page, and a clicked batch is never clicked again", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  fake.platform.setScenario({ "POST /Orders/Bet": { drop: true } });
  const first = livePayload(onePlan(issue), { responseTimeoutMs: 2500 });
  const second = livePayload(onePlan(issue, ["9"]), { planId: "plan-2" });
  const firstSentAt = Date.now();
  const running = runExecution(page, first);
  await until(() => orderPosts().length === 1, "the first order request");
  const refused = await runExecution(page, second);
  const refusedAt = Date.now();
  assert.deepEqual(
    [refused.ok, refused.sentCount, refused.reason, refused.failureScope, refused.diagnostics.phase, refused.diagnostics.legacyReason],
    [false, 0, "上一笔页面提交任务尚未结束，本笔计划未发送，稍后自动重试", "transient", "lock", "已有页面提交任务正在执行"],
  );
  // How long the first submission has held the page: a time within this test's own span, never left out.
  const { lockAgeMs } = refused.diagnostics;
  assert.ok(Number.isFinite(lockAgeMs) && lockAgeMs >= 0 && lockAgeMs <= refusedAt - firstSentAt + 1, `lockAgeMs ${lockAgeMs}`);
  const duringFirst = await pageMarks(page);
  assert.deepEqual([duringFirst.active, duringFirst.clicked], [true, true], "the first submission's lock and click mark stay");
  const open = await running;
  assert.deepEqual([open.ok, open.reason, open.uncertain], [false, OPEN_SHUT, true]);

  const again = await runExecution(page, first);
  assert.deepEqual(
    [again.ok, again.sentCount, again.touchedServer, again.uncertain, again.duplicate, again.failureCode, again.phase],
    [false, 2, true, true, true, "duplicate-plan", "duplicate"],
  );
  assert.match(again.reason, /^同一分批计划已在本页面提交过/);
  assert.equal(orderPosts().length, 1, "the batch was clicked once");

  // The unanswered request keeps that shell busy; the next batch goes through a fresh one.
  const fresh = await shellPage(t);
  const accepted = await nextRound(fresh);
  const batch = livePayload(onePlan(accepted));
  assert.equal((await runExecution(fresh, batch)).ok, true);
  const repeated = await runExecution(fresh, batch);
  assert.deepEqual(
    [repeated.ok, repeated.evidence, repeated.sentCount, repeated.responseMessage],
    [true, "reconciled-duplicate-order", 2, "已按页面订单记录核对到与当前分批计划一致的受理结果，未重复提交"],
  );
  const changed = await runExecution(fresh, livePayload(onePlan(accepted, ["5", "7"], 0.2)));
  assert.equal(changed.ok, true, "another amount is another batch");
  assert.deepEqual(
    [orderPosts().length, bookedPatterns(accepted)],
    [2, [["5XX", "7XX"], ["5XX", "7XX"]]],
  );
});

test("an order that proved one plan proves no other plan of the same codes", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  const plan1 = livePayload(onePlan(issue), { planId: "plan-1" });
  const plan2 = livePayload(onePlan(issue), { planId: "plan-2" });
  assert.equal((await runExecution(page, plan1)).ok, true);
  // The platform takes plan 2 for a repeat of plan 1's order; plan 1's answer is in the history.
  const second = await runExecution(page, plan2);
  assert.deepEqual(
    [second.ok, second.reason, second.touchedServer, second.uncertain, second.sentCount],
    [false, "请勿重复提交，该期已存在相同注单", true, true, 2],
  );
  assert.deepEqual((await runExecution(page, reconcilePayload(plan2))).pending, true);
  const own = await runExecution(page, reconcilePayload(plan1));
  assert.deepEqual([own.ok, own.evidence], [true, "read-only-reconciliation"]);
  assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [2, [["5XX", "7XX"]]]);
});

test("a refusal comes from the platform's answer to the order, never from a poll, a countdown or old page text", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  fake.platform.setScenario({
    "POST /Orders/Bet": { drop: true },
    "GET /Orders/LOrder": { json: { code: 1, msg: "封盘，下注失败" } },
  });
  const running = runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
  await until(() => orderPosts().length === 1, "the order request");
  await page.evaluate(async () => {
    window.fakeLayer.msg("距离封盘 00:59", 10000);
    document.body.insertAdjacentHTML("beforeend", "<p>距离封盘 00:58</p>");
    await fetch("/Orders/LOrder?page=1");
  });
  const open = await running;
  assert.deepEqual([open.ok, open.reason, open.uncertain], [false, OPEN_SHUT, true]);
  assert.ok(open.diagnostics.responseUrls.some((url) => url.includes("/Orders/LOrder")), "the poll was seen");

  // A refusal read from the page alone leaves the order open and keeps the key
  // (a fresh shell: the unanswered request keeps the first one busy).
  const other = await shellPage(t);
  const told = await nextRound(other);
  fake.platform.setScenario({ "POST /Orders/Bet": { drop: true } });
  const telling = runExecution(other, livePayload(onePlan(told), { responseTimeoutMs: 3000 }));
  await until(() => orderPosts().length === 1, "the order request");
  await other.evaluate(() => window.fakeLayer.msg("当前期已封盘，下注失败", 10000));
  const refused = await telling;
  assert.deepEqual(
    [refused.ok, refused.reason, refused.touchedServer, refused.uncertain, refused.sentCount],
    [false, "当前期已封盘，下注失败", true, true, 2],
  );
  assert.ok((await pageMarks(other)).keys.some((key) => key.startsWith(`${told}:`)));
  assert.equal(orderPosts().length, 1);
});

test("page evidence must be new: an old receipt line, cart or success message proves nothing", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  await page.evaluate((shown) => {
    document.body.insertAdjacentHTML("beforeend", `<p>[${shown}]期 百57各0.1 组2扣0.2余:99.8</p>`);
    document.querySelector("#WS_cart_periodno").textContent = shown;
    document.querySelector("#WS_cart_orderno").textContent = "Z00000999";
    document.querySelector("#cart").textContent = "1:5XX 0.1；1:7XX 0.1 合计 0.2";
    window.fakeLayer.msg("下注成功", 20000);
  }, issue);
  fake.platform.setScenario({ "POST /Orders/Bet": { drop: true } });
  const running = runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
  await until(() => orderPosts().length === 1, "the order request");
  fake.platform.tick(2);
  const result = await running;
  assert.deepEqual([result.ok, result.reason, result.uncertain], [false, OPEN_SHUT, true]);
  assert.equal(orderPosts().length, 1);
});

test("a dialog left open before the entry is cancelled, never confirmed", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  await page.evaluate((shown) => {
    window.fakeLayer.confirm("共 1 注，合计 0.1，确认提交？", () =>
      fetch("/Orders/Bet", {
        method: "POST",
        headers: { "content-type": "application/json", token: localStorage.getItem("token") },
        body: JSON.stringify({ period_no: shown, list: [{ data_type: "1:9XX", CM: 0.1 }] }),
      }),
    );
  }, issue);
  const result = await runExecution(page, livePayload(onePlan(issue)));
  assert.equal(result.ok, true);
  assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [1, [["5XX", "7XX"]]]);
  assert.equal(await page.evaluate(() => document.querySelectorAll(".layui-layer-dialog").length), 0);
});

test("an exception after the click leaves the order open; before the click it may be retried", async (t) => {
  const page = await shellPage(t);
  const breakBoxes = "Element.prototype.getBoundingClientRect = () => { throw new Error('页面布局不可读'); };";
  const cases = [
    ["after the click", `document.querySelector(".ws-submit").addEventListener("click", () => { ${breakBoxes} });`],
    ["before the click", breakBoxes],
  ];
  for (const [name, sabotage] of cases) {
    const issue = await nextRound(page);
    await page.evaluate(() => {
      window.__savedBoxes = Element.prototype.getBoundingClientRect;
    });
    await page.evaluate(sabotage);
    const result = await runExecution(page, livePayload(onePlan(issue)));
    await page.evaluate(() => {
      Element.prototype.getBoundingClientRect = window.__savedBoxes;
    });
    if (name === "after the click") {
      assert.deepEqual(
        [result.ok, result.sentCount, result.touchedServer, result.uncertain, result.retryable, result.failureCode, result.phase],
        [false, 2, true, true, false, "post-submit-exception", "post-submit-exception"],
        name,
      );
      assert.equal(result.reason, "提交点击后页面执行异常，服务器可能已受理：页面布局不可读");
      assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${issue}:`)), "the key is kept");
    } else {
      assert.deepEqual(
        [result.ok, result.sentCount, result.reason, result.touchedServer, result.retryable, result.phase],
        [false, 0, "页面布局不可读", false, true, "pre-submit-exception"],
        name,
      );
    }
    assert.deepEqual((await pageMarks(page)).active, false, `${name}: the lock is released`);
    // The confirmation layer was never confirmed: nothing reached the platform.
    assert.equal(orderPosts().length, 0, name);
  }
});
