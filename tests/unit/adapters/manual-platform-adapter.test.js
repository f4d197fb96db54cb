import test from "node:test";
import assert from "node:assert/strict";
import { ManualPlatformAdapter } from "../../../src/adapters/manual-platform-adapter.js";
import { createPlatformAdapter } from "../../../src/adapters/platform-adapter-factory.js";
import { createObservationController } from "../../../src/adapters/page-observation-framework.js";
import { getPlatformProfile } from "../../../src/core/platform-registry.js";
import { PHASE_RECORDS, loadSnapshot } from "./snapshot-fixtures.js";

const signedIn = loadSnapshot("shell-signed-in-open");
const signedOut = loadSnapshot("legacy-signed-out");

function pageThree(options = {}) {
  return createPlatformAdapter({ profileId: "page-3", ...options });
}

test("the factory builds the page class of each profile and refuses others", () => {
  const classes = {
    "page-1": "PageOneAdapter",
    "page-new-home": "NewHomeAdapter",
    "page-2": "PageTwoAdapter",
    "page-3": "PageThreeAdapter",
    "page-4": "PageFourAdapter",
    "page-5": "PageFiveAdapter",
  };
  for (const [profileId, className] of Object.entries(classes)) {
    const adapter = createPlatformAdapter({ profileId, slot: "account-2" });
    assert.equal(adapter.constructor.name, className);
    assert.equal(adapter.sessionKey, `${profileId}:account-2`);
    assert.equal(adapter.connectionState, "awaiting-manual-login");
    assert.equal(adapter.getLogs().length, 0);
  }
  assert.throws(() => createPlatformAdapter({ profileId: "page-9" }), { message: "未知页面配置: page-9" });
  assert.throws(() => createPlatformAdapter({ profile: { ...getPlatformProfile("page-2"), id: "page-x" } }), {
    message: "页面 page-x 没有注册 PlatformAdapter",
  });
  assert.equal(pageThree().pageKind, "three-digit-draw-panel");
});

test("each snapshot phase gives its page kind, read state and connection state", () => {
  const cases = [
    { record: PHASE_RECORDS.started, pageType: "loading", readState: "loading", state: "connecting", error: null },
    { record: PHASE_RECORDS.timeout, pageType: "snapshot-timeout", readState: "error", state: "error", error: "远程页面未返回页面加载/DOM 快照", name: "PageLoadTimeoutError" },
    { record: PHASE_RECORDS.pollError, pageType: "snapshot-error", readState: "error", state: "error", error: PHASE_RECORDS.pollError.error },
    { record: { phase: "poll-error" }, pageType: "dom-unreadable", readState: "error", state: "error", error: "周期性 DOM 快照执行失败" },
    { record: PHASE_RECORDS.windowError, pageType: "window-error", readState: "error", state: "error", error: PHASE_RECORDS.windowError.error },
    { record: PHASE_RECORDS.windowClosed, pageType: "window-closed", readState: "window-closed", state: "idle", error: "人工登录窗口已关闭" },
    { record: PHASE_RECORDS.loadEvalError, pageType: "snapshot-error", readState: "error", state: "error", error: PHASE_RECORDS.loadEvalError.error },
    { record: PHASE_RECORDS.scriptFailure, pageType: "dom-unreadable", readState: "error", state: "error", error: PHASE_RECORDS.scriptFailure.error },
    { record: { pageKind: "snapshot-error", domReadable: false }, pageType: "wrong-page", readState: "error", state: "error", error: "远程页面未提供当前 URL，无法确认目标页面" },
    { record: signedIn, pageType: "legacy-result-page", readState: "synced", state: "connected", error: null, ok: true },
  ];
  for (const { record, pageType, readState, state, error, name, ok = false } of cases) {
    const adapter = pageThree();
    const result = adapter.ingestPageSnapshot(record);
    const label = `${record.phase ?? record.pageKind}`;
    assert.equal(result.pageType, pageType, label);
    assert.equal(adapter.readState, readState, label);
    assert.equal(adapter.connectionState, state, label);
    assert.equal(result.ok, ok, label);
    assert.equal(result.error?.message ?? null, error, label);
    if (name) assert.equal(result.error.name, name);
  }
});

