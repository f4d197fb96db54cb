// A user's live day when the platform misbehaves: the order's answer is lost
// after the order was booked, the answer comes after the program stopped
// waiting, the platform refuses the order as a duplicate of one it holds,
// and the round closes while the order is on its way. Through all of it the
// platform receives at most one order POST per plan, the plan stays in view,
// a plan that may be on the platform waits for review until the order list
// proves it, and only proven orders are counted and settled.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { acceptAgreement, SCREENSHOTS } from "./day-harness.js";
import { probeReport } from "./console-probe.js";
import { orderPostsFor, pause, startLiveDay } from "./live-day.js";

const CLOSED_ISSUE = "6300001";
const PREVIOUS = { issue: "6300000", digits: [4, 0, 7], time: "2026-12-17 10:00:00" };
// How long the program waits for the page to enter an order, shortened for
// the test; the late answer comes well after it.
const DEADLINE_MS = 10_000;
const LATE_ANSWER_MS = 16_000;
const MISS = [1, 1, 1];
const HIT = [5, 0, 0];

let day;
let platform;
let run;
let user;
let hands;

before(async () => {
  day = await startLiveDay({
    round: { issue: CLOSED_ISSUE, phase: "closed", countdownSeconds: 0, previous: PREVIOUS },
    extraEnv: { ZARN_E2E_EXECUTION_DEADLINE_MS: String(DEADLINE_MS) },
  });
  ({ platform, run, user, hands } = day);
});

after(async () => {
  await day?.stop();
});

const postsFor = (issue) => orderPostsFor(platform, issue);
const stakesOf = (order) => order.items.map((item) => [item.pattern, item.amount]).sort();
const shown = (selector) => user.textOf("console", selector);

// The plan waits for review in the queue; then the read-only order list
// proves it: the event list says so, and the plan was sent once.
async function reviewedThenProven(issue) {
  await user.waitForText("console", "#event-list", new RegExp(`${issue} 期迟到回执已只读对账确认`), 60_000);
  assert.equal(postsFor(issue).length, 1, `one order POST for ${issue}`);
}

// The draw settles the round: the figures the console counts from proven
// orders move to the expected values.
async function drawAndSettle(digits, { flow, net }) {
  const next = platform.drawRound({ digits, countdownSeconds: 900 }).issue;
  await user.waitForText("console", "#metric-total-flow", flow, 45_000);
  await user.waitForText("console", "#metric-real-net", net, 45_000);
  return next;
}

async function screenshot(name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await run.snapshot(path.join(SCREENSHOTS, name));
}

// The round in play when each fault comes, in order.
let issue;
let lostAnswer;

// The platform is slow all round while the order is on its way: the page's
// own figures (the balance among them) stall until after the program stopped
// waiting, so only the order list can tell whether the order was booked.
// Watched from the moment the order may go out, so that the stall starts
// before the order is booked.
function pageFiguresStallWhenOrderArrives(target) {
  return new Promise((resolve) => {
    const watch = setInterval(() => {
      if (postsFor(target).length === 0) return;
      clearInterval(watch);
      platform.setScenario({ "/Games/LData": { delayMs: DEADLINE_MS + 4000, times: 24 } });
      resolve();
    }, 20);
  });
}

test("the user connects and starts real mode; the order's answer comes after the program stopped waiting: review, the order list proves it, the late answer sends nothing", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);
  await hands.connectToPlatform(platform);
  await user.waitForText("console", "#latest-issue", PREVIOUS.issue);
  await user.waitForText("console", "#round-issue", CLOSED_ISSUE);
  await user.waitForText("console", "#metric-balance", /1,?000/);
  // The engine starts while the round is closed: its plan goes into the next one.
  await hands.startRealEngine();

  platform.setScenario({ "POST /Orders/Bet": { delayMs: 1500, answerDelayMs: LATE_ANSWER_MS, times: 1 } });
  issue = platform.drawRound({ digits: [9, 9, 9], countdownSeconds: 900 }).issue;
  await pageFiguresStallWhenOrderArrives(issue);
  // No answer in time: once the program stops waiting the plan is held for review.
  await user.waitForText("console", "#pending-list", /待核对/, DEADLINE_MS + 20_000);
  await screenshot("e2e-faults-platform-review.png");
  await reviewedThenProven(issue);
  await user.waitFor(() => postsFor(issue)[0].outcome === "answered", "the late answer", LATE_ANSWER_MS + 10_000);
  await pause(3000);
  assert.equal(postsFor(issue).length, 1, "the late answer sends nothing again");
  assert.deepEqual(platform.orders({ issue }).map(stakesOf), [[["5XX", 1], ["6XX", 1]]]);
  issue = await drawAndSettle(MISS, { flow: "2", net: "-2" });
});

