// The page snapshot script evaluated in headless Chromium against the fake
// platform's three page families, the same way the native side evaluates it:
// the file's text as one expression whose value is the snapshot's JSON text.
import test from "node:test";
import assert from "node:assert/strict";
import { SNAPSHOT_SCRIPT as SCRIPT, snapshotAfter, snapshotWhen, takeSnapshot, useFakePlatform } from "./snapshot-harness.js";
import { ManualPlatformAdapter } from "../../src/adapters/manual-platform-adapter.js";
import { createObservationController } from "../../src/adapters/page-observation-framework.js";
import { getPlatformProfile } from "../../src/core/platform-registry.js";

const FIRST_ROUND = { issue: "3497966", phase: "open", countdownSeconds: 83, previous: { issue: "3497965", digits: [1, 2, 3], time: "2026-12-17 03:20:00" } };

const fake = useFakePlatform({ pagePollMs: 100 });
const { newPage, signedInPage } = fake;

function adapterFor(profileId) {
  return new ManualPlatformAdapter({ profile: { ...getPlatformProfile(profileId), loginUrl: `${fake.platform.url}/` } });
}

test("a signed-out login page that shows a draw asks for a login", async (t) => {
  fake.platform.setRound(FIRST_ROUND);
  const page = await newPage(t);
  await page.goto(fake.platform.urls.shell);
  assert.equal(new URL(page.url()).pathname, "/Entry/login");

  const shot = await snapshotWhen(page, (s) => s.latestDraw !== null, "with the page data's draw");
  assert.equal(shot.loginState, "login-required");
  assert.equal(shot.loggedIn, false);
  assert.equal(shot.account, null, "no user object without a session");
  assert.deepEqual(shot.latestDraw.digits, [1, 2, 3]);
  assert.equal(shot.pageKind, "legacy-result-page");

  // Even beside a wager button the draw is no evidence of a session while a
  // login form is on the page.
  const withButton = await snapshotAfter(page, `document.body.insertAdjacentHTML("beforeend", "<button type=button>投注</button>")`);
  assert.deepEqual([withButton.hasInput, withButton.hasSend, withButton.loggedIn, withButton.loginState], [true, true, false, "login-required"]);

  const adapter = adapterFor("page-3");
  const result = adapter.ingestPageSnapshot(withButton);
  assert.deepEqual([result.ok, adapter.loggedIn, adapter.connectionState], [false, false, "awaiting-manual-login"]);
  assert.equal(adapter.latestDraw.issue, "3497965");

  const elsewhere = adapterFor("page-2");
  elsewhere.setRuntimeLoginUrl("https://www.zarn-two.example/");
  assert.equal(elsewhere.ingestPageSnapshot(withButton).pageType, "wrong-page");
  assert.equal(elsewhere.latestDraw, null, "a page on another host stores no draw");
});

