// Reading rules of the page snapshot script on small hand-made pages (no
// network: the script starts no page-data request outside http and https).
import test from "node:test";
import assert from "node:assert/strict";
import { takeSnapshot, useBlankPage } from "./snapshot-harness.js";

const shared = useBlankPage();

async function snapshotOf(html) {
  await shared.page.setContent(html);
  return takeSnapshot(shared.page);
}

const ISSUE = '<span id="WS_topbar_period_no">20261217</span>';
const PREVIOUS = (balls) => `<span id="WS_side_prev_periodno">20261216</span><span id="WS_side_prev_balls">${balls}</span>`;

test("countdowns, phases and draws follow the page's words and digits", async () => {
  const cases = [
    {
      name: "top-bar countdown of the shell",
      html: `${ISSUE}<span id="WS_topbar_countdown">01:23</span>`,
      round: { countdown: "01:23", seconds: 83, phase: "open", label: "开盘" },
    },
    {
      name: "a bare number gives no seconds",
      html: `${ISSUE}<span id="WS_topbar_countdown">83</span>`,
      round: { countdown: "", seconds: null, phase: "drawing", label: "开奖中" },
    },
    {
      name: "00:00 before closing is not open",
      html: `${ISSUE}<div>距离封盘 00:00</div>`,
      round: { countdown: "00:00", seconds: 0, phase: "drawing", label: "开奖中" },
    },
    {
      name: "digits in separate elements",
      html: `${ISSUE}<div>距离封盘 <b>1</b> <b>2</b> : <b>0</b> <b>5</b></div>`,
      round: { countdown: "12:05", seconds: 725, phase: "open", label: "开盘" },
    },
    {
      name: "minutes and seconds in words, closing soon",
      html: `${ISSUE}<div id="WS_period">距离开奖 ２分０５秒</div>`,
      round: { countdown: "02:05", seconds: 125, phase: "closed", label: "封盘" },
    },
    {
      name: "closed panel without a countdown",
      html: `<span id="lttnum">第20261217期</span><span id="countDown">封盘中</span><button id="betBtn">下注</button>`,
      round: { issue: "20261217", seconds: null, phase: "closed" },
    },
    {
      name: "an issue longer than eight digits is refused",
      html: `<span id="WS_topbar_period_no">202612170</span><span id="WS_topbar_countdown">01:00</span>`,
      round: null,
    },
    { name: "shell draw", html: `${ISSUE}${PREVIOUS("1 2 3")}`, digits: [1, 2, 3] },
    { name: "shell draw of four digits", html: `${ISSUE}${PREVIOUS("10,2,3")}`, digits: null },
    {
      name: "legacy panel draw",
      html: `<span id="lttnum">20261217</span><span id="prelttnum">20261216</span><span id="period">3 | 5 | 8</span><button id="betBtn">下注</button>`,
      digits: [3, 5, 8],
    },
    {
      name: "legacy panel draw with a two-digit number",
      html: `<span id="lttnum">20261217</span><span id="prelttnum">20261216</span><span id="period">10,2,3</span><button id="betBtn">下注</button>`,
      digits: null,
    },
  ];
  for (const { name, html, round, digits } of cases) {
    const shot = await snapshotOf(html);
    if (round === null) assert.equal(shot.roundStatus, null, name);
    if (round) {
      for (const [key, value] of Object.entries(round)) assert.equal(shot.roundStatus?.[key], value, `${name}: ${key}`);
    }
    if (digits !== undefined) assert.deepEqual(shot.latestDraw?.digits ?? null, digits, name);
    if (digits) assert.equal(shot.pageKind, "legacy-result-page", name);
  }
});

test("controls and login cues decide the login state", async () => {
  const cases = [
    { html: '<button>发送(Enter)</button><textarea></textarea>', hasSend: true, hasInput: true },
    { html: "<button>发送 【ENT】</button>", hasSend: true, hasInput: false },
    { html: "<button>发送</button>", hasSend: false },
    { html: '<a href="#">确认投注</a>', hasSend: true },
    { html: '<button style="display:none">提交</button>', hasSend: false },
    { html: '<input type="password"><button>Sign In</button>', loginState: "login-required" },
    { html: '<input type="password"><button>登录</button><div>退出登录</div>', loginState: "logged-in" },
    { html: "<div>会话已过期，请重新登录</div><div>余额 100</div>", loginState: "session-expired" },
    { html: "<div>欢迎</div>", loginState: "unknown", loggedIn: false },
    {
      html: `<pre>20261216 03:20 1 2 3</pre><textarea></textarea><button>提交</button>`,
      loginState: "logged-in",
      loggedIn: true,
    },
    {
      html: `<pre>20261216 03:20 1 2 3</pre><textarea></textarea><button>提交</button><input type="password"><button>登录</button>`,
      loginState: "login-required",
      loggedIn: false,
    },
  ];
  for (const { html, ...expected } of cases) {
    const shot = await snapshotOf(html);
    for (const [key, value] of Object.entries(expected)) assert.equal(shot[key], value, `${html}: ${key}`);
  }
});

test("a very long page keeps its first 120,000 characters and loses the draw lines", async () => {
  const filler = "字".repeat(120_000);
  const shot = await snapshotOf(`${ISSUE}${PREVIOUS("4,5,6")}<p>${filler}</p>`);
  assert.deepEqual(shot.latestDraw.digits, [4, 5, 6]);
  assert.equal(shot.bodyText.length, 120_000);
  assert.equal(shot.bodyText.includes("号码："), false);

  const short = await snapshotOf(`${ISSUE}${PREVIOUS("4,5,6")}`);
  assert.ok(short.bodyText.endsWith("\n期号：20261216\n号码：4,5,6"));
  assert.equal(short.route, "set-o", "an empty fragment is the default play");
  assert.equal(short.zarn.apiCapturedAt, null);
  assert.deepEqual(short.zarn.period, {});
});
