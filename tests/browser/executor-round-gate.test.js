// The page executor's page reading and round gate in headless Chromium,
// composed as the native bridge composes it: reading rules on small
// hand-made pages, then the gate against the fake platform's pages and draw data.
import test from "node:test";
import assert from "node:assert/strict";
import { useExecutorPlatform, runExecution, runSections, EXECUTOR_SCRIPT, MARKERS } from "./executor-harness.js";

const ROUND = { issue: "3500001", phase: "open", countdownSeconds: 83, previous: { issue: "3500000", digits: [3, 5, 8], time: "2026-12-17 10:00:00" } };
const NEXT = "3500002";
const SHELL_PAYLOAD = { profileId: "page-3", targetIssue: ROUND.issue };
const PANEL_PAYLOAD = { profileId: "page-4", targetIssue: ROUND.issue };

const fake = useExecutorPlatform({ pagePollMs: 100 });
const { newPage } = fake;

// A signed-in page of the fake platform whose figures are rendered.
async function signedIn(t, loginUrl, rendered) {
  const page = await fake.signedInPage(t, loginUrl);
  if (rendered) await page.waitForFunction(rendered);
  return page;
}

const shellShows = (issue) => `document.querySelector("#WS_topbar_period_no").textContent === "${issue}"`;
const panelShows = (issue) => `document.querySelector("#lttnum").textContent === "${issue}"`;

test("the bridge's composition keeps the result in the page until one poll takes it", async (t) => {
  const page = await newPage(t);
  await page.setContent('<p>空白页</p><input class="ws-search-input">');
  const result = await runExecution(page, { targetIssue: "1001", execution: { route: "set-o", selections: [{ dataType: "1:5XX" }] } });
  assert.deepEqual([result.ok, result.sentCount, result.reason], [false, 0, "当前仍在登录/入口页面"]);
  assert.deepEqual([result.diagnostics.targetIssue, result.diagnostics.selectionCount], ["1001", 1]);
  assert.deepEqual(await page.evaluate(() => Object.keys(globalThis.__zarnQuendExecutionResults)), []);

  const cases = [
    ['throw new Error("页面坏了");', "页面坏了"],
    ["throw new Error();", "页面执行失败"],
    ["throw null;", "页面执行失败"],
    ['return Promise.reject("拒绝");', "页面执行失败"],
  ];
  for (const [body, message] of cases) {
    await assert.rejects(runExecution(page, {}, { body }), { message });
  }
  assert.deepEqual(await runExecution(page, { a: [1, "二"] }, { body: "return JSON.stringify(payload);" }), { a: [1, "二"] });
  // Every safeguard the bridge's marker line names is in the executor.
  const safeguards = MARKERS.replace("TXT 号码预览未完成", "").split(" ").filter(Boolean).concat("TXT 号码预览未完成");
  assert.deepEqual(safeguards.filter((word) => !EXECUTOR_SCRIPT.includes(word)), []);
});