test("the betting shell follows its round from open to closed to a new draw", async (t) => {
  fake.platform.setRound(FIRST_ROUND);
  const page = await signedInPage(t, fake.platform.urls.shellLogin);
  await page.evaluate(() => { location.hash = "#/play/set-o"; });
  const adapter = adapterFor("page-3");
  const controller = createObservationController({ parser: (s) => adapter.ingestPageSnapshot(s) });

  const open = await snapshotWhen(page, (s) => s.zarn.apiCapturedAt !== null && s.roundStatus?.phase === "open", "signed in with page data and an open round");
  assert.equal(open.loginState, "logged-in");
  assert.equal(open.route, "set-o");
  assert.deepEqual(open.roundStatus, { issue: "3497966", countdown: "01:23", seconds: 83, phase: "open", label: "开盘" });
  assert.deepEqual(open.latestDraw, { issue: "3497965", time: "2026-12-17 03:20:00", digits: [1, 2, 3], sum: 6, raw: "3497965 1 2 3" });
  assert.equal(open.account.account, "demo");
  assert.equal(open.account.balance, 1000);
  assert.ok(open.bodyText.endsWith("\n期号：3497965\n号码：1,2,3"));
  assert.deepEqual([open.hasInput, open.hasSend, open.hasUpload], [true, true, false]);
  assert.equal(open.detectedSelectors.input, '#WS-input-amount, [name="CM"]');
  assert.equal(open.detectedSelectors.amountSelector, "#WS-input-amount");
  assert.equal(open.detectedSelectors.send, ".ws-submit");
  assert.equal(open.zarn.apiError, "");
  assert.equal(open.zarn.period.period_no, "3497966");
  assert.equal(JSON.stringify(open).includes("CM_surplus"), false, "the page's user object never leaves the page");
  assert.equal(controller.accept(open).result.ok, true);
  assert.equal(adapter.connectionState, "connected");

  fake.platform.setRound({ phase: "closed", countdownSeconds: 20 });
  const closed = await snapshotWhen(page, (s) => s.roundStatus?.phase === "closed", "with the round closed");
  assert.deepEqual([closed.roundStatus.countdown, closed.roundStatus.label], ["00:20", "封盘"]);
  controller.accept(closed);
  assert.equal(adapter.roundStatus.phase, "closed");

  fake.platform.setRound({ phase: "drawing", countdownSeconds: 0 });
  const drawing = await snapshotWhen(page, (s) => s.bodyText.includes("开奖中"), "while drawing");
  assert.notEqual(drawing.roundStatus.phase, "open");

  fake.platform.drawRound({ digits: [4, 0, 9], time: "2026-12-17 03:25:00", countdownSeconds: 70 });
  const next = await snapshotWhen(page, (s) => s.latestDraw?.issue === "3497966", "with the new draw");
  assert.deepEqual(next.latestDraw.digits, [4, 0, 9]);
  assert.equal(next.roundStatus.issue, "3497967");
  controller.accept(next);
  assert.deepEqual([adapter.latestDraw.issue, adapter.roundStatus.phase], ["3497966", "open"]);

  fake.platform.signOut();
  const ended = await snapshotWhen(page, (s) => s.loginState === "session-expired", "after the session ended");
  controller.accept(ended);
  assert.deepEqual([adapter.readState, adapter.connectionState, adapter.loggedIn], ["login-expired", "error", false]);
});

test("a failing page-data request is reported and its last answer stays in use", async (t) => {
  t.after(() => fake.platform.clearScenario());
  fake.platform.setRound(FIRST_ROUND);
  const page = await signedInPage(t, fake.platform.urls.shellLogin);
  await snapshotWhen(page, (s) => s.latestDraw !== null, "with page data");

  fake.platform.setScenario({ "/Games/LData": { status: 500, text: "server error" } });
  const failing = await snapshotWhen(page, (s) => s.zarn.apiError !== "", "with a page-data error");
  assert.match(failing.zarn.apiError, /500/);
  assert.equal(failing.latestDraw.issue, "3497965", "the cached answer still gives the draw");
  assert.equal(failing.pageKind, "legacy-result-page");

  // A JSON answer with an error status is the page's answer all the same: the
  // signed-in answer before it, with its user, must not stay in use.
  fake.platform.setScenario({ "/Games/LData": { status: 401, json: { code: 401, msg: "请先登录" } } });
  const refused = await snapshotWhen(page, (s) => s.account === null && s.zarn.apiError === "", "with the signed-out answer cached");
  assert.deepEqual(refused.zarn.period, {});

  fake.platform.clearScenario();
  await snapshotWhen(page, (s) => s.zarn.apiError === "", "after the request recovers");
});

