// The page executor on the legacy panel (real jQuery) in headless Chromium,
// composed as the native bridge composes it, against the fake platform:
// each module, the text import with its preview, cells found without their
// names, a cell marked while the batch waits, the platform's partial and
// refused answers, answers cut off, the duplicate guard, an order placed
// before the batch began and the read-only reconciliation from the panel's
// order list. Every case counts the order
// requests that reached the platform.
import test from "node:test";
import assert from "node:assert/strict";
import { useExecutorPlatform, runExecution, livePayload, reconcilePayload, pageMarks, openRound, familyPage, until } from "./executor-harness.js";

const PREVIOUS = { issue: "4600000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };
const PROFILE = { profileId: "page-4" };

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 4600000;

const orderPosts = () => fake.platform.requests({ method: "POST", path: "/member/bet" });
const bookedPatterns = (issue) => fake.platform.orders({ issue }).map((order) => order.items.map((item) => item.pattern).sort());

async function nextRound(page, balance = 100) {
  round += 1;
  const issue = String(round);
  const refresh = "window.layui.main.refresh()";
  await openRound(fake.platform, page, { issue, balance, previous: PREVIOUS, shown: ["#lttnum", "#curr"], refresh });
  return issue;
}

const panelPage = (t, pageOptions = {}) =>
  familyPage(fake, t, fake.platform.urls.legacyLogin, () => document.querySelector("#lttnum").textContent !== "", pageOptions);

const PLANS = {
  lotOne: (issue) => ({ play: "one", position: 1, codes: ["5", "7"], unitStake: 0.1, targetIssue: issue }),
  lotTwo: (issue) => ({ play: "two", pair: "cross", codes: ["58", "03"], unitStake: 0.2, targetIssue: issue }),
  txtImport: (issue) => ({ play: "three", codes: ["123", "456", "789"], unitStake: 0.1, targetIssue: issue }),
};

test("an accepted order in each module of the panel", async (t) => {
  const page = await panelPage(t);
  const cases = [
    ["lotOne", ["X5X", "X7X"], 0.2],
    ["lotTwo", ["0X3", "5X8"], 0.4],
    ["txtImport", ["123", "456", "789"], 0.3],
  ];
  for (const [route, patterns, cost] of cases) {
    const issue = await nextRound(page);
    const payload = livePayload(PLANS[route](issue), PROFILE);
    assert.equal(payload.execution.route, route);
    const result = await runExecution(page, payload);
    const balance = Math.round((100 - cost) * 100) / 100;
    assert.deepEqual(
      [result.ok, result.sentCount, result.evidence, result.responseMessage],
      [true, patterns.length, "order-response", `下注成功:${patterns.length}注，失败0注`],
      route,
    );
    const { receipt } = result;
    assert.deepEqual([receipt.issue, receipt.groups, receipt.deducted, receipt.balance, receipt.route], [issue, patterns.length, cost, balance, route], route);
    assert.equal(result.responseDelta, `[${issue}]期 组${patterns.length}扣${cost}余:${balance}`, route);
    assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [1, [patterns]], route);
  }
  // The lotTwo tab of the cross pair was chosen through the panel's own tab.
  assert.equal(await page.evaluate(() => document.querySelector(".ul-list .text-7a023c").getAttribute("data")), "口X口");
});

test("the text import is retried one code per line, and a preview with more codes than the batch is never sent", async (t) => {
  const lines = await panelPage(t, { previewLinesOnly: true });
  const issue = await nextRound(lines);
  const retried = await runExecution(lines, livePayload(PLANS.txtImport(issue), PROFILE));
  assert.deepEqual([retried.ok, retried.sentCount], [true, 3]);
  assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [1, [["123", "456", "789"]]]);

  const surplus = await panelPage(t, { previewExtra: ["999=0.1"] });
  const next = await nextRound(surplus);
  const refused = await runExecution(surplus, livePayload(PLANS.txtImport(next), PROFILE));
  assert.deepEqual(
    [refused.ok, refused.sentCount, refused.reason, refused.touchedServer],
    [false, 0, "4号页面 TXT 预览数量异常：计划 3 码，页面 4 码，已阻止提交", undefined],
  );
  assert.equal(orderPosts().length, 0, "nothing was sent");
  assert.equal(await surplus.evaluate(() => document.querySelectorAll("#showTex tbody tr").length), 0, "the preview was cleared");
});

