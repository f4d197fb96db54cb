// Live plans entered through the native bridge in the real program, against
// the fake betting platform: the user logs in by hand in the page-3 platform
// window and the console's page adapter sends each plan with
// execute_platform_commands. Each plan books exactly one order, however it
// is sent again (a second console window, a retry while the page still
// works on it); a slot without a window and an execution that outlasts the
// bridge's wait come back as the bridge's failure texts; a read-only
// reconciliation finds the orders without sending anything.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startFakePlatform } from "../fixtures/fake-platform/server.js";
import { startProgram } from "./program-harness.js";
import { isViewable, waitFor, windowByTitle } from "./x-display.js";

const ISSUE = "5100001";
// The bridge's wait for an execution in this run, and the platform's delay
// of one order answer beyond it (within the executor's own wait for it).
const DEADLINE_MS = 10000;
const ANSWER_DELAY_MS = 11000;
let platform;
let run;

before(async () => {
  platform = await startFakePlatform({
    pagePollMs: 500,
    round: { issue: ISSUE, phase: "open", countdownSeconds: 900, previous: { issue: "5100000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" } },
  });
});

after(async () => {
  await run?.stop();
  await platform?.stop();
});

// Types the login into the platform window as a user would; tried again when
// the keys went nowhere (the window may still be on its way to the front).
async function logInByHand(window) {
  for (let attempt = 1; ; attempt += 1) {
    run.xdotool("windowraise", window);
    run.xdotool("windowfocus", "--sync", window);
    run.xdotool("mousemove", "--window", window, "600", "500");
    run.xdotool("click", "1");
    // The web view takes the keyboard a moment after the click.
    await new Promise((resolve) => setTimeout(resolve, 500));
    for (const value of ["demo", "demo-pass"]) {
      run.xdotool("key", "Tab");
      run.xdotool("key", "ctrl+a");
      run.xdotool("type", value);
    }
    run.xdotool("key", "Return");
    const signedIn = () => platform.requests({ method: "POST", path: "/Entry/login", status: 302 }).length > 0;
    const until = Date.now() + 10000;
    while (!signedIn() && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 200));
    if (signedIn()) return;
    assert.ok(attempt < 3, "the login typed into the platform window never arrived");
  }
}

// Reports of one step, in order.
const stepsNamed = (name) => run.reports.filter((r) => r.step === name);
async function stepReport(name) {
  const { outcome } = await run.nextReport((r) => r.step === name);
  assert.equal(outcome.ok, true, JSON.stringify(outcome));
  return outcome.value;
}
const orderPosts = () => platform.requests({ method: "POST", path: "/Orders/Bet" });

test("a plan entered through the bridge books exactly one order, whatever is sent again; the bridge's failures come back as their texts", async () => {
  run = startProgram({
    page: `e2e/execution.html?loginUrl=${encodeURIComponent(platform.urls.shellLogin)}`,
    extraEnv: { ZARN_E2E_EXECUTION_DEADLINE_MS: String(DEADLINE_MS) },
  });
  const opened = await run.nextReport((r) => "opened" in r);
  assert.equal(opened.opened.ok, true, JSON.stringify(opened));
  await run.nextReport((r) => r.reading?.loginState === "login-required");

  const window = await waitFor(() => windowByTitle(run.display(), "Zarn 人工登录 - 三号"), "the platform window");
  await waitFor(() => isViewable(run.display(), window), "the platform window shown");
  await logInByHand(window);

  // A slot without a platform window: refused before anything reached a
  // page, so the plan may be sent again.
  const unopened = await stepReport("unopened-window");
  assert.deepEqual(
    [unopened.status, unopened.reason, unopened.touchedServer, unopened.uncertain, unopened.retryable, unopened.sentCount],
    ["failed", "真实页面窗口未打开", false, false, true, 0],
  );

  const result = await stepReport("submitted");
  assert.equal(result.status, "confirmed", JSON.stringify(result));
  assert.deepEqual([result.sentCount, result.receipt.issue, result.receipt.groups, result.receipt.deducted], [2, ISSUE, 2, 0.2]);
  const posts = orderPosts();
  assert.equal(posts.length, 1, JSON.stringify(posts));
  const orders = platform.orders({ issue: ISSUE });
  assert.equal(orders.length, 1);
  assert.deepEqual(orders[0].items.map((item) => item.pattern).sort(), ["5XX", "6XX"]);
  // Proven by the platform's answer to that very order.
  assert.deepEqual([result.receipt.evidence, result.receipt.orderNo], ["order-response", orders[0].orderNo]);

  // A second console window sends the same plan: the page clicks nothing again.
  const again = await stepReport("second-window");
  assert.equal(orderPosts().length, 1, JSON.stringify(again));
  assert.ok(again.status === "confirmed" || again.touchedServer === true, JSON.stringify(again));

  const reconciled = await stepReport("reconciled");
  assert.deepEqual([reconciled.status, reconciled.receipt.groups, reconciled.receipt.evidence], ["confirmed", 2, "read-only-reconciliation"]);
  assert.equal(reconciled.receipt.orderNo, orders[0].orderNo, "the order found is the one booked");
  const since = posts[0].seq;
  assert.deepEqual(platform.requests({ method: "POST" }).filter((entry) => entry.seq > since), [], "nothing more was sent");

  // Next round: the platform answers the order only after the bridge has
  // given up waiting.
  platform.setScenario({ "POST /Orders/Bet": { delayMs: ANSWER_DELAY_MS, times: 1 } });
  const next = platform.drawRound({ digits: [1, 2, 3], countdownSeconds: 900 }).issue;
  const timedOut = await stepReport("timed-out");
  assert.deepEqual(
    [timedOut.status, timedOut.reason, timedOut.touchedServer, timedOut.uncertain, timedOut.retryable],
    ["failed", "真实页面执行脚本超时，未返回结果", true, true, false],
  );
  // Sent again at once (a retry the workspace never makes): the execution
  // still running in the page holds its submission lock.
  const sentAgain = await stepReport("sent-again");
  assert.equal(sentAgain.status, "failed", JSON.stringify(sentAgain));
  await run.nextReport((r) => r.done === true);
  const found = stepsNamed("reconcile-attempt").at(-1).outcome.value;
  assert.deepEqual([found.status, found.receipt.issue, found.receipt.groups, found.receipt.evidence], ["confirmed", next, 2, "read-only-reconciliation"]);
  const lastTry = stepsNamed("second-window-again").at(-1).outcome.value;
  assert.ok(lastTry.status === "confirmed" || lastTry.touchedServer === true, JSON.stringify(lastTry));
  const booked = orderPosts().filter((entry) => entry.seq > since);
  assert.equal(booked.length, 1, JSON.stringify(booked));
  const [late] = platform.orders({ issue: next });
  assert.equal(platform.orders({ issue: next }).length, 1);
  assert.equal(found.receipt.orderNo, late.orderNo, "the late order is the one found");
});