test("a page-data request that never answers times out, and an old answer never overrides the page", async (t) => {
  t.after(() => fake.platform.clearScenario());
  fake.platform.setRound(FIRST_ROUND);
  const page = await signedInPage(t, fake.platform.urls.shellLogin);
  await snapshotWhen(page, (s) => s.zarn.apiCapturedAt !== null && s.roundStatus?.issue === "3497966", "with page data");

  fake.platform.setScenario({ "/Games/LData": { drop: true } });
  await snapshotAfter(page, "window.__zarnPageApiCapturedAt = new Date(Date.now() - 5000).toISOString()");
  assert.equal(await page.evaluate(() => window.__zarnPageApiPending), true, "the request hangs");
  const waiting = await takeSnapshot(page);
  assert.equal(waiting.zarn.apiError, "", "a request in flight for a moment is no error");

  // The request was started long ago: the next run gives up on it and says so.
  const timedOut = await snapshotAfter(page, "window.__zarnPageApiStartedAt = Date.now() - 60000");
  assert.match(timedOut.zarn.apiError, /页面数据请求超时/);

  // The page moved on while no answer came: its own elements win over the old answer.
  const moved = await snapshotAfter(page, `
    window.__zarnPageApiCapturedAt = new Date(Date.now() - 20000).toISOString();
    document.querySelector("#WS_topbar_period_no").textContent = "3497970";
    document.querySelector("#WS_side_prev_periodno").textContent = "3497969";
    document.querySelector("#WS_side_prev_balls").textContent = "7 8 9"`);
  assert.equal(moved.roundStatus.issue, "3497970");
  assert.deepEqual([moved.latestDraw.issue, moved.latestDraw.digits], ["3497969", [7, 8, 9]]);
  assert.deepEqual(moved.zarn.period, {}, "the old round is not reported as the page's");
  const adapter = adapterFor("page-3");
  adapter.ingestPageSnapshot(moved);
  assert.deepEqual([adapter.latestDraw.issue, adapter.roundStatus.issue], ["3497969", "3497970"]);

  fake.platform.clearScenario();
  await snapshotAfter(page, "window.__zarnPageApiStartedAt = Date.now() - 60000");
  await snapshotWhen(page, (s) => s.zarn.apiError === "" && s.zarn.period.period_no === "3497966", "after the request recovers");

  // The clock was set back since: an answer dated ahead of it is no fresher
  // for that, and a request started ahead of it still runs out of time.
  const setBack = await snapshotAfter(page, `
    window.__zarnPageApiCapturedAt = new Date(Date.now() + 3600000).toISOString();
    document.querySelector("#WS_topbar_period_no").textContent = "3497971";`);
  assert.equal(setBack.roundStatus.issue, "3497971");
  assert.deepEqual(setBack.zarn.period, {});
  await page.waitForFunction(() => window.__zarnPageApiPending === false);
  fake.platform.setScenario({ "/Games/LData": { drop: true } });
  await snapshotAfter(page, "window.__zarnPageApiCapturedAt = new Date(Date.now() - 5000).toISOString()");
  assert.equal(await page.evaluate(() => window.__zarnPageApiPending), true);
  const stuck = await snapshotAfter(page, "window.__zarnPageApiStartedAt = Date.now() + 3600000");
  assert.match(stuck.zarn.apiError, /页面数据请求超时/);
});

test("one page-data request at a time, none while the last answer is fresh", async (t) => {
  const page = await signedInPage(t, fake.platform.urls.legacyLogin);
  await snapshotWhen(page, (s) => s.zarn.apiCapturedAt !== null, "with a first answer");
  const lDataCount = () => fake.platform.requests({ path: "/Games/LData" }).length;

  fake.platform.setScenario({ "/Games/LData": { delayMs: 400 } });
  fake.platform.clearRequests();
  await snapshotAfter(page, "window.__zarnPageApiCapturedAt = new Date(Date.now() - 5000).toISOString()");
  await takeSnapshot(page);
  assert.equal(await page.evaluate(() => window.__zarnPageApiPending), true);
  await page.waitForFunction(() => window.__zarnPageApiPending === false);
  await takeSnapshot(page);
  assert.equal(lDataCount(), 1, "in flight, then fresh: one request");

  await snapshotAfter(page, "window.__zarnPageApiCapturedAt = new Date(Date.now() - 2000).toISOString()");
  await page.waitForFunction(() => window.__zarnPageApiPending === false);
  assert.equal(lDataCount(), 2, "an answer older than 1.5 s is fetched again");
  fake.platform.clearScenario();
});

