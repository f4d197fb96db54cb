import test from "node:test";
import assert from "node:assert/strict";
import {
  MAX_ENGINE_ALERTS,
  addOfflineDraw,
  clearOfflineRecords,
  createOfflineState,
  recalculateSession,
  setOfflineEngineRunning,
  withoutRehearsalDraws,
} from "../../../src/offline/engine.js";

const FORMAT_ERROR = "开奖格式应为期号和百、十、个三个 0-9 数字";

function deepFreeze(value) {
  if (value && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

// Bets the hundreds digit 1: a draw [1, x, x] hits, anything else misses.
const ONE_AT_HUNDREDS = {
  id: "s",
  name: "百位一",
  type: "custom-set",
  play: "one",
  position: 0,
  codes: ["1"],
  baseStake: 1,
  ladder: [1, 2],
  onLadderEnd: "reset",
};

function draw(issue, digits = [0, 0, 0]) {
  return { issue, digits };
}

// A running engine that has seen `issue` and holds a rehearsal plan for the next one.
function runningAfter(issue, { settings = {}, strategies = [ONE_AT_HUNDREDS] } = {}) {
  const state = addOfflineDraw(createOfflineState({ settings, strategies }), draw(issue));
  return setOfflineEngineRunning(state, true);
}

function withPending(state, fields, id = "s") {
  const runtime = state.runtimes[id];
  return { ...state, runtimes: { ...state.runtimes, [id]: { ...runtime, pending: { ...runtime.pending, ...fields } } } };
}

function withSettings(state, settings) {
  return { ...state, settings: { ...state.settings, ...settings } };
}

test("draws are validated before anything is settled", () => {
  const cases = [
    // [draw, stored issue and digits, or the error]
    [draw("000123", [1, 2, 3]), ["000123", [1, 2, 3]]],
    [{ issue: " 0123 ", digits: ["1", " 2 ", 3], time: "12:00" }, ["0123", [1, 2, 3]]],
    [{ issue: 12345678, digits: [0, 9, 9] }, ["12345678", [0, 9, 9]]],
    [draw("123456789", [1, 2, 3]), FORMAT_ERROR],
    [draw("", [1, 2, 3]), FORMAT_ERROR],
    [draw("12a", [1, 2, 3]), FORMAT_ERROR],
    [draw("-12", [1, 2, 3]), FORMAT_ERROR],
    [draw("0124", [1, 2, 10]), FORMAT_ERROR],
    [draw("0124", [1, 2, -1]), FORMAT_ERROR],
    [draw("0124", [1, 2, 1.5]), FORMAT_ERROR],
    [draw("0124", [1, 2]), FORMAT_ERROR],
    [draw("0124", [1, 2, 3, 4]), FORMAT_ERROR],
    [draw("0124", [1, 2, null]), FORMAT_ERROR],
    [draw("0124", [1, 2, ""]), FORMAT_ERROR],
    [draw("0124", [1, 2, true]), FORMAT_ERROR],
    [draw("0124", "123"), FORMAT_ERROR],
    [null, FORMAT_ERROR],
  ];
  const start = deepFreeze(createOfflineState());
  for (const [given, expected] of cases) {
    if (typeof expected === "string") {
      assert.throws(() => addOfflineDraw(start, given), { message: expected }, JSON.stringify(given));
      continue;
    }
    const next = addOfflineDraw(start, given);
    const [issue, digits] = expected;
    assert.deepEqual(next.drawHistory[0], { issue, digits, sum: digits[0] + digits[1] + digits[2], time: textOf(given.time) });
    assert.deepEqual(next.page.latestDraw, next.drawHistory[0]);
    assert.equal(next.logs[0].detail, `${issue}期 · ${digits.join(" ")} · 和值 ${digits[0] + digits[1] + digits[2]}`);
  }
});

function textOf(value) {
  return value === undefined ? "" : String(value);
}

test("the same issue twice is refused and settles nothing; another width is another issue", () => {
  const state = deepFreeze(runningAfter("0104"));
  const once = deepFreeze(addOfflineDraw(state, draw("0105", [1, 0, 0])));
  assert.throws(() => addOfflineDraw(once, draw(" 0105 ", [1, 0, 0])), { message: "0105期已经录入，未重复结算" });
  assert.equal(once.session.wins, 1);
  const wider = addOfflineDraw(once, draw("00105", [1, 0, 0]));
  assert.equal(wider.drawHistory.length, 3);
  assert.deepEqual(wider.page.roundStatus, { issue: "00106", countdown: "手动", phase: "offline", label: "待录入" });
});

test("each kind of pending plan is settled, skipped or kept for review at its draw", () => {
  const hitAt0105 = draw("0105", [1, 0, 0]);
  const live = { executionMode: "live", executionSource: "remote-page" };
  const cases = [
    // [label, plan fields, requireReceipt, expected]
    ["rehearsal", {}, false, "settled"],
    ["live untouched", { ...live, dispatchStatus: "planned" }, false, "skipped"],
    ["live cancelled before sending", { ...live, dispatchStatus: "cancelled" }, false, "skipped"],
    ["live sending", { ...live, dispatchStatus: "sending" }, false, "review"],
    ["live partial", { ...live, dispatchStatus: "partial" }, false, "review"],
    ["live sent, no receipt needed", { ...live, dispatchStatus: "sent", receiptRequired: false }, false, "live settled"],
    ["live sent, receipt needed", { ...live, dispatchStatus: "sent", receiptRequired: true }, true, "review"],
    ["live confirmed", { ...live, dispatchStatus: "confirmed", receiptRequired: true }, true, "live settled"],
    ["live uncertain", { ...live, dispatchStatus: "confirmed", uncertain: true }, true, "review"],
    ["live failed, receipt timed out", { ...live, dispatchStatus: "failed", dispatchDetail: "订单响应超时" }, true, "review"],
    ["live failed, no receipt", { ...live, dispatchStatus: "failed", dispatchDetail: "未取得有效回执" }, true, "review"],
    ["live failed before sending", { ...live, dispatchStatus: "failed", dispatchDetail: "页面未找到选号" }, true, "skipped"],
    ["live rejected with a sent time", { ...live, dispatchStatus: "rejected", sentAt: "2026-01-01T00:00:00.000Z" }, true, "review"],
    ["live cancelled with money taken", { ...live, dispatchStatus: "cancelled", confirmedCost: 5 }, true, "review"],
    ["live planned with a batch receipt", {
      ...live, dispatchStatus: "planned", codes: ["1", "2"], batchProgress: { batches: 2, receipts: [{ groups: 1, deducted: 1 }] },
    }, true, "batch review"],
  ];
  for (const [label, fields, requireReceipt, expected] of cases) {
    const before = deepFreeze(withPending(runningAfter("0104", { settings: { requireReceipt } }), fields));
    const after = addOfflineDraw(before, hitAt0105);
    const runtime = after.runtimes.s;
    const settled = expected.endsWith("settled");
    assert.equal(after.session.wins, settled ? 1 : 0, label);
    assert.equal(after.liveSession.wins, expected === "live settled" ? 1 : 0, label);
    assert.equal(runtime.rounds, settled ? 1 : 0, label);
    if (expected.endsWith("review")) {
      assert.equal(runtime.pending.targetIssue, "0105", label);
      assert.equal(runtime.pending.requiresReview, true, label);
      assert.equal(runtime.pending.archiveStatus, "needs-review", label);
      assert.equal(runtime.pending.dispatchStatus, fields.dispatchStatus, label);
      assert.equal(runtime.stopped, true, label);
      assert.equal(runtime.stopCode, "receipt-review", label);
      assert.equal(runtime.stopReason, expected === "batch review"
        ? "0105期分批计划已完成 1/2 批，已受理 1/2 注；剩余批次未确认，请核对订单和余额"
        : "0105期真实订单可能已受理但回执未确认，请核对订单和余额", label);
      assert.ok(after.logs.some((log) => log.type === "receipt-review" && log.level === "warning"), label);
      continue;
    }
    if (expected === "skipped") {
      assert.equal(runtime.activityHistory.find((entry) => entry.type === "skipped")?.status, "skipped", label);
      assert.equal(runtime.stopped, false, label);
    }
    // Settled and skipped plans make way for the plan of the next issue.
    assert.equal(runtime.pending.targetIssue, "0106", label);
  }
});

test("a plan's target is compared with the draw as an issue, not as text", () => {
  const live = { executionMode: "live", dispatchStatus: "confirmed", receiptRequired: true };
  const cases = [
    // [label, plan target, plan fields, draw issue, expected]
    ["draw after the target clears a rehearsal plan", "0105", {}, "0107", "cleared"],
    ["draw before the target keeps waiting", "0105", {}, "0104", "waiting"],
    ["a longer issue is later: 1000 waits for its draw", "1000", {}, "999", "waiting"],
    ["999 was passed by 1000", "999", {}, "1000", "cleared"],
    ["another width of the same number waits", "0100", {}, "100", "waiting"],
    ["a confirmed live plan whose draw was missed is kept for review", "0105", live, "0107", "review"],
    ["a confirmed live plan waits for a later draw", "1000", live, "999", "waiting"],
  ];
  for (const [label, targetIssue, fields, issue, expected] of cases) {
    const before = deepFreeze(withPending(runningAfter("0098"), { ...fields, targetIssue }));
    const after = addOfflineDraw(before, draw(issue, [1, 0, 0]));
    const runtime = after.runtimes.s;
    assert.equal(after.session.wins + after.session.losses, 0, label);
    if (expected === "cleared") {
      assert.equal(runtime.activityHistory.find((entry) => entry.type === "skipped")?.detail,
        `录入期号跳过了待结算的 ${targetIssue} 期，计划已清除且不计胜负`, label);
      assert.equal(runtime.pending.targetIssue, after.page.roundStatus.issue, label);
    } else {
      assert.equal(runtime.pending.targetIssue, targetIssue, label);
      assert.equal(runtime.pending.requiresReview === true, expected === "review", label);
      assert.equal(runtime.stopCode, expected === "review" ? "receipt-review" : "", label);
    }
    if (expected === "review") {
      // Held, the plan keeps waiting for review through later draws, with the reason it was held for.
      const later = addOfflineDraw(after, draw("0108", [1, 0, 0]));
      assert.deepEqual(later.runtimes.s.pending, runtime.pending, label);
      assert.equal(later.runtimes.s.stopReason, runtime.stopReason, label);
      assert.match(runtime.stopReason, /0105期真实订单已提交.*开奖缺失/, label);
    }
  }
});

test("issues wrap at their width and the plan of the wrapped issue settles", () => {
  const state = runningAfter("999");
  assert.equal(state.runtimes.s.pending.targetIssue, "000");
  const after = addOfflineDraw(state, draw("000", [1, 2, 3]));
  assert.equal(after.session.wins, 1);
  assert.equal(after.runtimes.s.pending.targetIssue, "001");
  const long = addOfflineDraw(runningAfter("99999999"), draw("00000000", [1, 2, 3]));
  assert.equal(long.session.wins, 1);
});

test("stop-loss and take-profit stop the engine exactly at their lines; 0 switches them off", () => {
  const cases = [
    // [label, settings, session net, live session net, stop reason or "" for still running]
    ["stop-loss reached", { stopLoss: 1000 }, -1000, 0, "已达到止损线 -1000"],
    ["just above stop-loss", { stopLoss: 1000 }, -999.99, 0, ""],
    ["take-profit reached", { takeProfit: 1000 }, 1000, 0, "已达到止盈线 1000"],
    ["just below take-profit", { takeProfit: 1000 }, 999.99, 0, ""],
    ["stop-loss off", { stopLoss: 0 }, -5000, 0, ""],
    ["take-profit off", { takeProfit: 0 }, 5000, 0, ""],
    ["negative lines count as off", { stopLoss: -10, takeProfit: -10 }, -5000, 0, ""],
    ["blank reads as 0", { stopLoss: "" }, -5000, 0, ""],
    ["a line that is not a number takes the default 1000", { stopLoss: "abc" }, -1000, 0, "已达到止损线 -1000"],
    ["live settings ignore rehearsal losses", { stopLoss: 1000, dryRun: false }, -1000, 0, ""],
    ["live settings watch live losses", { stopLoss: 1000, dryRun: false }, 0, -1000, "已达到止损线 -1000"],
    ["rehearsal settings watch every settlement", { stopLoss: 1000 }, -1000, -1000, "已达到止损线 -1000"],
    ["rehearsal settings ignore the live total", { stopLoss: 1000 }, 0, -1000, ""],
  ];
  for (const [label, settings, net, liveNet, reason] of cases) {
    const stopped = createOfflineState({ settings: { takeProfit: 0, stopLoss: 0, ...settings, liveExecutionAuthorized: true }, strategies: [ONE_AT_HUNDREDS] });
    const seen = addOfflineDraw(stopped, draw("0104"));
    const before = deepFreeze({ ...seen, session: { ...seen.session, net }, liveSession: { ...seen.liveSession, net: liveNet } });
    const after = setOfflineEngineRunning(before, true);
    assert.equal(after.settings.engineRunning, reason === "", label);
    assert.equal(after.engineStopReason, reason, label);
    // Plans made at the start stay pending either way.
    assert.equal(after.runtimes.s.pending.targetIssue, "0105", label);
    if (reason) {
      assert.equal(after.settings.armed, false, label);
      assert.equal(after.settings.liveExecutionAuthorized, true, label);
      assert.equal(after.alerts[0].type, "risk-stop", label);
      assert.equal(after.alerts[0].executionMode, settings.dryRun === false ? "live" : "dry-run", label);
      assert.equal(after.logs.find((log) => log.type === "risk-stop")?.detail, reason, label);
    }
  }
});

test("a settlement that reaches the stop-loss stops the engine before the next plans", () => {
  const state = runningAfter("0104", { settings: { stopLoss: 1, takeProfit: 0 } });
  const after = addOfflineDraw(state, draw("0105", [9, 9, 9]));
  assert.equal(after.session.net, -1);
  assert.equal(after.settings.engineRunning, false);
  assert.equal(after.engineStopReason, "已达到止损线 -1");
  assert.equal(after.runtimes.s.pending, null);
  // Stopped engines neither judge risk again nor plan.
  const later = addOfflineDraw(after, draw("0106", [9, 9, 9]));
  assert.equal(later.alerts.filter((alert) => alert.type === "risk-stop").length, 1);
});

test("consecutive losses raise one alert per draw from the threshold on and stop at the limit", () => {
  const cases = [
    // [lossAlertThreshold, maxConsecutiveLosses, alerts after 4 misses, stopped after misses (0 = never)]
    [3, 0, 2, 0],
    [0, 0, 0, 0],
    [1, 2, 2, 2],
    ["2.9", "", 3, 0],
  ];
  for (const [lossAlertThreshold, maxConsecutiveLosses, alertCount, stoppedAfter] of cases) {
    const label = `${lossAlertThreshold}/${maxConsecutiveLosses}`;
    let state = runningAfter("0100", { settings: { lossAlertThreshold, maxConsecutiveLosses, stopLoss: 0, takeProfit: 0 } });
    let stoppedAt = 0;
    for (let issue = 101; issue <= 104; issue += 1) {
      state = addOfflineDraw(state, draw(`0${issue}`, [9, 9, 9]));
      if (!stoppedAt && state.runtimes.s.stopped) stoppedAt = issue - 100;
    }
    const alerts = state.alerts.filter((alert) => alert.type === "consecutive-loss-alert");
    assert.equal(alerts.length, alertCount, label);
    assert.equal(stoppedAt, stoppedAfter, label);
    if (alertCount > 0) {
      assert.equal(alerts[0].detail, `百位一 已连续未中 ${stoppedAfter || 4} 次`, label);
      assert.equal(alerts[0].speechRepeatCount, 1, label);
      assert.equal(alerts[0].executionMode, "dry-run", label);
    }
    if (stoppedAfter) {
      assert.equal(state.runtimes.s.stopCode, "consecutive-loss-limit", label);
      assert.equal(state.runtimes.s.stopReason, `已连续未中 ${maxConsecutiveLosses} 次`, label);
      assert.equal(state.runtimes.s.pending, null, label);
    }
  }
});

test("a ladder that runs out raises a ladder alert with its speech", () => {
  let state = runningAfter("0100", { settings: { lossAlertThreshold: 0 } });
  state = addOfflineDraw(state, draw("0101", [9, 9, 9]));
  state = addOfflineDraw(state, draw("0102", [9, 9, 9]));
  const alert = state.alerts.find((entry) => entry.type === "ladder-failure");
  assert.deepEqual(
    [alert.level, alert.issue, alert.sound, alert.pattern, alert.speechText, alert.detail],
    ["error", "0102", "ladder", "ladder", "百位一爆掉了", "百位一 倍率阶梯已跑满一轮，本轮爆掉"],
  );
  assert.equal(state.logs.find((log) => log.type === "strategy-ladder-failure")?.title, "百位一 爆掉了");
});

test("a start is refused while a live plan may already be on the platform", () => {
  const live = { executionMode: "live", executionSource: "remote-page" };
  const cases = [
    // [label, plan fields, refused]
    ["sending", { ...live, dispatchStatus: "sending" }, true],
    ["confirmed", { ...live, dispatchStatus: "confirmed" }, true],
    ["flagged for review", { ...live, dispatchStatus: "planned", requiresReview: true }, true],
    ["failed with a lost receipt", { ...live, dispatchStatus: "failed", dispatchDetail: "服务器回执未确认" }, true],
    ["untouched", { ...live, dispatchStatus: "planned" }, false],
    ["rehearsal", {}, false],
  ];
  for (const [label, fields, refused] of cases) {
    const running = withPending(runningAfter("0104"), fields);
    const before = deepFreeze(setOfflineEngineRunning(running, false));
    const snapshot = JSON.parse(JSON.stringify(before));
    if (refused) {
      assert.throws(() => setOfflineEngineRunning(before, true), {
        message: "百位一 的 0105 期真实计划可能已提交，结算或核对前不能开始新一轮",
      }, label);
      assert.deepEqual(JSON.parse(JSON.stringify(before)), snapshot, label);
      continue;
    }
    const after = setOfflineEngineRunning(before, true);
    assert.equal(after.settings.engineRunning, true, label);
    // The old plan is dropped and the start plans afresh from the latest draw.
    assert.equal(after.runtimes.s.pending.dispatchStatus, "simulated", label);
    assert.equal(after.logs[0].title, "离线演练已启动", label);
  }
});

test("a user stop forces the safe flags", () => {
  const live = { dryRun: false, offlineOnly: false, armed: true, liveExecutionAuthorized: true, autoAdvanceUnlocked: true };
  const running = deepFreeze(setOfflineEngineRunning(createOfflineState({ settings: live }), true));
  assert.equal(running.logs[0].title, "远程页面引擎已启动");
  const stopped = setOfflineEngineRunning(running, false);
  const { engineRunning, dryRun, armed, liveExecutionAuthorized, autoAdvanceUnlocked } = stopped.settings;
  assert.deepEqual(
    { engineRunning, dryRun, armed, liveExecutionAuthorized, autoAdvanceUnlocked },
    { engineRunning: false, dryRun: true, armed: false, liveExecutionAuthorized: false, autoAdvanceUnlocked: false },
  );
  assert.equal(stopped.engineStopReason, "用户停止离线演练");
  assert.deepEqual([stopped.logs[0].title, stopped.logs[0].detail], ["工作区引擎已停止", "用户停止离线演练"]);
});

test("plans are live only when the workspace is authorised and the strategy inherits", () => {
  const strategies = [ONE_AT_HUNDREDS, { ...ONE_AT_HUNDREDS, id: "r", executionMode: "rehearsal" }];
  const live = { dryRun: false, offlineOnly: false, liveExecutionAuthorized: true, requireReceipt: true };
  const state = runningAfter("0104", { settings: live, strategies });
  assert.deepEqual(
    ["s", "r"].map((id) => {
      const plan = state.runtimes[id].pending;
      return [plan.executionMode, plan.executionSource, plan.dispatchStatus, plan.route, plan.receiptRequired];
    }),
    [["live", "remote-page", "planned", undefined, true], ["dry-run", "offline-rehearsal", "simulated", "离线模拟", true]],
  );
  assert.equal(state.logs.find((log) => log.strategyId === "s" && log.type === "plan")?.title, "真实页面计划已生成");
});

test("a strategy that cannot plan records its error and leaves the others planning", () => {
  const broken = { id: "b", name: "坏策略", type: "custom-set", play: "one", codes: [] };
  const state = runningAfter("0104", { strategies: [broken, ONE_AT_HUNDREDS] });
  assert.deepEqual(state.planErrors.b, { issue: "0104", message: "坏策略没有有效号码" });
  assert.equal(state.logs.find((log) => log.type === "strategy-error")?.detail, "坏策略：坏策略没有有效号码");
  assert.equal(state.runtimes.s.pending.targetIssue, "0105");
});

test("a monitor waits until it triggers, then runs a campaign", () => {
  const monitor = {
    id: "m", name: "监控七", type: "custom-set", monitorEnabled: true, play: "one", position: 2, codes: ["7"],
    triggerThreshold: 2, monitorCampaignRounds: 0, baseStake: 1, ladder: [1, 2, 4], onLadderEnd: "reset",
  };
  let state = runningAfter("0100", { strategies: [monitor] });
  assert.equal(state.runtimes.m.pending, null);
  assert.equal(state.runtimes.m.lastActivity.detail, "监控中：样本 0 期，最大遗漏 0 期");
  state = addOfflineDraw(state, draw("0101", [0, 0, 1]));
  assert.equal(state.runtimes.m.pending, null);
  state = addOfflineDraw(state, draw("0102", [0, 0, 2]));
  const campaign = state.runtimes.m.monitorCampaign;
  assert.deepEqual(
    [campaign.triggerCodes, campaign.betCodes, campaign.triggeredAtIssue, campaign.settledRounds],
    [["7"], ["7"], "0102", 0],
  );
  assert.equal(state.runtimes.m.pending.targetIssue, "0103");
});

test("an A/B set that switched on a miss waits for the omission of its new group", () => {
  const alternate = {
    id: "a", name: "交替", type: "alternate-set", play: "one", position: 0, alternateCodesA: ["1"], alternateCodesB: ["2"],
    alternateSwitchLossesA: 1, alternateSwitchLossesB: 1, alternateOmissionWait: 2, baseStake: 1, ladder: [1, 2, 4],
    onLadderEnd: "reset",
  };
  const start = addOfflineDraw(createOfflineState({ strategies: [alternate] }), draw("0100", [2, 0, 0]));
  let state = setOfflineEngineRunning(start, true);
  assert.deepEqual(state.runtimes.a.pending.codes, ["1"]);
  state = addOfflineDraw(state, draw("0101", [5, 0, 0]));
  assert.deepEqual([state.runtimes.a.pending, state.runtimes.a.alternateSide], [null, "b"]);
  assert.deepEqual(
    [state.runtimes.a.lastActivity.status, state.runtimes.a.lastActivity.detail],
    ["monitoring", "切换到B组后等待遗漏 1/2 期再下注"],
  );
  state = addOfflineDraw(state, draw("0102", [5, 0, 0]));
  assert.deepEqual([state.runtimes.a.pending.codes, state.runtimes.a.pending.targetIssue], [["2"], "0103"]);
  assert.equal(state.runtimes.a.alternateAwaitingOmission, false);
});

test("clearing the records keeps plans that await review and drops the rest", () => {
  const strategies = [ONE_AT_HUNDREDS, { ...ONE_AT_HUNDREDS, id: "t", name: "另一" }];
  let state = runningAfter("0104", { strategies });
  state = withPending(state, { executionMode: "live", dispatchStatus: "sending" });
  state = addOfflineDraw(state, draw("0105", [1, 0, 0]));
  assert.equal(state.runtimes.s.stopCode, "receipt-review");
  const cleared = clearOfflineRecords(deepFreeze(state));
  assert.equal(cleared.runtimes.s.pending.targetIssue, "0105");
  assert.equal(cleared.runtimes.s.pending.requiresReview, true);
  assert.deepEqual([cleared.runtimes.s.stopped, cleared.runtimes.s.stopCode], [true, "receipt-review"], "its strategy stays stopped");
  assert.equal(cleared.runtimes.t.pending, null);
  assert.equal(cleared.runtimes.t.rounds, 0);
  assert.deepEqual([cleared.drawHistory, cleared.logs, cleared.alerts], [[], [], []]);
  assert.deepEqual([cleared.page.latestDraw, cleared.page.roundStatus, cleared.session.net], [null, null, 0]);
  assert.equal(cleared.settings.engineRunning, true);
});

test("the session is recalculated from the rehearsal statistics", () => {
  // Hits and misses in unequal numbers, so that wins and losses swapped, or
  // a net counted the wrong way round, cannot pass.
  const FIVE = { ...ONE_AT_HUNDREDS, id: "t", name: "百位五", codes: ["5"] };
  let state = runningAfter("0100", { strategies: [ONE_AT_HUNDREDS, FIVE] });
  for (const [issue, digits] of [["0101", [1, 0, 0]], ["0102", [0, 0, 0]], ["0103", [0, 0, 0]]]) {
    state = addOfflineDraw(state, draw(issue, digits));
  }
  const totals = recalculateSession(deepFreeze(state));
  assert.deepEqual(totals, { ...state.session, startedAt: null });
  assert.deepEqual([totals.wins, totals.losses], [1, 5]);
  // 百位一: +8.8, -1, -2 on its ladder; 百位五: -1, -2, then -1 after the reset.
  assert.ok(Math.abs(totals.net - 1.8) < 1e-9, String(totals.net));
  assert.equal(totals.totalStaked, 8);
});

test("alerts and logs are kept newest first within their limits", () => {
  const base = runningAfter("0100", { settings: { lossAlertThreshold: 1, maxConsecutiveLosses: 0 } });
  const old = Array.from({ length: MAX_ENGINE_ALERTS }, (_, index) => ({ type: "old", issue: String(index) }));
  const logs = Array.from({ length: 500 }, (_, index) => ({ type: "old", detail: String(index) }));
  const after = addOfflineDraw({ ...base, alerts: old, logs }, draw("0101", [9, 9, 9]));
  assert.equal(after.alerts.length, MAX_ENGINE_ALERTS);
  assert.equal(after.alerts[0].type, "consecutive-loss-alert");
  assert.equal(after.logs.length, 500);
  const added = after.logs.findIndex((log) => log.type === "old");
  assert.deepEqual([after.logs[added].detail, after.logs.at(-1).detail], ["0", String(500 - added - 1)]);
});

test("no operation changes the state it is given", () => {
  const strategies = [
    ONE_AT_HUNDREDS,
    { id: "f", name: "跟随", type: "follow-size", play: "one", position: 1, baseStake: 1, ladder: [1, 2] },
    { id: "x", name: "排除", type: "exclude-random", play: "one", position: 2, baseStake: 1 },
    { id: "a", name: "交替", type: "alternate-set", play: "one", alternateCodesA: ["1"], alternateCodesB: ["2"], alternateOmissionWait: 1 },
    { id: "m", name: "监控", type: "custom-set", monitorEnabled: true, play: "one", codes: ["3"], triggerThreshold: 1, baseStake: 1 },
    { id: "u", name: "联合", type: "union-monitor", play: "one", codes: ["3"], monitorUnionScope: true, betPositions: [0, 1, 2], triggerThreshold: 1 },
  ];
  let state = deepFreeze(runningAfter("0100", { settings: { lossAlertThreshold: 1, maxConsecutiveLosses: 3 }, strategies }));
  for (let issue = 101; issue <= 108; issue += 1) {
    state = deepFreeze(addOfflineDraw(state, draw(`0${issue}`, [issue % 10, (issue * 3) % 10, (issue * 7) % 10])));
  }
  state = deepFreeze(withPending(state, { executionMode: "live", dispatchStatus: "sending" }));
  state = deepFreeze(addOfflineDraw(state, draw("0109", [1, 2, 3])));
  state = deepFreeze(setOfflineEngineRunning(state, false));
  state = deepFreeze(clearOfflineRecords(state));
  recalculateSession(state);
  assert.equal(state.runtimes.s.stopCode, "receipt-review");
});

test("a made-up rehearsal draw never settles a plan that may be on the platform and never leads to a live plan; real mode drops it", () => {
  const authorised = { liveExecutionAuthorized: true, dryRun: false, offlineOnly: false, armed: true };
  const live = { executionMode: "live", dispatchStatus: "confirmed", receiptRequired: true, targetIssue: "3497966" };
  const cases = [
    // [label, plan fields or null, kept pending]
    ["a confirmed live order for the platform's open round", live, true],
    ["a live plan being sent", { ...live, dispatchStatus: "sending" }, true],
    ["a rehearsal plan", { targetIssue: "3497966", executionMode: "dry-run", dispatchStatus: "simulated" }, false],
  ];
  for (const [label, fields, kept] of cases) {
    const before = deepFreeze(withPending(runningAfter("3497965", { settings: authorised }), fields));
    const after = addOfflineDraw(before, { ...draw("3497966", [1, 0, 0]), rehearsal: true });
    assert.equal(after.drawHistory[0].rehearsal, true, label);
    if (kept) {
      assert.deepEqual(after.runtimes.s.pending, before.runtimes.s.pending, label);
      assert.equal(after.session.wins + after.session.losses, 0, label);
    } else {
      assert.equal(after.session.wins, 1, label);
      // The next plan made from a made-up draw is a rehearsal plan, whatever the authority.
      assert.deepEqual([after.runtimes.s.pending.targetIssue, after.runtimes.s.pending.executionMode], ["3497967", "dry-run"], label);
    }
  }

  const mixed = addOfflineDraw(addOfflineDraw(runningAfter("3497965"), { ...draw("0001"), rehearsal: true }), { ...draw("0002"), rehearsal: true });
  const real = withoutRehearsalDraws(mixed);
  assert.deepEqual(real.drawHistory.map((entry) => entry.issue), ["3497965"]);
  assert.deepEqual([real.page.latestDraw.issue, real.page.roundStatus.issue], ["3497965", "3497966"]);
  assert.equal(withoutRehearsalDraws(real), real, "a history of real draws is kept as it is");
});