test("a signed-in page yields draw, round, account and a connected state", async () => {
  const adapter = pageThree();
  const result = adapter.ingestPageSnapshot(signedIn);
  assert.deepEqual(result.draw, { issue: "20261216", time: "", digits: [3, 5, 8], sum: 16, raw: "20261216 3 5 8" });
  assert.deepEqual(result.roundStatus, signedIn.roundStatus);
  const status = await adapter.getStatus();
  assert.equal(status.loggedIn, true);
  assert.equal(status.latestDraw.observedAt, signedIn.capturedAt);
  assert.equal(status.latestDraw.source, "remote-page");
  assert.deepEqual(status.latestAccount, {
    issue: "20261216",
    balance: 1250.5,
    historicalFlow: 800,
    historicalWin: 650,
    currentFlow: 200,
    currentWin: 150,
    currentNet: -50,
    currentLedgerSource: "page-account-fields",
  });
  assert.equal(status.pageState.detectedSelectors.send, ".ws-submit");
  assert.equal((await adapter.getResult()).draw.issue, "20261216");
  assert.deepEqual(adapter.getLogs().map((entry) => entry.type), ["result", "connection"]);
  assert.equal(adapter.ingestPageSnapshot({ ...signedIn, capturedAt: "2031-01-01T00:00:00.000Z" }).deduped, true);
  assert.equal(adapter.ingestPageSnapshot(PHASE_RECORDS.started).deduped, false);
  assert.equal(adapter.ingestPageSnapshot(PHASE_RECORDS.started).deduped, false, "a repeated load start is still handled");
});

test("a page on a host outside the allowed set stores no draw", () => {
  const adapter = pageThree();
  const result = adapter.ingestPageSnapshot({ ...signedIn, url: "https://evil.example/#/play/dingwei" });
  assert.equal(result.pageType, "wrong-page");
  assert.equal(result.draw, null);
  assert.equal(adapter.latestDraw, null);
  assert.equal(
    result.error.message,
    "页面已跳转到 evil.example，目标页面应为 www.zarn-three.example、m.zarn-three.example、vip.zarn-three.example",
  );
  const open = new ManualPlatformAdapter({ profile: { ...getPlatformProfile("page-1"), loginUrl: null } });
  assert.equal(open.ingestPageSnapshot({ ...signedIn, url: "https://anywhere.example/" }).ok, true, "nothing configured: every host passes");
  assert.equal(open.ingestPageSnapshot({ ...signedIn, url: "about:blank" }).error.message.startsWith("页面已跳转到 about:blank"), true);
});

test("a signed-out page never reads as signed in because it shows a draw", () => {
  const adapter = createPlatformAdapter({ profileId: "page-4" });
  const result = adapter.ingestPageSnapshot(signedOut);
  assert.equal(result.ok, false);
  assert.equal(result.draw, null);
  assert.equal(adapter.latestDraw.issue, "20261216", "the platform's draw is still kept");
  assert.equal(adapter.loggedIn, false);
  assert.equal(adapter.connectionState, "awaiting-manual-login");

  const inferred = createPlatformAdapter({ profileId: "page-4" });
  const { loginState, loggedIn, ...withoutLogin } = signedOut;
  inferred.ingestPageSnapshot({ ...withoutLogin, hasSend: true });
  assert.equal(inferred.loginState, "login-required");
  assert.equal(inferred.loggedIn, false);
});

test("login states come from the snapshot, else from its text", () => {
  const adapter = pageThree();
  const cases = [
    [{ loginState: " logged-in " }, "", "logged-in"],
    [{ loginState: "unknown", hasInput: true, hasSend: true, pageKind: "legacy-result-page" }, "", "logged-in"],
    [{ loginState: "unknown", hasInput: true, hasSend: true, pageKind: "unrecognized" }, "", "unknown"],
    [{ loginState: "unknown", loggedIn: false, latestDraw: signedIn.latestDraw, hasInput: true, hasSend: true, pageKind: "legacy-result-page" }, "", "unknown"],
    [{ loginState: "unknown", hasInput: true, hasSend: false, pageKind: "legacy-result-page" }, "", "unknown"],
    [{ loginState: "bogus", loggedIn: true }, "请登录", "logged-in"],
    [{}, "Session   Expired, please sign in again", "session-expired"],
    [{}, "用户名 密码 登录", "login-required"],
    [{}, "登录 可用 200", "logged-in"],
    [{}, "账户余额 100", "logged-in"],
    [{}, "欢迎", "unknown"],
  ];
  for (const [snapshot, text, expected] of cases) {
    assert.equal(adapter.normalizeLoginState(snapshot, text), expected, `${JSON.stringify(snapshot)} ${text}`);
  }
  const expired = pageThree();
  const result = expired.ingestPageSnapshot({ ...signedIn, loginState: "session-expired" });
  assert.deepEqual([result.pageType, expired.readState, result.error.message], [
    "legacy-result-page",
    "login-expired",
    "登录会话已失效，请在真实页面窗口重新登录",
  ]);
});