test("the legacy panel reads its own panel and notices a session that ended", async (t) => {
  fake.platform.setRound(FIRST_ROUND);
  const page = await signedInPage(t, fake.platform.urls.legacyLogin);
  const shot = await snapshotWhen(page, (s) => s.account !== null && s.latestDraw !== null, "with panel figures");
  assert.equal(shot.loginState, "logged-in");
  assert.deepEqual(shot.roundStatus, { issue: "3497966", countdown: "01:23", seconds: 83, phase: "open", label: "开盘" });
  assert.deepEqual(shot.latestDraw.digits, [1, 2, 3]);
  assert.deepEqual([shot.account.account, shot.account.balance], ["demo", 1000]);
  assert.deepEqual([shot.hasInput, shot.hasSend, shot.hasUpload], [true, true, true]);
  assert.equal(shot.detectedSelectors.send, "#betBtn");
  assert.equal(shot.detectedSelectors.amountSelector, '[name="lotMoy"]');
  assert.equal(adapterFor("page-4").ingestPageSnapshot(shot).ok, true);

  const cases = [
    ["3 | 5 | 8", [3, 5, 8]],
    ["10,2,3", null],
    ["１,２,３", [1, 2, 3]],
  ];
  for (const [text, digits] of cases) {
    const read = await snapshotAfter(page, `document.querySelector("#period").textContent = ${JSON.stringify(text)}`);
    assert.deepEqual(read.latestDraw?.digits ?? null, digits, text);
  }
  const longIssue = await snapshotAfter(page, `document.querySelector("#lttnum").textContent = "123456789"`);
  assert.equal(longIssue.roundStatus, null, "an issue longer than eight digits is refused");

  // Two runs in a row on a panel whose previous round reads as given: a
  // lagging one is refreshed once per 2.5 s, an up-to-date one never.
  for (const [previous, calls] of [["3497900", 1], ["3497965", 0]]) {
    const refreshCalls = await page.evaluate(`(() => {
      window.__refreshCalls = 0;
      const refresh = window.__realRefresh ?? layui.main.refresh;
      window.__realRefresh = refresh;
      layui.main.refresh = function () { window.__refreshCalls += 1; return refresh.call(this); };
      window.__zarnPageFourRefreshAt = 0;
      for (let run = 0; run < 2; run += 1) {
        document.querySelector("#lttnum").textContent = "3497966";
        document.querySelector("#prelttnum").textContent = ${JSON.stringify(previous)};
        ${SCRIPT.trim()};
      }
      return window.__refreshCalls;
    })()`);
    assert.equal(refreshCalls, calls, `previous round "${previous}"`);
  }

  fake.platform.signOut();
  const shell = await snapshotWhen(page, (s) => s.account === null, "after the session ended");
  assert.deepEqual([shell.loginState, shell.loggedIn], ["unknown", false], "the empty panel starts its clock first");
  assert.ok(shell.latestDraw, "the signed-out panel still shows the draw");
  const adapter = adapterFor("page-4");
  adapter.ingestPageSnapshot(shell);
  assert.equal(adapter.loggedIn, false, "a draw beside the controls is no session");
  const expired = await snapshotAfter(page, "window.__zarnPageFourBlankShellAt = Date.now() - 16000");
  assert.equal(expired.loginState, "login-required");
});

test("the command page and the observation and pick bookkeeping", async (t) => {
  fake.platform.setRound(FIRST_ROUND);
  const page = await signedInPage(t, fake.platform.urls.commandLogin);
  const shot = await snapshotWhen(page, (s) => s.latestDraw !== null && s.bodyText.includes("3497965"), "with the draw line");
  assert.deepEqual([shot.loginState, shot.hasSend], ["logged-in", true]);
  assert.equal(shot.detectedSelectors.commandInputCandidates[0].selector, "#cmdInput");
  assert.equal(adapterFor("page-1").ingestPageSnapshot(shot).draw.issue, "3497965");

  const changed = await snapshotAfter(page, `document.querySelector("#msgList").textContent = "新消息"`);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const observed = await takeSnapshot(page);
  assert.equal(observed.observation.source, "mutation-observer");
  assert.ok(observed.observation.generation > changed.observation.generation);
  assert.ok(observed.observation.changedFields.includes("body"));

  const pick = { role: "send", selector: "#sendBtn", pickedAt: "2026-12-17T03:30:00.000Z" };
  await page.evaluate((value) => { window.__zarnSelectorPick = value; }, pick);
  assert.deepEqual((await takeSnapshot(page)).selectorPick, pick);
  assert.equal((await takeSnapshot(page)).selectorPick, null, "a pick is delivered once");
});

test("a page that throws gives the short failure form and keeps a pending pick", async (t) => {
  const page = await signedInPage(t, fake.platform.urls.commandLogin);
  await page.evaluate(() => { window.__zarnSelectorPick = { role: "input", selector: "#cmdInput", pickedAt: "x" }; });
  const failed = await snapshotAfter(page, `
    window.__realComputedStyle = window.getComputedStyle;
    window.getComputedStyle = () => { throw new Error("页面样式不可读"); }`);
  assert.deepEqual(
    { ...failed, capturedAt: "" },
    { url: page.url(), title: "指令下注", bodyText: "", domReadable: false, loginState: "unknown", phase: "finished", pageKind: "dom-unreadable", error: "页面样式不可读", capturedAt: "" },
  );
  const adapter = adapterFor("page-1");
  assert.equal(adapter.ingestPageSnapshot(failed).error.message, "页面样式不可读");
  assert.equal(adapter.connectionState, "error");

  const recovered = await snapshotAfter(page, "window.getComputedStyle = window.__realComputedStyle");
  assert.deepEqual([recovered.domReadable, "error" in recovered], [true, false]);
  assert.equal(recovered.selectorPick.selector, "#cmdInput", "the pick waited for a run that finished");
});
