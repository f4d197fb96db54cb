// The page executor's last checks before a click and what may prove a batch
// after it, in headless Chromium, composed as the native bridge composes it,
// against the fake platform: a round that moves on while the batch is
// prepared, a click time that has run out, a round that moves on between two
// typed commands, an order still out on the legacy panel, a typed command
// whose answer never comes, another order's answer and the page cues that
// come after it, a receipt line larger than the batch, and a position the
// panel does not have. Every case counts the order requests that reached the
// platform.
import test from "node:test";
import assert from "node:assert/strict";
import {
  useExecutorPlatform,
  runExecution, runSections, livePayload, openRound, familyPage, shellFamilyPage, SHELL_ROUND_SHOWN, until, pageOrder,
} from "./executor-harness.js";

const PREVIOUS = { issue: "5100000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };
const OPEN_SHUT = "等待订单响应超时，未确认服务器是否受理";
const OTHER_ORDERS = "本批提交期间页面还发出了其他订单请求，无法分辨哪一笔是本批订单，服务器可能已受理，已保留待核对";

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 5100000;

const posts = (path) => fake.platform.requests({ method: "POST", path });
const shellPosts = () => posts("/Orders/Bet");
const ordersOf = (issue) => fake.platform.orders({ issue }).map((order) => ({ patterns: order.items.map((item) => item.pattern).sort(), cost: order.cost, orderNo: order.orderNo }));

async function nextShellRound(page, balance = 100) {
  round += 1;
  const issue = String(round);
  await openRound(fake.platform, page, { issue, balance, previous: PREVIOUS, shown: SHELL_ROUND_SHOWN });
  return issue;
}

const onePlan = (issue, codes = ["5", "7"], unitStake = 0.1) => ({ play: "one", position: 0, codes, unitStake, targetIssue: issue });

const noOrderOut = (page) => until(() => page.evaluate(() => !(window.__zarnQuendOrderRequestsInFlight > 0)), "the order answers");

test("a round that moves on while the batch is prepared is never ordered into the next round", async (t) => {
  const page = await shellFamilyPage(fake, t);
  const issue = await nextShellRound(page);
  // The play is drawn slowly; the batch passed its first gate and waits for it.
  await page.evaluate(() => {
    location.hash = "#/play/set-t";
    window.__fakeConfig.routeDelayMs = 2500;
  });
  await page.waitForFunction(() => document.querySelectorAll("#WS-list input[data-type]").length === 100);
  const running = runExecution(page, livePayload(onePlan(issue)));
  await page.waitForFunction(() => location.hash.includes("set-o"));
  const next = fake.platform.drawRound({ digits: [4, 4, 4], countdownSeconds: 80 }).issue;
  round = Number(next);
  const result = await running;
  assert.deepEqual(
    [result.ok, result.sentCount, result.reason, Boolean(result.touchedServer)],
    [false, 0, `页面当前为 ${next} 期，计划目标为 ${issue} 期`, false],
    JSON.stringify(result).slice(0, 600),
  );
  assert.deepEqual([shellPosts().length, ordersOf(issue), ordersOf(next)], [0, [], []]);
});

test("a batch whose click time has run out by the last check is not clicked and may be tried again", async (t) => {
  const page = await shellFamilyPage(fake, t);
  const issue = await nextShellRound(page);
  // The click time runs out while the batch is chosen and checked.
  const result = await runSections(page, livePayload(onePlan(issue)), `
    installHook();
    const choose = activateSelection;
    activateSelection = (...args) => {
      submissionClock.clickBy = Date.now();
      return choose(...args);
    };
    return runStructured();
  `);
  assert.deepEqual(
    [result.ok, result.sentCount, result.retryable, result.failureScope, result.reason],
    [false, 0, true, "transient", "页面准备超过本次执行时限，已在提交前停止，本笔计划未发送，稍后自动重试"],
    JSON.stringify(result).slice(0, 600),
  );
  assert.deepEqual([shellPosts().length, ordersOf(issue)], [0, []]);
});

// The command page on a new open round, with a balance of 100.
async function commandRound(t) {
  const page = await familyPage(fake, t, fake.platform.urls.commandLogin, () => document.querySelector("#cmdIssue").textContent !== "");
  round += 1;
  const issue = String(round);
  fake.platform.setRound({ issue, phase: "open", countdownSeconds: 80, previous: PREVIOUS });
  fake.platform.setBalance(100);
  fake.platform.clearScenario();
  await page.waitForFunction((shown) => document.querySelector("#cmdIssue").textContent === shown, issue);
  fake.platform.clearRequests();
  return { page, issue };
}

const commandPayload = (issue, commands, overrides = {}) => ({
  profileId: "page-1",
  slot: "main",
  planId: "plan-1",
  targetIssue: issue,
  commands,
  execution: null,
  requireOpen: true,
  waitForResponse: true,
  responseTimeoutMs: 2500,
  sendDelayMs: 100,
  expectedCost: null,
  ...overrides,
});

test("typed commands: each is sent only while its round is open, and one without an answer is no success", async (t) => {
  const { page, issue } = await commandRound(t);
  // The round moves on during the pause after the first command.
  const running = runExecution(page, commandPayload(issue, ["百5各0.1", "百7各0.1"], { sendDelayMs: 2500 }));
  await until(() => posts("/command/bet").length === 1, "the first command");
  const next = fake.platform.drawRound({ digits: [4, 4, 4], countdownSeconds: 80 }).issue;
  round = Number(next);
  const moved = await running;
  assert.deepEqual(
    [moved.ok, moved.sentCount, moved.sent, moved.reason],
    [false, 1, ["百5各0.1"], `页面当前为 ${next} 期，计划目标为 ${issue} 期`],
    JSON.stringify(moved).slice(0, 600),
  );
  assert.equal(posts("/command/bet").length, 1, "the second command was not sent");
  assert.equal(fake.platform.orders({ issue: next }).length, 0);

  // The answer to the command never comes within the wait.
  await page.waitForFunction((shown) => document.querySelector("#cmdIssue").textContent === shown, next);
  fake.platform.clearRequests();
  fake.platform.setScenario({ "POST /command/bet": { delayMs: 5000, times: 1 } });
  const silent = await runExecution(page, commandPayload(next, ["百5各0.1"], { expectedCost: 0.1 }));
  assert.deepEqual([silent.ok, silent.sentCount, silent.reason], [false, 1, "等待服务器回执超时"], JSON.stringify(silent).slice(0, 600));
  assert.equal(posts("/command/bet").length, 1);
});

test("on the legacy panel a batch is not clicked while an earlier order request is still out", async (t) => {
  const page = await familyPage(fake, t, fake.platform.urls.legacyLogin, () => document.querySelector("#lttnum").textContent !== "");
  round += 1;
  const issue = String(round);
  await openRound(fake.platform, page, { issue, previous: PREVIOUS, shown: ["#lttnum", "#curr"], refresh: "window.layui.main.refresh()" });
  fake.platform.setScenario({ "POST /member/bet": { delayMs: 6000, times: 1 } });
  const plan = (codes) => ({ play: "one", position: 1, codes, unitStake: 0.1, targetIssue: issue });
  const first = await runExecution(page, livePayload(plan(["5", "7"]), { profileId: "page-4", planId: "plan-A", responseTimeoutMs: 1500 }));
  assert.deepEqual([first.ok, first.uncertain], [false, true], JSON.stringify(first).slice(0, 600));

  const second = await runExecution(page, livePayload(plan(["1", "3"]), { profileId: "page-4", planId: "plan-B" }));
  assert.deepEqual(
    [second.ok, second.sentCount, Boolean(second.touchedServer), second.retryable, second.reason],
    [false, 0, false, true, "页面上一笔订单请求尚未返回，本笔计划未发送，稍后自动重试"],
    JSON.stringify(second).slice(0, 600),
  );
  assert.equal(posts("/member/bet").length, 1, "plan B sent nothing");
  await noOrderOut(page);
});

test("while the batch's own answer is late, page cues that are not its order prove nothing", async (t) => {
  const page = await shellFamilyPage(fake, t);
  // What the page shows: a receipt line of that many groups at the batch's
  // cost, or its cart with the batch's codes and cost under a new order number.
  const show = ([shown, { line, cart }]) => {
    if (line) {
      const message = document.createElement("div");
      message.textContent = `[${shown}]期 组${line}扣0.2余:99.8`;
      document.body.appendChild(message);
    }
    if (cart) {
      document.querySelector("#WS_cart_periodno").textContent = shown;
      document.querySelector("#WS_cart_orderno").textContent = "Z99999999";
      document.querySelector("#cart").textContent = "5XX 0.1 7XX 0.1 合计 0.2";
    }
  };
  const another = [{ data_type: "1:9XX", CM: 0.2 }];
  const cases = [
    // [name, another order answered first, what the page then shows]
    ["a receipt line with more groups than the batch", null, { line: 3 }],
    ["after another order's answer, a receipt line of the batch's size and cost", another, { line: 2 }],
    ["after another order's answer, the cart with the batch's codes and cost", another, { cart: true }],
  ];
  for (const [name, other, shows] of cases) {
    const issue = await nextShellRound(page);
    fake.platform.setScenario({ "POST /Orders/Bet": { delayMs: 5000, times: 1 } });
    const running = runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
    await until(() => shellPosts().length === 1, `${name}: the batch's order request`);
    if (other) assert.equal((await pageOrder(page, issue, other)).code, 0, name);
    await page.evaluate(show, [issue, shows]);
    const result = await running;
    assert.deepEqual(
      [result.ok, result.reason, result.touchedServer, result.uncertain, result.sentCount],
      [false, other ? OTHER_ORDERS : OPEN_SHUT, true, true, 2],
      `${name}: ${JSON.stringify(result).slice(0, 600)}`,
    );
    assert.equal(shellPosts().length, other ? 2 : 1, name);
    await noOrderOut(page);
  }
});

test("a legacy panel cell is never taken for a position beyond the third", async (t) => {
  const page = await fake.newPage(t);
  const cell = (digit) => `<td><span class="num-left">${digit}</span></td>`;
  const row = (digit) => `<tr><td class="toggle">行</td>${cell(digit).repeat(4)}</tr>`;
  await page.setContent(`<table id="showData">${[1, 5, 9].map(row).join("")}</table>`);
  const found = await runSections(page, {}, `
    const column = (selection) => {
      const element = legacySelectionElement(selection);
      return element ? Array.from(element.parentElement.children).indexOf(element) : null;
    };
    return [2, 3, "3", 4, -1].map((position) => column({ position, code: "5", dataType: "" }));
  `);
  assert.deepEqual(found, [3, null, null, null, null]);
});