test("only well-formed draws are read", () => {
  const noText = { ...signedIn, bodyText: "会员中心 余额 1" };
  const cases = [
    [{ issue: "20261216", digits: [3, 5, 8] }, "20261216"],
    [{ issue: " 7 ", digits: [0, 0, 9], raw: "" }, "7"],
    [{ issue: "20261216", digits: [10, 2, 3] }, null],
    [{ issue: "20261216", digits: ["3", 5, 8] }, null],
    [{ issue: "20261216", digits: [3, 5] }, null],
    [{ issue: "202612160", digits: [3, 5, 8] }, null],
    [{ issue: "", digits: [3, 5, 8] }, null],
  ];
  for (const [latestDraw, issue] of cases) {
    const adapter = pageThree();
    const result = adapter.ingestPageSnapshot({ ...noText, latestDraw });
    assert.equal(result.draw?.issue ?? null, issue, JSON.stringify(latestDraw));
    if (issue) assert.equal(result.draw.sum, latestDraw.digits.reduce((a, b) => a + b, 0));
  }
  const failed = pageThree();
  const result = failed.ingestPageSnapshot({ ...noText, latestDraw: null });
  assert.equal(result.error.name, "ResultParseError");
  assert.equal(failed.connectionState, "connected", "a connected page keeps its state when no draw is read");
  assert.equal(failed.readState, "parse-error");
});

test("the draw before the round on offer wins over draw-like text", () => {
  const cases = [
    {
      name: "a grid of digit cells is not a draw when the page names its draw",
      snapshot: { bodyText: "退出登录\n0\t0\t0\n1\t1\t1\n2\t2\t2", roundStatus: null, latestDraw: { issue: "3497965", digits: [1, 2, 3] } },
      draw: ["3497965", [1, 2, 3]],
    },
    {
      name: "a history line of the previous round beats a lagging panel",
      snapshot: {
        bodyText: "退出登录\n3497965 11:20 4 5 6 大\n3497964 11:15 1 2 3 小",
        roundStatus: { issue: "3497966", countdown: "01:00", seconds: 60, phase: "open", label: "开盘" },
        latestDraw: { issue: "3497964", digits: [1, 2, 3] },
      },
      draw: ["3497965", [4, 5, 6]],
    },
  ];
  for (const { name, snapshot, draw } of cases) {
    const result = pageThree().ingestPageSnapshot({ ...signedIn, ...snapshot });
    assert.deepEqual([result.draw?.issue, result.draw?.digits], draw, name);
  }
});

test("account figures accumulate and reported nulls never become zeros", () => {
  const adapter = pageThree();
  adapter.ingestPageSnapshot(signedIn);
  adapter.ingestPageSnapshot({
    ...signedIn,
    bodyText: "会员中心 退出登录",
    account: { issue: "20261218", balance: "1,0", historicalFlow: null, currentWin: "", account: "tester01" },
  });
  assert.equal(adapter.latestAccount.balance, 1250.5, "a figure that is not a number keeps the earlier one");
  assert.equal(adapter.latestAccount.historicalFlow, 800);
  assert.equal(adapter.latestAccount.currentWin, 150);
  assert.equal(adapter.latestAccount.issue, "20261218");

  const fresh = pageThree();
  fresh.ingestPageSnapshot({ ...signedIn, bodyText: "退出登录", account: { balance: 99 } });
  assert.deepEqual(fresh.latestAccount, { issue: "20261216", balance: 99 });
  assert.equal(JSON.stringify(fresh.getPageState()).includes("password"), false);
});

test("a round that is gone from the page is gone from the adapter", () => {
  const adapter = pageThree();
  const controller = createObservationController({ parser: (snapshot) => adapter.ingestPageSnapshot(snapshot) });
  controller.accept(signedIn);
  assert.equal(adapter.roundStatus.phase, "open");
  controller.accept({ ...signedIn, roundStatus: null, bodyText: "会员中心 退出登录 封盘中" });
  assert.equal(adapter.roundStatus, null);
  assert.equal(adapter.latestDraw.issue, "20261216");
});