test("one-digit cells are found by their label in the position's column when the panel drops their names", async (t) => {
  const page = await panelPage(t, { cellNames: false, rowToggle: true });
  assert.equal(await page.evaluate(() => document.querySelectorAll("#showData td[name]").length), 0);
  const issue = await nextRound(page);
  const plan = { play: "one", betPositions: [0, 2], codes: ["3", "8"], unitStake: 0.1, targetIssue: issue };
  const result = await runExecution(page, livePayload(plan, { profileId: "page-5" }));
  assert.deepEqual([result.ok, result.sentCount], [true, 4]);
  assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [1, [["3XX", "8XX", "XX3", "XX8"]]]);
});

test("the panel's partial and refused answers, and an answer cut off", async (t) => {
  const page = await panelPage(t, { pollMs: 600000 });
  const partialIssue = await nextRound(page);
  fake.platform.setScenario({ "POST /member/bet": { acceptCount: 2 } });
  const partial = await runExecution(page, livePayload({ ...PLANS.lotOne(partialIssue), codes: ["1", "2", "3"] }, PROFILE));
  assert.deepEqual(
    [partial.ok, partial.sentCount, partial.receipt.groups, partial.receipt.deducted, partial.receipt.shortfall],
    [true, 2, 2, 0.2, { planned: 3, accepted: 2, rejected: 1 }],
  );
  assert.equal(partial.responseMessage, "下注成功:2注，失败1注（服务器受理 2/3 注，被拒 1 注）");
  assert.equal(orderPosts().length, 1);

  const cases = [
    ["busy", { refuse: "请求超时，请稍后再试" }, { reason: "请求超时，请稍后再试", sentCount: 0, retryable: true, uncertain: false }, false],
    ["taken for a repeat", { refuse: "请勿重复提交，该期已存在相同注单" }, { reason: "请勿重复提交，该期已存在相同注单", sentCount: 2, retryable: false, uncertain: true }, true],
    ["cut off", { cut: true }, { reason: "等待4号页面服务器回执超时，未确认是否受理", sentCount: 2, uncertain: true }, true],
  ];
  for (const [name, setup, expected, kept] of cases) {
    const issue = await nextRound(page);
    fake.platform.setScenario({ "POST /member/bet": setup });
    const result = await runExecution(page, livePayload(PLANS.lotOne(issue), { ...PROFILE, responseTimeoutMs: 2500 }));
    assert.deepEqual(Object.fromEntries(Object.keys(expected).map((key) => [key, result[key]])), expected, name);
    assert.deepEqual([result.ok, result.touchedServer, result.failureScope], [false, true, undefined], name);
    assert.equal(orderPosts().length, 1, `${name}: one order request`);
    const { keys } = await pageMarks(page);
    assert.equal(keys.some((key) => key.startsWith(`${issue}:`)), kept, `${name}: key ${kept ? "kept" : "forgotten"}`);
  }
});

test("on the panel a batch sent again is proven from the order list the panel loaded, and reconciled read-only", async (t) => {
  // The panel shows its figures only when asked: no new balance proves the cut-off order.
  const page = await panelPage(t, { pollMs: 600000 });
  const issue = await nextRound(page);
  const batch = livePayload(PLANS.lotTwo(issue), PROFILE);
  assert.equal((await runExecution(page, batch)).ok, true);
  await page.waitForFunction(() => document.querySelector("#orderList").textContent !== "");
  const again = await runExecution(page, batch);
  assert.deepEqual([again.ok, again.evidence, again.sentCount, again.receipt.balance], [true, "reconciled-duplicate-order", 2, null]);
  assert.equal(orderPosts().length, 1, "the batch was clicked once");

  // A batch whose answer was cut off is found in the panel's order list, with GET requests only.
  const cutIssue = await nextRound(page);
  fake.platform.setScenario({ "POST /member/bet": { cut: true } });
  const cut = livePayload(PLANS.lotOne(cutIssue), { ...PROFILE, responseTimeoutMs: 2000 });
  const open = await runExecution(page, cut);
  assert.deepEqual([open.ok, open.uncertain], [false, true]);
  fake.platform.clearRequests();
  const reconciled = await runExecution(page, reconcilePayload(cut));
  assert.deepEqual(
    [reconciled.ok, reconciled.evidence, reconciled.sentCount, reconciled.receipt.groups, reconciled.receipt.deducted, reconciled.receipt.balance],
    [true, "read-only-reconciliation", 2, 2, 0.2, null],
  );
  assert.equal(reconciled.responseDelta, `[${cutIssue}]期 组2扣0.2余:未知`);
  assert.equal(reconciled.receipt.rawMessage, "传统订单接口已核验 2 注，成功状态 ordStat=1");
  const listReads = fake.platform.requests().filter((entry) => entry.path.includes("orders"));
  assert.ok(listReads.length > 0 && listReads.every((entry) => entry.method === "GET" && entry.path === "/member/orders/kd"));
  assert.equal(fake.platform.requests({ method: "POST" }).length, 0, "the reconciliation sent nothing");
});