test("numbers, routes and the round are read from the page's own words", async (t) => {
  const page = await newPage(t);
  const read = async (html) => {
    await page.setContent(html);
    return runSections(page, {}, "return statusFromDom();");
  };
  const ISSUE = '<span id="WS_topbar_period_no">1001</span>';
  const cases = [
    ["top bar of the shell", `${ISSUE}<span id="WS_topbar_countdown">01:23</span>`, { countdown: "01:23", seconds: 83, phase: "open" }],
    ["closing at 00:00 is not open", `${ISSUE}<div>距离封盘 00:00</div>`, { countdown: "00:00", seconds: 0, phase: "unknown" }],
    ["a countdown to the draw is closed", `${ISSUE}<div id="WS_period">距离开奖 00:30</div>`, { seconds: 30, phase: "closed" }],
    ["minutes and seconds in words", `${ISSUE}<div>距离封盘 1分05秒</div>`, { countdown: "01:05", seconds: 65, phase: "open", label: "开盘" }],
    ["开盘 as a word of its own", `${ISSUE}<div id="WS_period">开盘 00:45</div>`, { seconds: 45, phase: "open" }],
    ["no countdown at all", `${ISSUE}`, { countdown: "", seconds: null, phase: "unknown", label: "无法确认" }],
    ["labelled issue in the text", "<p>期号：２０２６ 距离封盘 00:10</p>", { issue: "2026", seconds: 10, phase: "open" }],
    ["draw line of a command page", "<pre>1001 10:20:30 1 2 3</pre>", { issue: "1001" }],
    ["an issue of nine digits is no issue", '<span id="WS_topbar_period_no">123456789</span>', null],
    [
      "a number table is never a draw line",
      '<span id="WS_topbar_period_no"></span><table id="WS-list"><tr><th>百</th><td>0</td><td>1</td><td>2</td><td>3</td></tr></table>',
      null,
    ],
    [
      "legacy panel: the round to bet, never the previous one",
      '<span id="prelttnum">1000</span><span id="lttnum">1001</span><span id="period">1,0,9</span><span id="countDown">距离封盘 01:05</span>',
      { issue: "1001", seconds: 65, phase: "open" },
    ],
    [
      "legacy panel without its round shows none",
      '<span id="prelttnum">1000</span><span id="lttnum"></span><span id="period">1,0,9</span><table id="showData"><tr><td name="0XX">0</td><td>0</td><td>0</td></tr><tr><td>1</td><td>1</td><td>1</td></tr></table>',
      null,
    ],
  ];
  for (const [name, html, expected] of cases) {
    const status = await read(html);
    if (expected === null) assert.equal(status, null, name);
    else assert.deepEqual(Object.fromEntries(Object.keys(expected).map((key) => [key, status?.[key]])), expected, name);
  }

  await page.goto(`${fake.platform.url}/Entry/login`);
  const readings = await runSections(page, {}, `
    const routes = ["#/play/set-t", "", "#", "#/", "#/home", "#play/import?x=1"].map((hash) => {
      history.replaceState(null, "", location.pathname + hash);
      return routeFromHash();
    });
    const numbers = ["1,000.5", "   ", "余-3", "余额：1,234.50", "abc", 7].map(optionalFinite);
    return { routes, numbers };
  `);
  assert.deepEqual(readings.routes, ["set-t", "set-o", "set-o", "", "", "import"]);
  assert.deepEqual(readings.numbers, [1000.5, null, -3, 1234.5, null, 7]);
});

test("the gate compares issues as texts and steps by one issue on the numbers", async (t) => {
  const page = await newPage(t);
  await page.setContent("<p>x</p>");
  const open = { issue: "1000", phase: "open", seconds: 40 };
  const cases = [
    [open, "1000", { ok: true }],
    [open, "1001", { ok: false, transient: true, waitingForNextIssue: true, scope: "round", reason: "等待 1001 期开盘（页面当前为 1000 期）" }],
    [{ ...open, issue: "1002" }, "1001", { ok: false, transient: false, scope: "round", reason: "页面当前为 1002 期，计划目标为 1001 期" }],
    [{ ...open, issue: "999" }, "0999", { ok: false, transient: false, reason: "页面当前为 999 期，计划目标为 0999 期" }],
    [{ ...open, issue: "998" }, "0999", { ok: false, waitingForNextIssue: true }],
    [{ ...open, phase: "closed" }, "1000", { ok: false, transient: false, scope: "round", reason: "当前期已封盘或无法确认开盘状态" }],
    [{ ...open, seconds: 0 }, "1000", { ok: false, reason: "当前期已封盘或无法确认开盘状态" }],
    [{ ...open, seconds: null }, "1000", { ok: true }],
    [{ ...open, phase: "drawing" }, "", { ok: false, reason: "当前期已封盘或无法确认开盘状态" }],
    [{ error: "期次接口请求超时" }, "1000", { ok: false, transient: true, scope: "transient", reason: "正在读取游戏期次，稍后自动重试" }],
    [
      { issue: "", pageIssue: "1000", dataIssue: "1001", phase: "unknown" },
      "1001",
      { ok: false, transient: true, scope: "transient", reason: "页面期号 1000 与期次接口期号 1001 不一致，正在读取游戏期次，稍后自动重试" },
    ],
  ];
  const gates = await runSections(page, { cases }, "return payload.cases.map(([period, target]) => periodGate(period, target, true));");
  cases.forEach(([period, target, expected], index) => {
    const gate = gates[index];
    assert.deepEqual(Object.fromEntries(Object.keys(expected).map((key) => [key, gate[key]])), expected, `${JSON.stringify(period)} for ${target}`);
  });
});

