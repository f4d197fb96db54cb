// The page executor's time budget on the page clock: the native bridge stops
// polling for a result at the payload's response time plus two minutes, so a
// submission whose preparation runs late must stop before its click (the
// confirmation and the answer still have to fit in) and return in time.
import test from "node:test";
import assert from "node:assert/strict";
import { signIn } from "./snapshot-harness.js";
import { useExecutorPlatform, executionScript, resultPollScript, livePayload } from "./executor-harness.js";

const TARGET = "4800002";
// A response time of 0: the bridge waits 120 s, the confirmation and the
// answer may take 12 s each, so the last click is due 91 s in.
const RESPONSE_MS = 0;
const BRIDGE_DEADLINE_MS = RESPONSE_MS + 120000;

const fake = useExecutorPlatform({ pagePollMs: 200 });

test("a submission whose preparation runs late stops before its click and returns before the bridge's deadline", async (t) => {
  fake.platform.setRound({ issue: "4800001", phase: "open", countdownSeconds: 80, previous: { issue: "4800000", digits: [1, 2, 3], time: "2026-12-17 10:00:00" } });
  const page = await fake.newPage(t);
  await page.clock.install();
  await signIn(page, fake.platform.urls.shellLogin);
  await page.waitForFunction(() => document.querySelectorAll("#WS-list input[data-type]").length === 30);
  // The page still shows the round before the target; its plays and its import preview are slow to draw.
  await page.evaluate(() => Object.assign(window.__fakeConfig, { routeDelayMs: 11000, previewDelayMs: 9000 }));
  fake.platform.clearRequests();

  const payload = livePayload(
    { play: "three", codes: ["123", "456", "789"], unitStake: 0.1, targetIssue: TARGET },
    { responseTimeoutMs: RESPONSE_MS, recipeSubmitDelaySeconds: 20 },
  );
  // Paused a little ahead of the page's clock, which runs on meanwhile on a busy machine.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 3000);
  const startedAt = await page.evaluate(() => Date.now());
  await page.evaluate(executionScript(payload, "exec-budget-1"));

  // Page time: the target round opens after 14 s; with the slow play and
  // preview the batch is ready at about 35 s; its submit window would open at
  // 93 s, too late for a click to be followed by the confirmation and the
  // answer before the bridge gives up.
  let record = null;
  let opened = false;
  let windowOpened = false;
  let elapsed = 0;
  while (elapsed < BRIDGE_DEADLINE_MS + 10000) {
    await page.clock.runFor(200);
    await new Promise((resolve) => setTimeout(resolve, 5));
    elapsed = (await page.evaluate(() => Date.now())) - startedAt;
    if (!opened && elapsed >= 14000) {
      fake.platform.setRound({ issue: TARGET, countdownSeconds: 80 });
      opened = true;
    }
    if (!windowOpened && elapsed >= 93000) {
      fake.platform.setRound({ countdownSeconds: 15 });
      windowOpened = true;
    }
    record = JSON.parse(await page.evaluate(resultPollScript("exec-budget-1")));
    if (record && record.status !== "pending") break;
  }
  assert.equal(record?.status, "done", `the execution ended (after ${elapsed} ms of page time)`);
  const result = JSON.parse(record.value);
  assert.deepEqual([result.ok, result.sentCount, result.touchedServer], [false, 0, undefined]);
  assert.equal(result.reason, `等待 ${TARGET} 期提交窗口超时`);
  assert.ok(elapsed >= 88000 && elapsed <= BRIDGE_DEADLINE_MS - 5000, `returned after ${elapsed} ms of page time`);
  assert.equal(fake.platform.requests({ method: "POST", path: "/Orders/Bet" }).length, 0, "nothing was clicked");
  assert.deepEqual(await page.evaluate(() => [window.__zarnQuendSubmissionActive, document.querySelectorAll("#WS-list td[data-type]").length]), [false, 0]);
});
