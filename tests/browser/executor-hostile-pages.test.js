// The page executor against page scripts that get in its way, in headless
// Chromium, composed as the native bridge composes it, on the fake platform:
// a request function that never settles, a message list drawn anew for every
// line, a records link beside the send button, a search box above the
// command input, a code added or a stake or the amount box changed while the
// batch waits, another order's receipt line, and pages that order the
// batch's codes themselves (at once, a moment later, or before the click).
// The executor must end, release the page, send exactly its batch and prove
// nothing from what is not its order.
import test from "node:test";
import assert from "node:assert/strict";
import {
  useExecutorPlatform,
  runExecution, livePayload, pageMarks, openRound, familyPage, shellFamilyPage, SHELL_ROUND_SHOWN, until,
} from "./executor-harness.js";

const PREVIOUS = { issue: "4900000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" };

const fake = useExecutorPlatform({ pagePollMs: 200 });
let round = 4900000;

const orderPosts = () => fake.platform.requests({ method: "POST", path: "/Orders/Bet" });

async function nextShellRound(page, balance = 100) {
  round += 1;
  const issue = String(round);
  await openRound(fake.platform, page, { issue, balance, previous: PREVIOUS, shown: SHELL_ROUND_SHOWN });
  return issue;
}

const shellPage = (t, pageOptions = {}) => shellFamilyPage(fake, t, pageOptions);

// The command page on a new open round, with a balance of 100.
async function commandRound(t, pageOptions = {}) {
  const page = await familyPage(fake, t, fake.platform.urls.commandLogin, () => document.querySelector("#cmdIssue").textContent !== "", pageOptions);
  round += 1;
  const issue = String(round);
  fake.platform.setRound({ issue, phase: "open", countdownSeconds: 80, previous: PREVIOUS });
  fake.platform.setBalance(100);
  await page.waitForFunction((shown) => document.querySelector("#cmdIssue").textContent === shown, issue);
  return { page, issue };
}

// One typed command of cost 0.1 for the round.
const commandPayload = (issue, planId, command, overrides = {}) => ({
  profileId: "page-1",
  slot: "main",
  planId,
  targetIssue: issue,
  commands: [command],
  execution: null,
  requireOpen: true,
  waitForResponse: true,
  responseTimeoutMs: 2500,
  sendDelayMs: 100,
  expectedCost: 0.1,
  ...overrides,
});

const onePlan = (issue, codes = ["5", "7"]) => ({ play: "one", position: 0, codes, unitStake: 0.1, targetIssue: issue });

test("a page whose request function never settles for the draw data does not hold the executor or the page", async (t) => {
  const page = await shellPage(t);
  const issue = await nextShellRound(page);
  // The page wraps its request function; the wrapper keeps draw-data requests waiting for good and ignores their abort.
  await page.evaluate(() => {
    const native = window.fetch;
    window.fetch = function queued(input, init) {
      return String(input && input.url ? input.url : input).includes("/Games/LData") ? new Promise(() => {}) : native.call(this, input, init);
    };
  });
  const result = await runExecution(page, livePayload(onePlan(issue)), { timeoutMs: 45000 });
  assert.deepEqual([result.ok, result.evidence, result.receipt?.issue], [true, "order-response", issue], JSON.stringify(result).slice(0, 600));
  assert.equal(orderPosts().length, 1);
  assert.equal((await pageMarks(page)).active, false, "the page is released");
});

test("a message list drawn anew for every line: an old receipt line drawn again proves nothing", async (t) => {
  const { page, issue } = await commandRound(t, { rerenderMessages: true });
  const first = await runExecution(page, commandPayload(issue, "plan-1", "百5各0.1"));
  assert.deepEqual([first.ok, first.sentCount], [true, 1]);
  fake.platform.setScenario({ "POST /command/bet": { refuse: "余额不足" } });
  const second = await runExecution(page, commandPayload(issue, "plan-2", "百7各0.1"));
  assert.deepEqual([second.ok, second.sentCount, second.reason], [false, 1, "余额不足"], JSON.stringify(second).slice(0, 600));
  assert.equal(fake.platform.requests({ method: "POST", path: "/command/bet" }).length, 2);
  assert.equal(fake.platform.orders({ issue }).length, 1);
});

