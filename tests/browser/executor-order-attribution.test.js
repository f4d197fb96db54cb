// Which answer belongs to which batch, on the single-page betting shell in
// headless Chromium, with the executor composed as the native bridge
// composes it: another order sent and answered while a batch waits, an order
// placed before the batch began, an earlier
// batch's slow answer, an order booked on the next round, an answer whose
// text cannot be read or is at odds with itself, a confirmation the page
// asks again after a failed request (after its own confirmation, without
// one, or in a notice), and the same batch run again after the page
// reloaded. Every case counts the order requests that reached the fake
// platform.
import test from "node:test";
import assert from "node:assert/strict";
import {
  useExecutorPlatform,
  runExecution, livePayload, reconcilePayload, pageMarks, openRound, shellFamilyPage, SHELL_ROUND_SHOWN, until, pageOrder,
  placeShellOrderElsewhere,
} from "./executor-harness.js";

const PREVIOUS = { issue: "4800000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };
const OPEN_SHUT = "等待订单响应超时，未确认服务器是否受理";
const OTHER_ORDERS = "本批提交期间页面还发出了其他订单请求，无法分辨哪一笔是本批订单，服务器可能已受理，已保留待核对";

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 4800000;

const orderPosts = () => fake.platform.requests({ method: "POST", path: "/Orders/Bet" });
const booked = (issue) => fake.platform.orders({ issue }).map((order) => order.items.map((item) => item.pattern).sort());
const bookedOrderNo = (issue, patterns) =>
  fake.platform.orders({ issue }).find((order) => order.items.map((item) => item.pattern).sort().join() === [...patterns].sort().join())
    ?.orderNo;

async function nextRound(page, balance = 100) {
  round += 1;
  const issue = String(round);
  await openRound(fake.platform, page, { issue, balance, previous: PREVIOUS, shown: SHELL_ROUND_SHOWN });
  return issue;
}

const shellPage = (t, pageOptions = {}) => shellFamilyPage(fake, t, pageOptions);

const onePlan = (issue, codes = ["5", "7"], unitStake = 0.1) => ({ play: "one", position: 0, codes, unitStake, targetIssue: issue });

test("another order the page sends while the batch's own answer is slow leaves the batch open for review, whatever either answer says", async (t) => {
  // One batch, one order request: the user orders in the same page while the
  // batch's answer is slow, and the platform answers that order at once.
  const others = [
    ["other codes at the batch's cost", [{ data_type: "1:9XX", CM: 0.2 }], ["9XX"]],
    ["the batch's codes at a higher stake", [{ data_type: "1:5XX", CM: 0.5 }, { data_type: "1:7XX", CM: 0.5 }], ["5XX", "7XX"]],
    ["one of the batch's codes alone, which an answer listing fewer codes would take for a part of the batch", [{ data_type: "1:5XX", CM: 0.1 }], ["5XX"]],
  ];
  const page = await shellPage(t);
  for (const [name, list, patterns] of others) {
    const issue = await nextRound(page);
    fake.platform.setScenario({ "POST /Orders/Bet": { delayMs: 1500, times: 1 } });
    const running = runExecution(page, livePayload(onePlan(issue)));
    await until(() => orderPosts().length === 1, `${name}: the batch's order request`);
    const other = await pageOrder(page, issue, list);
    assert.equal(other.code, 0, `${name}: ${other.msg}`);
    const result = await running;
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, Boolean(result.retryable), result.sentCount, result.reason, result.receipt],
      [false, true, true, false, 2, OTHER_ORDERS, undefined],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    await until(() => page.evaluate(() => !(window.__zarnQuendOrderRequestsInFlight > 0)), `${name}: the answers`);
    assert.equal(orderPosts().length, 2, `${name}: the batch's order request and the user's`);
    assert.deepEqual(booked(issue).sort(), [patterns, ["5XX", "7XX"]].sort(), name);
    assert.deepEqual((await pageMarks(page)).keys.filter((key) => key.startsWith(`${issue}:`)).length, 1, `${name}: the batch is never clicked again`);
  }
});