test("on the panel an order that proved one plan proves no other plan of the same codes", async (t) => {
  const page = await panelPage(t);
  const issue = await nextRound(page);
  const plan1 = livePayload(PLANS.lotOne(issue), { ...PROFILE, planId: "plan-1" });
  const plan2 = livePayload(PLANS.lotOne(issue), { ...PROFILE, planId: "plan-2" });
  const first = await runExecution(page, plan1);
  assert.equal(first.ok, true);
  const [order] = fake.platform.orders({ issue });
  assert.equal(first.receipt.orderNo, order.orderNo, "the answer's batch number is the receipt's order number");
  await page.waitForFunction(() => document.querySelector("#orderList").textContent !== "");
  // The platform takes plan 2 for a repeat of plan 1's order, which the panel's order list shows.
  const second = await runExecution(page, plan2);
  assert.deepEqual(
    [second.ok, second.reason, second.touchedServer, second.uncertain, second.sentCount],
    [false, "请勿重复提交，该期已存在相同注单", true, true, 2],
    JSON.stringify(second).slice(0, 600),
  );
  assert.equal((await runExecution(page, reconcilePayload(plan2))).pending, true);
  assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [2, [["X5X", "X7X"]]]);
});

test("on the panel an order placed before the batch began never proves it, however soon the panel lists it", async (t) => {
  // The user placed the batch's codes at its cost on a phone a moment before
  // the batch. The batch's own request books nothing and is never answered,
  // or the platform refuses it as a repeat; the panel then reloads its list.
  const cases = [
    ["the batch's request books nothing", { drop: true, times: 1 }, "等待4号页面服务器回执超时，未确认是否受理"],
    ["the batch is refused as a repeat", {}, "请勿重复提交，该期已存在相同注单"],
  ];
  for (const [name, rule, reason] of cases) {
    const page = await panelPage(t);
    const issue = await nextRound(page);
    const phone = fake.platform.createSession();
    const placed = await fetch(`${fake.platform.url}/member/bet`, {
      method: "POST",
      headers: { "content-type": "application/json", cookie: phone.cookie },
      body: JSON.stringify({ lttnum: issue, module: "lotOne", items: [{ betNo: "X5X", amt: 0.1 }, { betNo: "X7X", amt: 0.1 }] }),
    }).then((response) => response.json());
    assert.equal(placed.code, 0, placed.msg);
    fake.platform.clearRequests();
    fake.platform.setScenario({ "POST /member/bet": rule });
    const running = runExecution(page, livePayload(PLANS.lotOne(issue), { ...PROFILE, responseTimeoutMs: 3000 }));
    await until(() => orderPosts().length === 1, `${name}: the batch's order request`);
    await page.evaluate(() => window.layui.main.loadOrders());
    const result = await running;
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, result.sentCount, result.reason],
      [false, true, true, 2, reason],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    assert.deepEqual([orderPosts().length, bookedPatterns(issue)], [1, [["X5X", "X7X"]]], name);
  }
});

test("a cell marked in the panel while the batch waits for its submit window is never sent with it", async (t) => {
  const page = await panelPage(t);
  const issue = await nextRound(page);
  const running = runExecution(page, livePayload(PLANS.lotOne(issue), { ...PROFILE, recipeSubmitDelaySeconds: 30 }));
  await page.waitForFunction(() => document.querySelectorAll("#showData td.bgcolor-yellow").length === 2);
  await page.waitForTimeout(300);
  await page.evaluate(() => document.querySelector('#showData td[data-bet="X9X"]').click());
  fake.platform.setRound({ issue, phase: "open", countdownSeconds: 20, previous: PREVIOUS });
  await page.evaluate("window.layui.main.refresh()");
  const result = await running;
  assert.deepEqual([result.ok, result.sentCount], [false, 0], JSON.stringify(result).slice(0, 600));
  assert.match(result.reason, /实际选号 3 与计划 2 不一致/);
  assert.deepEqual([orderPosts().length, fake.platform.orders({ issue }).length], [0, 0]);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#showData td.bgcolor-yellow").length), 0, "the panel is cleared");
});