test("on the command page a records link is never taken for the send button", async (t) => {
  const { page, issue } = await commandRound(t);
  await page.evaluate(() => {
    document.querySelector("#info").insertAdjacentHTML("afterbegin", '<a href="javascript:;" id="records">投注记录</a> <button type="button">下注明细</button> ');
  });
  fake.platform.clearRequests();
  const result = await runExecution(page, commandPayload(issue, "plan-text", "百5各0.1"));
  assert.deepEqual([result.ok, result.sentCount], [true, 1], JSON.stringify(result).slice(0, 600));
  assert.equal(fake.platform.requests({ method: "POST", path: "/command/bet" }).length, 1);
});

test("a choice the page changes while the batch waits for its submit window is never sent", async (t) => {
  const page = await shellPage(t);
  // A click in the page (the user, or a page restoring an earlier choice)
  // adds a code; a stake typed into a chosen code changes its amount.
  const changes = [
    ["a code added", () => document.querySelector('input[data-type="1:9XX"]').closest("td").click()],
    ["an amount changed", () => { document.querySelector('input[data-type="1:5XX"]').value = "5"; }],
    ["the amount box changed", () => { document.querySelector("#WS-input-amount").value = "5"; }],
  ];
  for (const [name, change] of changes) {
    const issue = await nextShellRound(page);
    const running = runExecution(page, livePayload(onePlan(issue), { recipeSubmitDelaySeconds: 30 }));
    // The batch is chosen and waits for the last 30 seconds of the round.
    await page.waitForFunction(() => document.querySelectorAll("#WS-list input.ws-active").length === 2);
    await page.waitForTimeout(300);
    await page.evaluate(change);
    fake.platform.setRound({ issue, phase: "open", countdownSeconds: 20, previous: PREVIOUS });
    const result = await running;
    assert.deepEqual([result.ok, result.sentCount, result.phase], [false, 0, "selection"], `${name}: ${JSON.stringify(result).slice(0, 600)}`);
    assert.equal(orderPosts().length, 0, name);
    assert.equal(fake.platform.orders({ issue }).length, 0, name);
  }
});

test("a receipt line of another order for the same round proves nothing for this command", async (t) => {
  const { page, issue } = await commandRound(t);
  fake.platform.clearRequests();
  // The command's own answer is slow and refuses; meanwhile the message list
  // shows another member's order for the same round.
  fake.platform.setScenario({ "POST /command/bet": { delayMs: 1500, refuse: "余额不足" } });
  const running = runExecution(page, commandPayload(issue, "plan-own", "百5各0.1", { responseTimeoutMs: 4000 }));
  await page.waitForFunction(() => document.querySelector("#cmdInput").value === "");
  await page.evaluate((shown) => {
    const line = document.createElement("div");
    line.textContent = `[${shown}]期 百9各0.5 组1扣0.5余:88`;
    document.querySelector("#msgList").appendChild(line);
  }, issue);
  const result = await running;
  assert.deepEqual([result.ok, result.reason], [false, "余额不足"], JSON.stringify(result).slice(0, 600));
  assert.equal(fake.platform.requests({ method: "POST", path: "/command/bet" }).length, 1);
});

test("on the command page the command goes into the send button's own input, not a search box above it", async (t) => {
  const { page, issue } = await commandRound(t);
  // A search box comes first on the page; the user left a draft in the command input.
  await page.evaluate(() => {
    document.body.insertAdjacentHTML("afterbegin", '<input type="text" id="search" placeholder="搜索">');
    document.querySelector("#cmdInput").value = "百9各5";
  });
  fake.platform.clearRequests();
  const result = await runExecution(page, commandPayload(issue, "plan-input", "百5各0.1"));
  const posts = fake.platform.requests({ method: "POST", path: "/command/bet" });
  assert.deepEqual(posts.map((post) => post.body.text), ["百5各0.1"], JSON.stringify(result).slice(0, 400));
  assert.equal(await page.evaluate(() => document.querySelector("#search").value), "");
});