test("an order placed before the batch began never proves it: not once the shown balance catches up with it, nor after a repeat refusal", async (t) => {
  // The user placed the batch's codes at its cost on a phone a moment before
  // the batch; the page shows its balance only when asked. The batch's own
  // request books nothing and is never answered (also when the order list
  // cannot be read right before the click), or the platform refuses it as a
  // repeat of that order (also of one the user placed in this very page, whose
  // answer the page's history holds).
  const dropped = { "POST /Orders/Bet": { drop: true, times: 1 } };
  const REPEAT = "请勿重复提交，该期已存在相同注单";
  const cases = [
    ["the batch's request books nothing", dropped, OPEN_SHUT, "phone"],
    ["the list is unreadable before the click", { ...dropped, "GET /Orders/LOrder": { status: 500, times: 2 } }, OPEN_SHUT, "phone"],
    ["the batch is refused as a repeat", {}, REPEAT, "phone"],
    ["the batch is refused as a repeat of the user's order in this page", {}, REPEAT, "page"],
  ];
  const items = [{ data_type: "1:5XX", CM: 0.1 }, { data_type: "1:7XX", CM: 0.1 }];
  for (const [name, scenario, reason, where] of cases) {
    const page = await shellPage(t, { pollMs: 600000 });
    round += 1;
    const issue = String(round);
    await openRound(fake.platform, page, { issue, previous: PREVIOUS, shown: SHELL_ROUND_SHOWN, refresh: "window.fakePoll()" });
    if (where === "page") {
      // An earlier read-only run in the page left its capture in place.
      await runExecution(page, reconcilePayload(livePayload(onePlan(issue, ["1", "3"]), { planId: "plan-0" })));
    }
    const placed = where === "page" ? await pageOrder(page, issue, items) : await placeShellOrderElsewhere(fake.platform, issue, items);
    assert.equal(placed.code, 0, placed.msg);
    const before = orderPosts().length;
    fake.platform.setScenario(scenario);
    const running = runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
    await until(() => orderPosts().length === before + 1, `${name}: the batch's order request`);
    await page.evaluate(() => window.fakePoll());
    await page.waitForFunction(() => document.querySelector("#WS_side_balance").textContent === "99.8");
    const result = await running;
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, result.sentCount, result.reason],
      [false, true, true, 2, reason],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    assert.deepEqual([orderPosts().length, booked(issue)], [before + 1, [["5XX", "7XX"]]], name);
    assert.ok(fake.platform.requests({ method: "GET", path: "/Orders/LOrder" }).length > 0, `${name}: the order list was read`);
  }
});

test("an earlier batch's slow answer is never taken for the next batch, which waits until the page is free", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  fake.platform.setScenario({ "POST /Orders/Bet": { delayMs: 6000, times: 1 } });
  const planA = livePayload(onePlan(issue), { planId: "plan-A", responseTimeoutMs: 1500 });
  const planB = livePayload(onePlan(issue, ["1", "3"]), { planId: "plan-B" });
  const first = await runExecution(page, planA);
  assert.deepEqual([first.ok, first.reason, first.uncertain], [false, OPEN_SHUT, true]);

  // Plan A's order request is still out: plan B is not clicked, and may be retried.
  const second = await runExecution(page, planB);
  assert.deepEqual(
    [second.ok, second.sentCount, Boolean(second.touchedServer), second.retryable, second.failureScope, second.phase],
    [false, 0, false, true, "transient", "submit"],
    JSON.stringify(second).slice(0, 800),
  );
  assert.equal(orderPosts().length, 1, "plan B sent nothing");
  assert.equal((await pageMarks(page)).keys.some((key) => key.includes(":plan-B:")), false, "plan B's key is not kept");

  // Once the answer is in, plan A is proven from it and plan B goes out on its own.
  await until(() => page.evaluate(() => !(window.__zarnQuendOrderRequestsInFlight > 0)), "plan A's answer");
  const retriedA = await runExecution(page, planA);
  assert.deepEqual([retriedA.ok, retriedA.evidence, retriedA.receipt.orderNo], [true, "reconciled-duplicate-order", bookedOrderNo(issue, ["5XX", "7XX"])]);
  const retriedB = await runExecution(page, planB);
  assert.deepEqual([retriedB.ok, retriedB.evidence, retriedB.receipt.orderNo], [true, "order-response", bookedOrderNo(issue, ["1XX", "3XX"])]);
  assert.deepEqual([orderPosts().length, booked(issue)], [2, [["5XX", "7XX"], ["1XX", "3XX"]]]);
});

