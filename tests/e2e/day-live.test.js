// A user's day, the live leg: the admin editor points the page entry at the
// fake betting platform, the user opens its window from the live panel and
// logs in by hand, the console shows the page's draw, round, countdown and
// balance; then real mode enters the strategy's plan once in the page, the
// receipt is verified and the next draw settles it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { acceptAgreement, SCREENSHOTS, SHELL_PLATFORM_WINDOW as PLATFORM } from "./day-harness.js";
import { startLiveDay, storedReceipt } from "./live-day.js";
import { probeReport } from "./console-probe.js";

const ISSUE = "6200001";
const PREVIOUS = { issue: "6200000", digits: [4, 0, 7], time: "2026-12-17 10:00:00" };

let day;
let platform;
let run;
let user;
let hands;
let bringToFront;

before(async () => {
  day = await startLiveDay({ round: { issue: ISSUE, phase: "open", countdownSeconds: 900, previous: PREVIOUS } });
  ({ platform, run, user, hands } = day);
  ({ bringToFront } = hands);
});

after(async () => {
  await day?.stop();
});

const postsFor = (issue) =>
  platform.requests({ method: "POST", path: "/Orders/Bet" }).filter((entry) => entry.body?.period_no === issue);

test("the admin editor points the entry at the platform; the user logs in by hand and the live panel shows the page's figures", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);

  await hands.connectToPlatform(platform);

  await user.waitForText("console", "#latest-issue", PREVIOUS.issue);
  await user.waitForText("console", "#round-issue", ISSUE);
  await user.waitForText("console", "#round-countdown", /\d\d:\d\d|\d+/);
  await user.waitForText("console", "#metric-balance", /1,?000/);
  assert.equal(await user.read("console", "[...document.querySelectorAll('#latest-digits .digit')].map((e) => e.textContent).join('')"), "407");
  mkdirSync(SCREENSHOTS, { recursive: true });
  await run.snapshot(path.join(SCREENSHOTS, "e2e-live-console-connected.png"));
  await run.snapshot(path.join(SCREENSHOTS, "e2e-live-platform-shell.png"), PLATFORM.label);
});

test("real mode on the betting shell: the plan is entered once in the open round, its receipt verified, and the next draw settles it", async () => {
  bringToFront("console");
  await user.click("console", "#live-mode-button");
  await user.waitFor(() => user.read("console", "document.getElementById('live-mode-button').classList.contains('active')"), "real mode");
  await user.click("console", "#engine-button");
  await user.waitForText("console", "#engine-status", "真实运行中");

  // The round on the page is open for another quarter of an hour: the
  // strategy's plan goes into it.
  await user.waitFor(() => postsFor(ISSUE).length >= 1, "the order POST", 30_000);
  await user.waitForText("console", "#adapter-submit-count", "1", 30_000);
  await user.waitForText("console", "#receipt-list", "真实已核验", 30_000);
  const [order, ...more] = platform.orders({ issue: ISSUE });
  assert.deepEqual(more, []);
  assert.deepEqual(order.items.map((item) => [item.pattern, item.amount]).sort(), [["5XX", 1], ["6XX", 1]]);
  // The ledger holds the platform's own answer to that order, with its order number.
  const entry = await storedReceipt(user, "page-new-home", (receipt) => receipt.status === "confirmed" && receipt.receipt?.issue === ISSUE);
  assert.deepEqual(
    [entry.receipt.evidence, entry.receipt.orderNo, entry.receipt.groups, entry.receipt.deducted, entry.simulated],
    ["order-response", order.orderNo, 2, 2, false],
  );

  // The draw hits 5 in the hundreds: one of the two codes wins, and the
  // ladder starts again at its first stake for the round after.
  const next = platform.drawRound({ digits: [5, 1, 1], countdownSeconds: 900 }).issue;
  const drawnAt = Date.now();
  await user.waitForText("console", "#metric-real-net", "+7.8", 30_000);
  assert.equal(await user.textOf("console", "#metric-total-flow"), "2.00");
  await user.waitForText("console", "#metric-balance", "1,007.8");
  assert.equal(postsFor(ISSUE).length, 1, "exactly one order POST for the plan, through receipt and settlement");

  await user.waitFor(() => postsFor(next).length >= 1, "the next round's order POST", 30_000);
  // What the page's own round-trip adds to the console's wait after a draw.
  console.log(`draw to order POST in the real program: ${Date.parse(postsFor(next)[0].at) - drawnAt} ms`);
  const [following] = platform.orders({ issue: next });
  assert.deepEqual(following.items.map((item) => [item.pattern, item.amount]).sort(), [["5XX", 1], ["6XX", 1]]);
});