test("a quick-bet page that orders each code as its cell is chosen: the batch stops before its submit click, open for review", async (t) => {
  // The page's own orders may come back before the click or still be out at it.
  const cases = [["answered before the click", {}], ["still out at the click", { "POST /Orders/Bet": { delayMs: 2500 } }]];
  for (const [name, scenario] of cases) {
    const page = await shellPage(t, { quickBet: true });
    const issue = await nextShellRound(page);
    fake.platform.setScenario(scenario);
    const result = await runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 3000 }));
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, Boolean(result.retryable), result.failureScope],
      [false, true, true, false, "strategy"],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    assert.equal(await page.evaluate(() => window.__zarnQuendSubmitClicked === true), false, `${name}: the submit control was not clicked`);
    await page.waitForFunction(() => !(window.__zarnQuendOrderRequestsInFlight > 0));
    assert.equal(orderPosts().length, 2, `${name}: only the page's own order per code`);
    assert.deepEqual(fake.platform.orders({ issue }).map((order) => order.items.map((item) => item.pattern)).sort(), [["5XX"], ["7XX"]], name);
    assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${issue}:`)), `${name}: the batch is not clicked on a later run`);
  }
});

test("a quick-bet page that orders each chosen code a moment later: the batch is never clicked on top of the page's orders, but held for review", async (t) => {
  // The page orders a code 400 ms after its cell was chosen (a debounce).
  const page = await shellPage(t, { quickBet: true, quickBetDelayMs: 400 });
  const issue = await nextShellRound(page);
  const result = await runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 4000 }));
  assert.deepEqual(
    [result.ok, result.touchedServer, result.uncertain, Boolean(result.retryable), result.failureScope],
    [false, true, true, false, "strategy"],
    JSON.stringify(result).slice(0, 800),
  );
  await until(() => fake.platform.orders({ issue }).length === 2, "the page's own orders");
  await page.waitForFunction(() => !(window.__zarnQuendOrderRequestsInFlight > 0));
  assert.equal(orderPosts().length, 2, "only the page's own order per code");
  assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${issue}:`)), "the batch is not clicked on a later run");
});

test("a quick-bet page whose request helper kept the fetch it found at load: the batch is never clicked on top of the page's orders", async (t) => {
  // The page's requests never pass through a fetch replaced after its load:
  // only the hook placed before the page's own scripts counts them.
  const page = await shellPage(t, { quickBet: true, quickBetDelayMs: 400, fetchKeptAtLoad: true });
  const issue = await nextShellRound(page);
  const result = await runExecution(page, livePayload(onePlan(issue), { responseTimeoutMs: 4000 }));
  await until(() => fake.platform.orders({ issue }).length >= 2, "the page's own orders");
  assert.equal(orderPosts().length, 2, `only the page's own order per code: ${JSON.stringify(result).slice(0, 800)}`);
  assert.deepEqual([result.ok, result.touchedServer, result.uncertain, Boolean(result.retryable)], [false, true, true, false]);
});

test("a page that already ordered the batch's codes, answered before the click: the batch is never clicked, and is held for review", async (t) => {
  // The batch waits for its submit window (the round shows 80 s, the window
  // opens at 30 s); meanwhile the page orders the codes itself and has its
  // answers, and then the window opens.
  const families = [
    ["the shell's quick-bet build", {
      page: () => shellPage(t, { quickBet: true }),
      round: nextShellRound,
      plan: (issue) => livePayload(onePlan(issue), { recipeSubmitDelaySeconds: 30 }),
      path: "/Orders/Bet",
      pageOrders: async (issue) => until(() => fake.platform.orders({ issue }).length === 2, "the page's own orders"),
      posts: 2,
    }],
    ["the legacy panel", {
      page: () => familyPage(fake, t, fake.platform.urls.legacyLogin, () => document.querySelector("#lttnum").textContent !== ""),
      round: async (page) => {
        round += 1;
        const issue = String(round);
        await openRound(fake.platform, page, { issue, previous: PREVIOUS, shown: ["#lttnum", "#curr"], refresh: "window.layui.main.refresh()" });
        return issue;
      },
      plan: (issue) => livePayload({ play: "one", position: 1, codes: ["5", "7"], unitStake: 0.1, targetIssue: issue }, { profileId: "page-4", recipeSubmitDelaySeconds: 30 }),
      path: "/member/bet",
      // The page orders one of the batch's codes through its own jQuery.
      pageOrders: async (issue, page) => {
        await page.waitForFunction(() => document.querySelectorAll("#showData .bgcolor-yellow").length === 2);
        const answer = await page.evaluate((shown) => window.jQuery.ajax({
          url: "/member/bet", type: "POST", contentType: "application/json", dataType: "json",
          data: JSON.stringify({ lttnum: shown, items: [{ betNo: "X5X", amt: 0.1 }] }),
        }), issue);
        assert.equal(answer.code, 0, answer.msg);
      },
      posts: 1,
    }],
  ];
  for (const [name, family] of families) {
    const page = await family.page();
    const issue = await family.round(page);
    const running = runExecution(page, family.plan(issue));
    await family.pageOrders(issue, page);
    await page.waitForFunction(() => !(window.__zarnQuendOrderRequestsInFlight > 0));
    fake.platform.setRound({ issue, phase: "open", countdownSeconds: 20, previous: PREVIOUS });
    const result = await running;
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, Boolean(result.retryable), result.reason],
      [false, true, true, false, "页面在本批准备期间自行发出了订单请求（可能为点选即下注模式），已在提交前停止；号码可能已下注，请核对订单"],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    assert.equal(await page.evaluate(() => window.__zarnQuendSubmitClicked === true), false, `${name}: the submit control was not clicked`);
    assert.equal(fake.platform.requests({ method: "POST", path: family.path }).length, family.posts, `${name}: only the page's own orders`);
  }
});