test("an order the page books on the next round, after the round turned before the confirmation, proves nothing for the target", async (t) => {
  const page = await shellPage(t, { confirmDelayMs: 1500 });
  const issue = await nextRound(page);
  const running = runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
  await until(() => page.evaluate(() => window.__zarnQuendSubmitClicked === true), "the submit click");
  const next = fake.platform.drawRound({ digits: [4, 4, 4], countdownSeconds: 80 }).issue;
  round = Number(next);
  const result = await running;
  assert.deepEqual(
    [result.ok, result.reason, result.touchedServer, result.uncertain, result.sentCount],
    [false, OPEN_SHUT, true, true, 2],
    JSON.stringify(result).slice(0, 800),
  );
  assert.deepEqual([orderPosts().length, booked(issue), booked(next)], [1, [], [["5XX", "7XX"]]]);
  assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${issue}:`)), "the key is kept");
});

test("an answer whose text cannot be read, or whose code and words disagree, is no refusal: it is read as the page reads it, or the order stays open", async (t) => {
  // The shell reads its order answer as JSON through XMLHttpRequest: the answer has no text.
  const xhrPage = await shellPage(t, { orderXhrJson: true });
  const issue = await nextRound(xhrPage);
  const read = await runExecution(xhrPage, livePayload(onePlan(issue)));
  assert.deepEqual(
    [read.ok, read.evidence, read.receipt?.orderNo, read.receipt?.balance],
    [true, "order-response", bookedOrderNo(issue, ["5XX", "7XX"]), 99.8],
    JSON.stringify(read).slice(0, 800),
  );
  assert.equal(orderPosts().length, 1);

  // A gateway's page in place of the platform's answer says nothing about the order, nor does an answer at odds with itself.
  const page = await shellPage(t);
  const cases = [
    ["a page with status 200", { status: 200, text: "<html><body>系统维护中</body></html>" }],
    ["a gateway time-out", { status: 504, text: "<html><body>504 Gateway Time-out</body></html>" }],
    // Some platforms answer success with code 1: the words say taken, only the code says no.
    ["taken in words, refused only by its code", { json: { code: 1, msg: "下注成功" } }],
  ];
  for (const [name, answer] of cases) {
    const shown = await nextRound(page);
    fake.platform.setScenario({ "POST /Orders/Bet": answer });
    const result = await runExecution(page, livePayload(onePlan(shown), { responseTimeoutMs: 2000 }));
    assert.deepEqual(
      [result.ok, result.reason, result.touchedServer, result.uncertain, result.sentCount],
      [false, OPEN_SHUT, true, true, 2],
      `${name}: ${JSON.stringify(result).slice(0, 600)}`,
    );
    assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${shown}:`)), `${name}: the key is kept`);
    assert.equal(orderPosts().length, 1, name);
  }
});

test("what the page asks or offers after a failed request is never confirmed", async (t) => {
  // Each page: its options, the layer it leaves to the user, how the order went out.
  const cases = [
    ["a question after the page's own confirmation", { reaskOnFailure: true }, ".layui-layer-dialog", "confirmed"],
    ["a notice whose only button sends again", { reaskWithNotice: true }, ".layui-layer-notice", "confirmed"],
    ["a question on a page that sends without asking", { sendWithoutConfirm: true, reaskOnFailure: true }, ".layui-layer-dialog", "sent"],
  ];
  for (const [name, options, leftOpen, confirmation] of cases) {
    const page = await shellPage(t, { orderTimeoutMs: 800, ...options });
    const issue = await nextRound(page);
    fake.platform.setScenario({ "POST /Orders/Bet": { drop: true, times: 1 } });
    const result = await runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, result.sentCount, result.diagnostics.confirmation],
      [false, true, true, 2, confirmation],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    await page.waitForTimeout(500);
    assert.equal(orderPosts().length, 1, `${name}: the order was sent once`);
    assert.equal(await page.evaluate((selector) => document.querySelectorAll(selector).length, leftOpen), 1, `${name}: left to the user`);
  }
});

test("a batch clicked before the page reloaded is not clicked again after it", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  fake.platform.setScenario({ "POST /Orders/Bet": { delayMs: 1500, times: 1 } });
  const payload = livePayload(onePlan(issue));
  const lost = runExecution(page, payload).then(
    () => "finished",
    (error) => error.message,
  );
  await until(() => orderPosts().length === 1, "the order request");
  await page.reload();
  assert.notEqual(await lost, "finished", "the reload ended the execution");
  await page.waitForFunction((shown) => document.querySelector("#WS_topbar_period_no").textContent === shown, issue);
  await until(() => fake.platform.orders({ issue }).length === 1, "the order booked");

  const again = await runExecution(page, payload);
  assert.deepEqual(
    [again.ok, again.duplicate, again.touchedServer, again.uncertain, again.failureCode],
    [false, true, true, true, "duplicate-plan"],
    JSON.stringify(again).slice(0, 800),
  );
  assert.equal(orderPosts().length, 1, "the batch was clicked once");
  const reconciled = await runExecution(page, reconcilePayload(payload));
  assert.deepEqual([reconciled.ok, reconciled.receipt.orderNo], [true, bookedOrderNo(issue, ["5XX", "7XX"])]);
});