test("the platform refuses the order as a duplicate of one it holds: the plan waits for review and the order list proves it", async () => {
  // The same order is already on the platform (entered in the page by hand).
  const session = platform.createSession();
  const booked = await fetch(`${platform.url}/Orders/Bet`, {
    method: "POST",
    headers: { "content-type": "application/json", cookie: session.cookie, token: session.token },
    body: JSON.stringify({ period_no: issue, list: [{ data_type: "1:5XX", CM: 2 }, { data_type: "1:6XX", CM: 2 }] }),
  }).then((answer) => answer.json());
  assert.equal(booked.code, 0);
  const byHand = postsFor(issue).length;

  await user.waitFor(() => postsFor(issue).length > byHand, "the program's order POST", 30_000);
  await user.waitFor(() => postsFor(issue).at(-1).answer?.msg === "请勿重复提交，该期已存在相同注单", "the duplicate refusal", 30_000);
  await user.waitForText("console", "#event-list", new RegExp(`${issue} 期迟到回执已只读对账确认`), 60_000);
  assert.equal(postsFor(issue).length - byHand, 1, "one order POST from the program");
  assert.equal(platform.orders({ issue }).length, 1);
  issue = await drawAndSettle(HIT, { flow: "6", net: "+13.6" });
});

test("the round closes while the order is on its way: nothing is booked, the plan is not sent again nor counted, and waits for review", async () => {
  const flow = await shown("#metric-total-flow");
  platform.setScenario({ "POST /Orders/Bet": { delayMs: 1500, times: 1 } });
  await user.waitFor(() => postsFor(issue).length >= 1, "the order POST", 30_000);
  platform.setRound({ phase: "closed", countdownSeconds: 0 });
  await user.waitFor(() => postsFor(issue)[0].answer?.msg === "已封盘，不可下注", "the closed-round refusal", 10_000);
  // The program holds the plan for review and stops sending.
  await user.waitForText("console", "#pending-list", new RegExp(`${issue}期待核对`), 20_000);
  await user.waitForText("console", "#engine-status", "已停止");
  await pause(DEADLINE_MS);
  await screenshot("e2e-faults-platform-closed.png");
  assert.equal(postsFor(issue).length, 1, "not sent again into the closed round");
  assert.deepEqual(platform.orders({ issue }), []);
  assert.equal(await shown("#metric-total-flow"), flow);

  const closed = issue;
  issue = platform.drawRound({ digits: MISS, countdownSeconds: 900 }).issue;
  await user.waitForText("console", "#pending-list", new RegExp(`${closed}期历史待核对`), 20_000);
  assert.equal(await shown("#metric-total-flow"), flow, "the refused plan is not counted");
  assert.equal(postsFor(closed).length, 1);

  // The user finds no order of that round in the platform's records, clears
  // the record and starts again.
  await user.click("console", "#clear-review-plans-button");
  await user.click("console", "#confirm-ok");
  await user.waitFor(async () => !(await shown("#pending-list")).includes(`${closed}期`), "the cleared record", 20_000);
  // Started while a round is open, the engine plans into it; this order is
  // booked but its answer never comes.
  platform.setScenario({ "POST /Orders/Bet": { delayMs: 1500, drop: "after-processing", times: 1 } });
  lostAnswer = pageFiguresStallWhenOrderArrives(issue);
  // A start into an open round sends its plan first.
  await hands.startRealEngine(() => postsFor(issue).length > 0);
  assert.equal(postsFor(closed).length, 1);
});

test("the order's answer is lost after the order was booked: the plan is sent once, proven and settled at the draw", async () => {
  const [flow, net] = [Number(await shown("#metric-total-flow")), Number(await shown("#metric-real-net"))];
  await lostAnswer;
  // Proven by the page's balance or, held for review, by the order list.
  await user.waitFor(
    async () => (await shown("#receipt-list")).includes(`${issue}期 · 真实已核验`) || (await shown("#event-list")).includes(`${issue} 期迟到回执已只读对账确认`),
    "the proven order",
    DEADLINE_MS + 60_000,
  );
  assert.equal(postsFor(issue).length, 1);
  const [order, ...more] = platform.orders({ issue });
  assert.deepEqual(more, []);
  const cost = order.items.reduce((sum, item) => sum + item.amount, 0);
  const after = Math.round((net - cost) * 100) / 100;
  await drawAndSettle(MISS, { flow: String(flow + cost), net: `${after > 0 ? "+" : ""}${after}` });
  assert.equal(postsFor(order.issue).length, 1);
});