test("an order request the panel sends by beacon or by a posted form while the batch is prepared stops the batch before its click", async (t) => {
  // What the panel's own script does, in the page.
  const send = ({ issue, way }) => {
    if (way === "beacon") return navigator.sendBeacon("/member/bet", JSON.stringify({ lttnum: issue, items: [{ betNo: "X5X", amt: 0.1 }] }));
    document.body.insertAdjacentHTML(
      "beforeend",
      `<iframe name="sink" hidden></iframe><form id="pageForm" method="post" action="/member/bet" target="sink" hidden><input name="lttnum" value="${issue}"><input name="betNo" value="X5X"><button type="submit">go</button></form>`,
    );
    const form = document.querySelector("#pageForm");
    if (way === "script") form.submit();
    else form.querySelector("button").click();
    return true;
  };
  const sends = [["a beacon", "beacon"], ["a form posted by script", "script"], ["a form posted by its submit control", "control"]];
  for (const [name, way] of sends) {
    const page = await familyPage(fake, t, fake.platform.urls.legacyLogin, () => document.querySelector("#lttnum").textContent !== "");
    round += 1;
    const issue = String(round);
    await openRound(fake.platform, page, { issue, previous: PREVIOUS, shown: ["#lttnum", "#curr"], refresh: "window.layui.main.refresh()" });
    const plan = { play: "one", position: 1, codes: ["5", "7"], unitStake: 0.1, targetIssue: issue };
    const running = runExecution(page, livePayload(plan, { profileId: "page-4", recipeSubmitDelaySeconds: 30 }));
    await page.waitForFunction(() => document.querySelectorAll("#showData .bgcolor-yellow").length === 2);
    await page.evaluate(send, { issue, way });
    await until(() => fake.platform.requests({ method: "POST", path: "/member/bet" }).length === 1, `${name}: the page's request`);
    fake.platform.setRound({ issue, phase: "open", countdownSeconds: 20, previous: PREVIOUS });
    const result = await running;
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, result.reason],
      [false, true, true, "页面在本批准备期间自行发出了订单请求（可能为点选即下注模式），已在提交前停止；号码可能已下注，请核对订单"],
      `${name}: ${JSON.stringify(result).slice(0, 600)}`,
    );
    assert.equal(fake.platform.requests({ method: "POST", path: "/member/bet" }).length, 1, `${name}: the batch sent nothing`);
  }
});

test("a quick-bet page that ordered the batch's codes: a batch stopped before its click for any other reason is still open for review, never 'not sent'", async (t) => {
  // The page's own orders went out as the cells were chosen; then the round
  // closes, or the page drops a chosen code, while the batch waits for its
  // submit window. A retry would order the codes again.
  const stops = [
    ["the round closes", (issue) => fake.platform.setRound({ issue, phase: "closed", countdownSeconds: 20, previous: PREVIOUS })],
    ["a chosen code is dropped", async (issue, page) => {
      await page.evaluate(() => {
        const input = document.querySelector('input[data-type="1:7XX"].ws-active');
        input.classList.remove("ws-active");
        input.closest("td").classList.remove("bgcolor-yellow");
      });
      fake.platform.setRound({ issue, phase: "open", countdownSeconds: 20, previous: PREVIOUS });
    }],
  ];
  for (const [name, stop] of stops) {
    const page = await shellPage(t, { quickBet: true });
    const issue = await nextShellRound(page);
    const running = runExecution(page, livePayload(onePlan(issue), { recipeSubmitDelaySeconds: 30 }));
    await until(() => fake.platform.orders({ issue }).length === 2, `${name}: the page's own orders`);
    await page.waitForTimeout(300);
    await stop(issue, page);
    const result = await running;
    assert.deepEqual(
      [result.ok, result.touchedServer, result.uncertain, Boolean(result.retryable)],
      [false, true, true, false],
      `${name}: ${JSON.stringify(result).slice(0, 800)}`,
    );
    assert.equal(orderPosts().length, 2, `${name}: only the page's own order per code`);
    assert.ok((await pageMarks(page)).keys.some((key) => key.startsWith(`${issue}:`)), `${name}: the batch is not clicked on a later run`);
  }
});