test("a reading fault is recorded and the same snapshot is read again", () => {
  class FaultyOnce extends ManualPlatformAdapter {
    readDraw(...args) {
      if (!this.failed) {
        this.failed = true;
        throw new Error("reader fault");
      }
      return super.readDraw(...args);
    }
  }
  const adapter = new FaultyOnce({ profileId: "page-3" });
  const controller = createObservationController({ parser: (snapshot) => adapter.ingestPageSnapshot(snapshot) });
  assert.throws(() => controller.accept(signedIn), { message: "reader fault" });
  assert.equal(adapter.getLastError().operation, "ingest");
  const again = controller.accept(signedIn);
  assert.equal(again.result.ok, true);
  assert.equal(adapter.latestDraw.issue, "20261216");
});

test("login is manual and the login address can change for this adapter only", async () => {
  const adapter = pageThree();
  assert.deepEqual(await adapter.login(), {
    ok: false,
    manual: true,
    loggedIn: false,
    source: "manual-browser",
    reason: "登录由用户在独立页面窗口中手工完成",
  });
  const begun = adapter.beginManualLogin();
  assert.equal(begun.credentialsStored, false);
  assert.equal(begun.loginUrl, "https://www.zarn-three.example/");
  assert.equal(adapter.getLogs()[0].detail, "等待用户在独立窗口完成登录");

  const cases = [
    ["panel.zarn-three.example:8443/entry", "https://panel.zarn-three.example:8443/entry", "panel.zarn-three.example:8443"],
    ["https://user:secret@other.example/", "https://panel.zarn-three.example:8443/entry", "panel.zarn-three.example:8443"],
  ];
  for (const [input, loginUrl, host] of cases) {
    assert.equal(adapter.setRuntimeLoginUrl(input), loginUrl);
    assert.equal(adapter.targetHost, host);
  }
  assert.equal(getPlatformProfile("page-3").loginUrl, "https://www.zarn-three.example/");
  assert.ok(adapter.getAllowedHosts().has("panel.zarn-three.example:8443"));

  const disabled = new ManualPlatformAdapter({ profile: { ...getPlatformProfile("page-5"), enabled: false } });
  assert.equal(disabled.getLoginDescriptor().loginUrl, null);
  assert.throws(() => disabled.beginManualLogin(), { message: "www.zarn-five.example 尚未配置可用的登录入口" });
  await assert.rejects(disabled.getResult(), { message: "www.zarn-five.example Adapter 尚未接入结果读取" });
  assert.equal(disabled.getLastError().operation, "getResult");
  assert.equal(disabled.getRecognitionContract().liveExecution, false);
  const wired = new ManualPlatformAdapter({ profileId: "page-5", commandExecutor: async () => assert.fail("nothing may reach the page") });
  assert.equal(wired.getRecognitionContract().liveExecution, true);
  await assert.rejects(wired.submitAction({ targetIssue: "1", commands: ["x"] }, { authorization: "x" }), {
    message: "真实页面提交需要输入授权口令解锁",
  });
});

test("a page read again and again in the same state is logged once; a new draw, a failure and the recovery are logged", () => {
  const adapter = pageThree();
  const at = (seconds, extra = {}) => ({
    ...signedIn,
    ...extra,
    roundStatus: { ...signedIn.roundStatus, seconds, countdown: `00:${String(seconds).padStart(2, "0")}` },
    capturedAt: new Date(Date.parse(signedIn.capturedAt) + (90 - seconds) * 1000).toISOString(),
  });
  for (const seconds of [83, 81, 79]) assert.equal(adapter.ingestPageSnapshot(at(seconds)).deduped, false);
  const details = () => adapter.getLogs().map((entry) => entry.detail).reverse();
  assert.deepEqual(details(), ["真实页面已加载", "已读取真实页面 20261216 期结果"]);

  // The round after: every issue on the page moves on by one.
  const nextRound = JSON.parse(JSON.stringify(at(77)).replaceAll("20261217", "20261218").replaceAll("20261216", "20261217"));
  adapter.ingestPageSnapshot(nextRound);
  adapter.ingestPageSnapshot({ ...at(75), phase: "poll-error", error: "周期性 DOM 快照执行失败" });
  adapter.ingestPageSnapshot({ ...at(73), phase: "poll-error", error: "周期性 DOM 快照执行失败" });
  adapter.ingestPageSnapshot({ ...nextRound, capturedAt: at(71).capturedAt });
  assert.deepEqual(details(), [
    "真实页面已加载",
    "已读取真实页面 20261216 期结果",
    "已读取真实页面 20261217 期结果",
    "周期性 DOM 快照执行失败",
    "真实页面已加载",
    "已读取真实页面 20261217 期结果",
  ]);
});