test("on the shell the gate reads the draw data with the page's token and cookies, and passes an open round", async (t) => {
  fake.platform.setRound(ROUND);
  const page = await signedIn(t, fake.platform.urls.shellLogin, shellShows(ROUND.issue));
  fake.platform.clearRequests();
  const gate = await runSections(page, SHELL_PAYLOAD, "return verifyOpen(payload.targetIssue, true);");
  assert.equal(gate.ok, true);
  assert.deepEqual(
    [gate.period.issue, gate.period.phase, gate.period.balance, gate.period.user.account],
    [ROUND.issue, "open", 1000, "demo"],
  );
  assert.deepEqual(gate.period.draw, { issue: "3500000", digits: [3, 5, 8], sum: 16, time: "2026-12-17 10:00:00" });
  const [request] = fake.platform.requests({ path: "/Games/LData" }).filter((entry) => entry.query.game_id === "2");
  assert.ok(request.token !== "" && request.hasSessionCookie && request.user === "demo");

  fake.platform.setRound({ phase: "closed", countdownSeconds: 20 });
  await page.waitForFunction(() => document.querySelector("#WS_period").textContent.startsWith("距离开奖"));
  const closed = await runSections(page, SHELL_PAYLOAD, "return verifyOpen(payload.targetIssue, true);");
  assert.deepEqual([closed.ok, closed.scope, closed.reason], [false, "round", "当前期已封盘或无法确认开盘状态"]);

  fake.platform.setRound({ phase: "drawing", countdownSeconds: 0 });
  await page.waitForFunction(() => document.querySelector("#WS_period").textContent === "开奖中");
  const drawing = await runSections(page, SHELL_PAYLOAD, "return verifyOpen(payload.targetIssue, true);");
  assert.deepEqual([drawing.ok, drawing.transient, drawing.period.phase], [false, false, "closed"]);
});

test("the gate waits for the next issue, and ends its wait with the last reading", async (t) => {
  fake.platform.setRound(ROUND);
  const page = await signedIn(t, fake.platform.urls.shellLogin, shellShows(ROUND.issue));

  const started = Date.now();
  const opening = runSections(page, { ...SHELL_PAYLOAD, targetIssue: NEXT }, "return verifyOpen(payload.targetIssue, true);");
  await new Promise((resolve) => setTimeout(resolve, 1000));
  fake.platform.drawRound({ digits: [1, 2, 3], time: "2026-12-17 10:01:30", countdownSeconds: 70 });
  const opened = await opening;
  assert.deepEqual([opened.ok, opened.period.issue], [true, NEXT]);
  assert.ok(Date.now() - started >= 1000, "the gate waited for the draw");

  const waited = await runSections(page, { ...SHELL_PAYLOAD, targetIssue: "3500003" }, `
    const started = Date.now();
    const gate = await verifyOpen(payload.targetIssue, true);
    return { ...gate, waitedMs: Date.now() - started };
  `);
  assert.deepEqual(
    [waited.ok, waited.transient, waited.scope, waited.reason],
    [false, true, "round", `等待 3500003 期开盘（页面当前为 ${NEXT} 期）`],
  );
  assert.deepEqual(waited.diagnostics, { targetIssue: "3500003", lastPeriod: NEXT, apiError: "" });
  assert.ok(waited.waitedMs >= 15000 && waited.waitedMs < 20000, `waited ${waited.waitedMs} ms`);
});

test("page elements and draw data naming different issues never pass the gate", async (t) => {
  fake.platform.setRound(ROUND);
  // The page polls its draw data once, at load, and then shows that round.
  fake.platform.setPageOptions({ pollMs: 600000 });
  t.after(() => fake.platform.setPageOptions({}));
  const page = await signedIn(t, fake.platform.urls.shellLogin, shellShows(ROUND.issue));
  fake.platform.drawRound({ digits: [4, 5, 6], time: "2026-12-17 10:01:30", countdownSeconds: 70 });

  const gate = await runSections(page, { ...SHELL_PAYLOAD, targetIssue: NEXT }, "return periodGate(await fetchPeriod(), payload.targetIssue, true);");
  assert.deepEqual([gate.ok, gate.transient, gate.scope], [false, true, "transient"]);
  assert.equal(gate.reason, `页面期号 ${ROUND.issue} 与期次接口期号 ${NEXT} 不一致，正在读取游戏期次，稍后自动重试`);

  // Once the page shows the new round, the same wait passes.
  const opening = runSections(page, { ...SHELL_PAYLOAD, targetIssue: NEXT }, "return verifyOpen(payload.targetIssue, true);");
  await new Promise((resolve) => setTimeout(resolve, 600));
  await page.evaluate((issue) => {
    for (const id of ["#WS_topbar_period_no", "#WS_side_periodno"]) document.querySelector(id).textContent = issue;
  }, NEXT);
  const opened = await opening;
  assert.deepEqual([opened.ok, opened.period.issue, opened.period.phase], [true, NEXT, "open"]);
});