test("a drop of the balance by the batch's cost proves nothing by itself: the order list must show the batch's own codes", async (t) => {
  // The batch's own request books nothing and is never answered; another
  // client of the account books other codes of the same cost meanwhile.
  const page = await shellPage(t);
  const issue = await nextRound(page);
  fake.platform.setScenario({ "POST /Orders/Bet": { drop: true, times: 1 } });
  const running = runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
  await until(() => orderPosts().length === 1, "the batch's order request");
  const elsewhere = fake.platform.createSession();
  const other = await fetch(`${fake.platform.url}/Orders/Bet`, {
    method: "POST",
    headers: { "content-type": "application/json", cookie: elsewhere.cookie },
    body: JSON.stringify({ period_no: issue, list: [{ data_type: "1:8XX", CM: 0.1 }, { data_type: "1:9XX", CM: 0.1 }] }),
  }).then((response) => response.json());
  assert.equal(other.code, 0);
  await page.waitForFunction(() => document.querySelector("#WS_side_balance").textContent === "99.8");
  const result = await running;
  assert.deepEqual(
    [result.ok, result.reason, result.touchedServer, result.uncertain, result.sentCount],
    [false, OPEN_SHUT, true, true, 2],
    JSON.stringify(result).slice(0, 800),
  );
  assert.equal(orderPosts().length, 2, "the batch's one order request and the other client's");
  assert.deepEqual(booked(issue), [["8XX", "9XX"]]);
  assert.ok(fake.platform.requests({ method: "GET", path: "/Orders/LOrder" }).length > 0, "the order list was read");
});

test("order numbers that repeat across issues: order 1 that proved a plan of one issue does not keep order 1 of the next issue from proving its plan", async (t) => {
  // A platform that numbers its orders per issue.
  const page = await shellPage(t);
  const first = await nextRound(page);
  const order = (issue, cost) => ({ order_no: "1", period_no: issue, CM: cost, groups: 2, balance: 100 - cost, list: [{ num: "5XX", CM: cost / 2 }, { num: "7XX", CM: cost / 2 }] });
  fake.platform.setScenario({ "POST /Orders/Bet": { json: { code: 0, msg: "下注成功", data: { order: order(first, 0.2) } } } });
  const placed = await runExecution(page, livePayload(onePlan(first), { planId: "plan-A" }));
  assert.deepEqual([placed.ok, placed.receipt?.orderNo], [true, "1"], JSON.stringify(placed).slice(0, 600));

  // In the next issue plan B's order 1 is found in the order list, read-only,
  // in the page that claimed order 1 of the first issue for plan A.
  const next = await nextRound(page);
  const row = (id, num) => ({ id, order_no: "1", period_no: next, type_id: 1, num, CM: 0.1, order_status: 0, status: 0, create_at: "2026-12-17 10:00:00" });
  fake.platform.setScenario({ "/Orders/LOrder": { json: { code: 0, data: { list: [row(2, "7XX"), row(1, "5XX")], total: 2, page: 1, limit: 500 } } } });
  const planB = livePayload(onePlan(next), { planId: "plan-B" });
  const found = await runExecution(page, { ...reconcilePayload(planB), boundOrders: [] });
  assert.deepEqual([found.ok, found.receipt?.orderNo, found.receipt?.issue], [true, "1", next], JSON.stringify(found).slice(0, 600));
  assert.equal(orderPosts().length, 0, "the reconciliation sent nothing");
});

test("an order bound to one plan proves no other plan of the same codes in a new page session; while a plan of those codes is confirmed without an order number, no listed order proves another", async (t) => {
  const page = await shellPage(t);
  const issue = await nextRound(page);
  const planA = livePayload(onePlan(issue), { planId: "plan-A" });
  const placed = await runExecution(page, planA);
  assert.deepEqual([placed.ok, placed.receipt.orderNo], [true, bookedOrderNo(issue, ["5XX", "7XX"])]);

  // A restart: a new page session, whose storage knows no order; the console binds plan A's.
  const fresh = await shellPage(t);
  const boundOrders = [{ orderNo: placed.receipt.orderNo, planId: "plan-A" }];
  const planB = livePayload(onePlan(issue), { planId: "plan-B" });
  const forB = await runExecution(fresh, { ...reconcilePayload(planB), boundOrders });
  assert.deepEqual([forB.ok, forB.pending], [false, true], JSON.stringify(forB).slice(0, 600));
  const forA = await runExecution(fresh, { ...reconcilePayload(planA), boundOrders });
  assert.deepEqual([forA.ok, forA.receipt?.orderNo], [true, placed.receipt.orderNo]);

  // Plan C of the same codes and cost, with plan A confirmed without an order number (so
  // bound to nothing): the listed order could be plan A's, so it proves nothing for plan C.
  // (Another new session: the one above keeps plan A's claim.)
  const another = await shellPage(t);
  const planC = reconcilePayload(livePayload(onePlan(issue), { planId: "plan-C" }));
  const twin = await runExecution(another, { ...planC, boundOrders: [], unnumberedTwin: true });
  assert.deepEqual([twin.ok, twin.pending], [false, true], JSON.stringify(twin).slice(0, 600));
  const alone = await runExecution(another, { ...planC, boundOrders: [] });
  assert.deepEqual([alone.ok, alone.receipt?.orderNo], [true, placed.receipt.orderNo], "without either, the listed order is taken");
  assert.equal(orderPosts().length, 1, "the reconciliations sent nothing");
});
