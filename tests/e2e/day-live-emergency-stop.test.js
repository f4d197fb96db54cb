// A user's day, the emergency stop in real mode: 急停 holds every send of the
// workspace from the press on, while its question is open. A round drawn
// meanwhile gets no order POST; 取消 lets the next round's plan go once;
// 停止 then ends the run as before.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { acceptAgreement, SCREENSHOTS } from "./day-harness.js";
import { orderPostsFor, startLiveDay, storedWorkspaceUntil, waitForOrderPost } from "./live-day.js";
import { probeReport } from "./console-probe.js";

const ISSUE = "7300001";
const PREVIOUS = { issue: "7300000", digits: [4, 0, 7], time: "2026-12-17 10:00:00" };
const STRATEGY = "day-live";
const REAL_STOP_QUESTION =
  "真实提交已暂停：本工作区不再发送新批次，也不再重试。点“停止”结束真实运行；已交给页面的订单仍可能被平台受理，请到平台核对。点“取消”恢复发送。";

let day;
let platform;
let run;
let user;
let hands;

before(async () => {
  day = await startLiveDay({ round: { issue: ISSUE, phase: "open", countdownSeconds: 900, previous: PREVIOUS } });
  ({ platform, run, user, hands } = day);
});

after(async () => {
  await day?.stop();
});

const questionOpen = () => user.read("console", "document.getElementById('confirm-dialog').open");

test("急停 in real mode: its question left open across a round, that round gets no order POST; 取消 lets the next round's plan go once; 停止 ends the run", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);
  await hands.connectToPlatform(platform);
  await user.waitForText("console", "#round-issue", ISSUE);
  await hands.startRealEngine();
  await waitForOrderPost(user, platform, ISSUE, 30_000);
  await user.waitForText("console", "#receipt-list", "真实已核验", 30_000);

  hands.bringToFront("console");
  await user.click("console", "#emergency-button");
  await user.waitFor(questionOpen, "the 急停 question", 10_000);
  assert.equal(await user.textOf("console", "#confirm-message"), REAL_STOP_QUESTION);
  await run.snapshot(path.join(SCREENSHOTS, "e2e-live-emergency-question.png"));

  // The platform draws the open round: the console plans the next one and,
  // once the wait after the draw is over, would send it.
  const held = platform.drawRound({ digits: [5, 1, 1], countdownSeconds: 900 }).issue;
  await storedWorkspaceUntil(
    user,
    "page-new-home",
    (state) =>
      orderPostsFor(platform, held).length > 0 ||
      (state?.offline?.drawHistory?.[0]?.issue === ISSUE &&
        state.recovery?.postDrawWaitUntil === null &&
        state.offline.runtimes?.[STRATEGY]?.pending?.targetIssue === held),
    `the wait after the draw of ${ISSUE} over, the plan of ${held} kept`,
  );
  // That round is drawn too, the question still open.
  const next = platform.drawRound({ digits: [0, 2, 3], countdownSeconds: 900 }).issue;
  await user.waitForText("console", "#latest-issue", held, 30_000);
  assert.equal(await questionOpen(), true);
  assert.equal(orderPostsFor(platform, held).length, 0, `no order POST for ${held}, the round drawn while 急停 asked`);
  assert.deepEqual(platform.orders({ issue: held }), []);

  // 取消: sending goes on with the round now open, once.
  await user.click("console", "#confirm-cancel");
  await user.waitFor(async () => !(await questionOpen()), "the question closed");
  await waitForOrderPost(user, platform, next, 30_000);
  await user.waitFor(() => platform.orders({ issue: next }).length > 0, `the order of ${next} booked`);
  assert.equal(await user.textOf("console", "#engine-status"), "真实运行中");

  // 停止: the run ends as before.
  await user.click("console", "#emergency-button");
  await user.waitFor(questionOpen, "the 急停 question again");
  await user.click("console", "#confirm-ok");
  await user.waitForText("console", "#engine-status", "已停止");
  assert.equal(await user.textOf("console", "#engine-stop-reason"), "用户执行当前工作区急停");
  assert.equal(orderPostsFor(platform, next).length, 1, `exactly one order POST for ${next}`);
  assert.equal(orderPostsFor(platform, ISSUE).length, 1, `exactly one order POST for ${ISSUE}`);
});