test("a shell without its issue and without draw data is still being read, whatever its number table shows", async (t) => {
  fake.platform.setRound(ROUND);
  fake.platform.setScenario({ "/Games/LData": { status: 500, text: "server error" } });
  t.after(() => fake.platform.clearScenario());
  const page = await signedIn(t, fake.platform.urls.shellLogin, 'document.querySelectorAll("#WS-list input[data-type]").length === 30');
  const reading = await runSections(page, SHELL_PAYLOAD, `
    const period = await fetchPeriod();
    return { period, gate: periodGate(period, payload.targetIssue, true), table: pageText().includes("0\\t1\\t2") };
  `);
  assert.equal(reading.table, true, "the number table's digits are on the page");
  assert.equal(reading.period.issue, undefined);
  assert.match(reading.period.error, /JSON/);
  assert.deepEqual(
    [reading.gate.ok, reading.gate.transient, reading.gate.scope, reading.gate.reason],
    [false, true, "transient", "正在读取游戏期次，稍后自动重试"],
  );
});

test("on the legacy panel the gate reads the panel's own round and sends no draw-data request", async (t) => {
  fake.platform.setRound(ROUND);
  const page = await signedIn(t, fake.platform.urls.legacyLogin, panelShows(ROUND.issue));
  fake.platform.clearRequests();
  // The previous round's element placed first in the document never stands in.
  await page.evaluate(() => document.querySelector("#drawInfo").prepend(document.querySelector("#prelttnum")));
  const gate = await runSections(page, PANEL_PAYLOAD, "return verifyOpen(payload.targetIssue, true);");
  assert.equal(gate.ok, true);
  assert.deepEqual([gate.period.issue, gate.period.source, gate.period.seconds], [ROUND.issue, "dom", 83]);
  assert.equal(fake.platform.requests({ path: "/Games/LData" }).length, 0);

  const empty = await runSections(page, PANEL_PAYLOAD, `
    document.querySelector("#lttnum").textContent = "";
    return periodGate(await fetchPeriod(), payload.targetIssue, true);
  `);
  assert.deepEqual([empty.ok, empty.scope, empty.reason, empty.period], [false, "transient", "正在读取游戏期次，稍后自动重试", { source: "dom" }]);
});

test("recipe plans wait for the final seconds of the round before their click", async (t) => {
  fake.platform.setRound({ ...ROUND, countdownSeconds: 45 });
  const page = await signedIn(t, fake.platform.urls.shellLogin, shellShows(ROUND.issue));
  assert.deepEqual(await runSections(page, SHELL_PAYLOAD, "return waitForRecipeSubmitWindow(payload.targetIssue, 0);"), { ok: true, period: null });

  const started = Date.now();
  const windowGate = runSections(page, SHELL_PAYLOAD, "return waitForRecipeSubmitWindow(payload.targetIssue, 20.9);");
  await new Promise((resolve) => setTimeout(resolve, 800));
  fake.platform.setRound({ countdownSeconds: 20 });
  const passed = await windowGate;
  assert.deepEqual([passed.ok, passed.period.seconds], [true, 20]);
  assert.ok(Date.now() - started >= 800);

  fake.platform.setRound({ phase: "closed", countdownSeconds: 10 });
  await page.waitForFunction(() => document.querySelector("#WS_period").textContent.startsWith("距离开奖"));
  const closed = await runSections(page, SHELL_PAYLOAD, "return waitForRecipeSubmitWindow(payload.targetIssue, 20);");
  assert.deepEqual([closed.ok, closed.reason], [false, "当前期已封盘或无法确认开盘状态"]);
});

test("the signed-out entry page is told apart from the signed-in shell", async (t) => {
  const page = await newPage(t);
  await page.goto(fake.platform.urls.shellLogin);
  const entry = await runSections(page, {}, "return isEntryPage();");
  assert.equal(entry, true);
  const cases = [
    ['<input class="ws-search-input">', true],
    ['<input class="ws-search-input"><button class="ws-submit">提交</button>', false],
    ['<input class="ws-search-input" style="display:none">', false],
  ];
  await page.goto("about:blank");
  for (const [html, expected] of cases) {
    await page.setContent(html);
    assert.equal(await runSections(page, {}, "return isEntryPage();"), expected, html);
  }
});
