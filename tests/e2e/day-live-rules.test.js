// A user's day, the rules of the live leg: a local rehearsal counts its own
// made-up rounds and is refused once the page is connected; real mode then
// plans from the page's own draw. Outside the daily run window (Beijing time,
// set in the settings tab) real plans are held while the page is read on;
// once the window holds the current time, the next round's plan goes out once.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { acceptAgreement, SCREENSHOTS } from "./day-harness.js";
import { orderPostsFor, startLiveDay } from "./live-day.js";
import { probeReport } from "./console-probe.js";

// Issues the local rehearsal also makes up: its draws must not pass for the platform's.
const ISSUE = "0003";
const PREVIOUS = { issue: "0002", digits: [4, 0, 7], time: "2026-12-17 10:00:00" };
const LOCAL_REHEARSAL_REFUSED = "页面已连接：本地随机演练会自行编造开奖，不能在已连接的页面上运行；请改用官网 API 演练，或切换到真实";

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

const allOrderPosts = () => platform.requests({ method: "POST", path: "/Orders/Bet" });

// "HH:MM" in Beijing time, `minutes` from now.
function beijingTime(minutes) {
  const at = new Date(Date.now() + 8 * 3600_000 + minutes * 60_000);
  return `${String(at.getUTCHours()).padStart(2, "0")}:${String(at.getUTCMinutes()).padStart(2, "0")}`;
}

// The rehearsal source chosen as a user does without opening its list: a
// click on its label puts the focus on the list, the arrow keys step through it.
async function chooseRehearsalSource(value) {
  for (let attempt = 1; (await user.valueOf("console", "#simulation-source")) !== value; attempt += 1) {
    assert.ok(attempt <= 3, `the rehearsal source never became ${value}`);
    const steps = await user.read("console", `(() => {
      const select = document.getElementById("simulation-source");
      return [...select.options].findIndex((option) => option.value === ${JSON.stringify(value)}) - select.selectedIndex;
    })()`);
    await user.click("console", "label.inline-field:has(#simulation-source) > span");
    await user.waitFor(() => user.read("console", "document.activeElement?.id === 'simulation-source'"), "the focus on the rehearsal source");
    for (let step = 0; step < Math.abs(steps); step += 1) user.key(steps > 0 ? "Down" : "Up");
    await user.waitFor(async () => (await user.valueOf("console", "#simulation-source")) === value, `${value} chosen`, 3000).catch(() => {});
  }
}

// The daily run window set in the settings tab and saved; back to the strategies.
async function setRunWindow(start, stop) {
  await user.click("console", "#tab-settings");
  await user.waitFor(() => user.read("console", "!document.getElementById('panel-settings').hidden"), "the settings tab");
  const enabled = () => user.read("console", "document.getElementById('setting-live-schedule-enabled').checked");
  if (!(await enabled())) {
    await user.click("console", "#setting-live-schedule-enabled");
    await user.waitFor(enabled, "the run window switched on");
  }
  await hands.typeInto("console", "#setting-live-schedule-start", start);
  await hands.typeInto("console", "#setting-live-schedule-stop", stop);
  await user.click("console", "#settings-form button[type=submit]");
  await user.waitForText("console", "#toast-stack", "运行设置已保存");
}

const holdText = (start, stop) => `当前在运行时间窗口（北京时间 ${start}-${stop}）外，真实计划暂不发送`;

test("a local rehearsal before the page is connected counts its own rounds; on the connected page it is refused with the reason on screen", async () => {
  await probeReport(run, (r) => r.probe === "seeded");
  await acceptAgreement(user);

  await chooseRehearsalSource("local-random");
  await user.click("console", "#engine-button");
  await user.waitFor(async () => (await user.textOf("console", "#engine-status")) !== "已停止", "the rehearsal to run");
  // Its made-up draws carry its own issues, counted from one, up to the
  // platform's open round.
  await user.waitFor(async () => Number(await user.textOf("console", "#latest-issue")) >= Number(ISSUE), `made-up draws up to ${ISSUE}`, 60_000);
  await user.click("console", "#engine-button");
  await user.waitForText("console", "#engine-status", "已停止");

  await hands.connectToPlatform(platform);
  hands.bringToFront("console");
  await user.waitForText("console", "#round-issue", ISSUE);

  await user.click("console", "#engine-button");
  await user.waitForText("console", "#toast-stack", LOCAL_REHEARSAL_REFUSED);
  assert.equal(await user.textOf("console", "#engine-status"), "已停止", "the refused rehearsal never started");
  assert.equal(allOrderPosts().length, 0);
});

test("outside the run window real mode holds the plan of the platform's open round: the round passes with no order POST, the plan and the log say why", async () => {
  // An hour that starts two hours from now: the current time is outside it.
  const [start, stop] = [beijingTime(120), beijingTime(180)];
  await setRunWindow(start, stop);
  await user.waitForText("console", "#setting-live-schedule-status", "当前在窗口外");
  await user.click("console", "#tab-strategies");

  await hands.startRealEngine();
  // The page's real draw took the rehearsal's place: the plan is for the
  // platform's open round, held with the reason in the plan and the log.
  await user.waitForText("console", "#latest-issue", PREVIOUS.issue);
  await user.waitForText("console", "#pending-list", holdText(start, stop), 30_000);
  assert.match(await user.textOf("console", "#pending-list"), new RegExp(ISSUE));
  await user.waitForText("console", "#event-list", holdText(start, stop));
  await run.snapshot(path.join(SCREENSHOTS, "e2e-live-run-window-held.png"));

  // The round is drawn without an order; the next one's plan is not sent either.
  const next = platform.drawRound({ digits: [5, 1, 1], countdownSeconds: 900 }).issue;
  await user.waitForText("console", "#round-issue", next);
  await user.waitForText("console", "#latest-issue", ISSUE);
  await user.waitForText("console", "#pending-list", `${next}期真实页面计划 · 待提交`, 30_000);
  // Once the wait after the draw is over, that plan is held with the reason
  // too: the rehearsal's simulated plan of the same id does not keep it out
  // of the dispatch.
  await user.waitForText("console", "#pending-list", holdText(start, stop), 30_000);
  assert.equal(allOrderPosts().length, 0, "no order POST outside the run window");
});

test("a run window that holds the current time: the next round's plan goes out once, into the platform's open round", async () => {
  const [start, stop] = [beijingTime(-60), beijingTime(60)];
  await setRunWindow(start, stop);
  await user.waitForText("console", "#setting-live-schedule-status", "当前处于运行窗口");
  await user.click("console", "#tab-strategies");

  const next = platform.drawRound({ digits: [0, 2, 3], countdownSeconds: 900 }).issue;
  await user.waitFor(() => orderPostsFor(platform, next).length >= 1, `the order POST of ${next}`, 30_000);
  await user.waitForText("console", "#receipt-list", "真实已核验", 30_000);
  // The first live order of the day is the platform's round, never a made-up one.
  assert.deepEqual(allOrderPosts().map((entry) => entry.body?.period_no), [next]);
  assert.deepEqual(platform.orders({ issue: next }).map((order) => order.items.map((item) => [item.pattern, item.amount]).sort()), [[["5XX", 1], ["6XX", 1]]]);
});
