// The round engine: the strategy state of one workspace moved forward one
// draw at a time. A draw settles each strategy's pending plan (or skips it,
// or keeps it for review when the order may be on the platform), is recorded,
// the risk rules run, and every enabled strategy gets its plan for the next
// issue. It also starts and stops the engine, clears the records and
// recomputes the session totals. It knows nothing of pages or storage.
//
// Every operation leaves its input untouched and returns a new state. The
// copy is made along the paths that change: the state, its settings,
// sessions, page, maps and lists are new objects, and so is every runtime the
// operation touches; records it only reads (strategies, draws, log and history
// entries) are shared with the input. Those are never changed in place by
// anyone, and a full copy of a workspace with long histories would cost far
// more than the tick itself.
import { APP_BUILD_VERSION, CURRENT_STATE_VERSION } from "../shared/version.js";
import { DEFAULT_SETTINGS, DEFAULT_STRATEGIES, MAX_DRAW_HISTORY, MAX_LOG_ENTRIES, hasOwnKey } from "../shared/constants.js";
import { compareIssues, incrementIssue, sameIssue } from "../shared/issue.js";
import { nowIso } from "../shared/clock.js";
import { toFiniteNumber } from "../shared/math.js";
import {
  SHORTFALL_SETTLEMENT_NOTE,
  classifyPendingSettlement,
  isLivePlan,
  isPlanAwaitingReview,
  orderMayBeOnPlatform,
  summarizeBatchProgress,
} from "../shared/dispatch.js";
import {
  buildLadderFailureSpeech,
  getAlertSpeechRepeatCount,
  normalizeAlertExecutionMode,
} from "../shared/alert-policy.js";
import {
  advanceRuntime,
  analyzeAlternateSideOmission,
  analyzeStrategyMonitor,
  buildBetPlan,
  createRuntime,
  getAlternateOmissionWait,
  getAlternateSide,
  getMonitorCampaignRounds,
  getMonitorHistorySinceReset,
  isMonitorStrategy,
  normalizeRuntimeStatistics,
  recordRuntimeActivity,
  settleBet,
} from "../shared/strategy.js";
import { normalizeWorkspaceSettings, prepareLiveStrategyRuntimes } from "../shared/state.js";
import { isObject, textOf, listOf } from "../shared/values.js";

export const MAX_ENGINE_ALERTS = 100;

const DRAW_FORMAT_ERROR = "开奖格式应为期号和百、十、个三个 0-9 数字";
const DRAW_ISSUE_PATTERN = /^[0-9]{1,8}$/;
const USER_STOP_REASON = "用户停止离线演练";
// The authorisation word is a key: the page record names it without
// spelling it out.
const OFFLINE_DISPATCH_HOLD_REASON = "默认仅演练；连接页面并输入授权口令后才允许远程积分提交";

function ownValue(record, key) {
  return hasOwnKey(record, key) ? record[key] : undefined;
}

// Strategy ids come from the user; "__proto__" must stay a plain key.
function setOwn(record, key, value) {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

function deleteOwn(record, key) {
  if (hasOwnKey(record, key)) delete record[key];
}

function copyRecord(value) {
  return isObject(value) ? { ...value } : {};
}

export function createSessionTotals() {
  return { net: 0, totalStaked: 0, wins: 0, losses: 0, startedAt: null };
}

function createOfflinePage() {
  return {
    connected: true,
    pageKind: "offline",
    site: "offline",
    latestDraw: null,
    roundStatus: null,
    dataSource: "手动录入",
    dispatchHoldReason: OFFLINE_DISPATCH_HOLD_REASON,
  };
}

function normalizeEngineStrategy(strategy) {
  const copy = JSON.parse(JSON.stringify(strategy));
  copy.enabled = copy.enabled !== false;
  copy.executionMode = copy.executionMode === "rehearsal" ? "rehearsal" : "inherit";
  return copy;
}

export function createOfflineState({ settings = {}, strategies = DEFAULT_STRATEGIES } = {}) {
  const normalizedStrategies = listOf(strategies).filter(isObject).map(normalizeEngineStrategy);
  const runtimes = {};
  for (const strategy of normalizedStrategies) setOwn(runtimes, textOf(strategy.id), createRuntime());
  return {
    version: CURRENT_STATE_VERSION,
    runtimeVersion: APP_BUILD_VERSION,
    settings: normalizeWorkspaceSettings(settings, { engine: true }),
    engineStopReason: "",
    strategies: normalizedStrategies,
    runtimes,
    drawHistory: [],
    liveDrawHistory: [],
    accountHistory: [],
    session: createSessionTotals(),
    liveSession: createSessionTotals(),
    logs: [],
    alerts: [],
    planErrors: {},
    page: createOfflinePage(),
  };
}

// A new state object for an operation to change: every part the engine
// writes is its own copy, records it only reads are shared.
function beginChange(state) {
  const source = isObject(state) ? state : createOfflineState();
  return {
    ...source,
    settings: isObject(source.settings)
      ? { ...source.settings }
      : normalizeWorkspaceSettings({}, { engine: true }),
    strategies: listOf(source.strategies),
    runtimes: copyRecord(source.runtimes),
    drawHistory: listOf(source.drawHistory),
    liveDrawHistory: listOf(source.liveDrawHistory),
    accountHistory: listOf(source.accountHistory),
    session: { ...createSessionTotals(), ...copyRecord(source.session) },
    liveSession: { ...createSessionTotals(), ...copyRecord(source.liveSession) },
    logs: [...listOf(source.logs)],
    alerts: [...listOf(source.alerts)],
    planErrors: copyRecord(source.planErrors),
    page: isObject(source.page) ? { ...source.page } : createOfflinePage(),
  };
}

function strategyIdOf(strategy) {
  return textOf(strategy?.id);
}

// The strategy's runtime as a copy this operation may change (created when
// missing); `commitRuntime` puts it back. A runtime in `owned` was already
// copied or built by this operation and is taken as it is.
function takeRuntime(state, strategy, owned = null) {
  const current = ownValue(state.runtimes, strategyIdOf(strategy));
  if (owned !== null && owned.has(current)) return current;
  return isObject(current) ? { ...current } : createRuntime();
}

function commitRuntime(state, strategy, runtime) {
  setOwn(state.runtimes, strategyIdOf(strategy), runtime);
}

function isEngineRunning(state) {
  return state.settings.engineRunning === true;
}

function latestDrawOf(state) {
  const latest = state.page.latestDraw;
  if (isObject(latest) && textOf(latest.issue).trim()) return latest;
  return state.drawHistory.find((draw) => isObject(draw) && textOf(draw.issue).trim()) ?? null;
}

// ---- logs and alerts ----

// The state's log and alert lists are its own copies, changed in place.
function prependCapped(list, entry, limit) {
  list.unshift(entry);
  if (list.length > limit) list.length = limit;
}

function addLog(state, { level = "info", type, title, detail, strategyId, issue, net }) {
  const entry = { time: nowIso(), level, type, title, detail: textOf(detail) };
  if (strategyId !== undefined) entry.strategyId = strategyId;
  if (issue !== undefined) entry.issue = issue;
  if (net !== undefined) entry.net = net;
  prependCapped(state.logs, entry, MAX_LOG_ENTRIES);
  return entry;
}

function sameAlertKey(value, other) {
  return textOf(value) === textOf(other);
}

// Adds an alert unless one of the same type, strategy and issue is listed.
function addAlert(state, alert) {
  const { type, strategyId = null, issue = null } = alert;
  const listed = state.alerts.some(
    (existing) =>
      isObject(existing) &&
      sameAlertKey(existing.type, type) &&
      sameAlertKey(existing.strategyId, strategyId) &&
      sameAlertKey(existing.issue, issue),
  );
  if (listed) return null;
  const time = nowIso();
  const sound = alert.sound || "streak";
  const entry = {
    id: alert.id || [type, strategyId || "global", issue || "none", time].join("-"),
    time,
    level: alert.level || "warning",
    type,
    strategyId,
    issue,
    detail: textOf(alert.detail),
  };
  if (alert.title !== undefined) entry.title = alert.title;
  entry.executionMode =
    alert.executionMode !== undefined && alert.executionMode !== null
      ? normalizeAlertExecutionMode(alert.executionMode)
      : state.settings.dryRun === false
        ? "live"
        : "dry-run";
  entry.sound = sound;
  entry.pattern = alert.pattern || sound;
  entry.speechText = alert.speechText || alert.detail || alert.title || "请检查当前运行状态";
  entry.speechRepeatCount = getAlertSpeechRepeatCount(type);
  prependCapped(state.alerts, entry, MAX_ENGINE_ALERTS);
  return entry;
}

// ---- draws ----

function readDrawDigit(value) {
  if (typeof value === "number") return Number.isInteger(value) && value >= 0 && value <= 9 ? value : null;
  if (typeof value !== "string" || value.trim() === "") return null;
  const digit = Number(value.trim());
  return Number.isInteger(digit) && digit >= 0 && digit <= 9 ? digit : null;
}

// The draw as the engine keeps it; throws on anything else.
function normalizeDraw(draw) {
  const issue = isObject(draw) ? textOf(draw.issue).trim() : "";
  const given = isObject(draw) ? draw.digits : null;
  const digits = Array.isArray(given) && given.length === 3 ? given.map(readDrawDigit) : [];
  if (!DRAW_ISSUE_PATTERN.test(issue) || digits.length !== 3 || digits.includes(null)) {
    throw new Error(DRAW_FORMAT_ERROR);
  }
  const record = { issue, digits, sum: digits[0] + digits[1] + digits[2], time: textOf(draw.time) };
  if (draw.rehearsal === true) record.rehearsal = true;
  return record;
}

// A draw the local rehearsal made up. Its issue may be one the platform
// uses, so it never settles a plan that may be on the platform, never leads
// to a live plan, and real mode does not read it.
export function isRehearsalDraw(draw) {
  return isObject(draw) && draw.rehearsal === true;
}

// The engine state without the made-up draws: the history real mode reads
// holds only draws that happened, and the latest draw follows it.
export function withoutRehearsalDraws(state) {
  const source = isObject(state) ? state : createOfflineState();
  const history = listOf(source.drawHistory);
  if (!history.some(isRehearsalDraw) && !isRehearsalDraw(source.page?.latestDraw)) return source;
  const next = beginChange(source);
  next.drawHistory = history.filter((draw) => !isRehearsalDraw(draw));
  if (isRehearsalDraw(next.page.latestDraw)) {
    const latest = next.drawHistory.find((draw) => isObject(draw) && textOf(draw.issue).trim()) ?? null;
    next.page.latestDraw = latest;
    next.page.roundStatus = latest ? offlineRoundAfter(latest) : null;
  }
  return next;
}

function offlineRoundAfter(draw) {
  return { issue: incrementIssue(draw.issue), countdown: "手动", phase: "offline", label: "待录入" };
}

// ---- settlement at the draw ----

function statusOf(plan) {
  return textOf(plan?.dispatchStatus).trim();
}

function skipPlan(runtime, activity) {
  recordRuntimeActivity(runtime, { type: "skipped", status: "skipped", ...activity });
  runtime.pending = null;
}

// Keeps the plan pending, flagged for review, and stops its strategy until
// the order is reconciled. Nothing is counted.
function holdPlanForReview(state, strategy, runtime, plan, { stopReason, activityDetail }) {
  const target = textOf(plan.targetIssue);
  runtime.pending = { ...plan, requiresReview: true, archiveStatus: "needs-review" };
  runtime.stopped = true;
  runtime.stopCode = "receipt-review";
  runtime.stopReason = stopReason;
  recordRuntimeActivity(runtime, {
    type: "review",
    issue: target,
    executionMode: "live",
    status: "needs-review",
    detail: activityDetail,
  });
  addReviewLog(state, strategy, target, stopReason);
}

function addReviewLog(state, strategy, target, reason) {
  addLog(state, {
    level: "warning",
    type: "receipt-review",
    title: "真实订单待核对",
    detail: reason,
    strategyId: strategy.id,
    issue: target,
  });
}

function isolatePlan(state, strategy, runtime, plan, draw) {
  const target = textOf(plan.targetIssue);
  if (!orderMayBeOnPlatform(plan)) {
    const status = statusOf(plan) || "待核验";
    skipPlan(runtime, {
      issue: draw.issue,
      executionMode: "live",
      detail: `${target}期真实计划状态为 ${status}，未取得有效回执，跳过结算且不计投入/胜负`,
    });
    addLog(state, {
      level: "warning",
      type: "settlement-skipped",
      title: "真实计划未结算",
      detail: `${strategy.name} · ${target}期 · ${status}`,
      strategyId: strategy.id,
      issue: target,
    });
    return;
  }
  // A plan already held keeps the reason it was held for.
  if (runtime.stopCode === "receipt-review" && textOf(runtime.stopReason) && isPlanAwaitingReview(plan)) {
    addReviewLog(state, strategy, target, runtime.stopReason);
    return;
  }
  const batch = summarizeBatchProgress(plan);
  const stopReason = batch
    ? `${target}期分批计划已完成 ${batch.acceptedBatches}/${batch.plannedBatches} 批，已受理 ${batch.acceptedGroups}/${batch.plannedGroups} 注；剩余批次未确认，请核对订单和余额`
    : `${target}期真实订单可能已受理但回执未确认，请核对订单和余额`;
  const activityDetail = batch
    ? `${target}期分批计划已受理 ${batch.acceptedGroups}/${batch.plannedGroups} 注，剩余批次未确认；已停止该策略并保留计划待核对，不计投入/胜负`
    : `${target}期真实订单可能已受理但回执未确认；已停止该策略并保留计划待核对，不计投入/胜负`;
  holdPlanForReview(state, strategy, runtime, plan, { stopReason, activityDetail });
}

// The plan's draw went by without being fed. A rehearsal plan is cleared; a
// live plan that was submitted stays for review with its evidence.
function missedDraw(state, strategy, runtime, plan, draw) {
  const target = textOf(plan.targetIssue);
  if (isLivePlan(plan) || orderMayBeOnPlatform(plan)) {
    holdPlanForReview(state, strategy, runtime, plan, {
      stopReason: `${target}期真实订单已提交，但录入的开奖为 ${draw.issue} 期，该期开奖缺失无法结算，请核对订单和余额`,
      activityDetail: `${target}期开奖缺失，真实订单无法结算；已停止该策略并保留计划待核对，不计投入/胜负`,
    });
    return;
  }
  skipPlan(runtime, {
    issue: draw.issue,
    executionMode: "dry-run",
    detail: `录入期号跳过了待结算的 ${target} 期，计划已清除且不计胜负`,
  });
}

function addToSession(session, settlement) {
  return {
    ...session,
    net: toFiniteNumber(session.net, 0) + toFiniteNumber(settlement.net, 0),
    totalStaked: toFiniteNumber(session.totalStaked, 0) + toFiniteNumber(settlement.cost, 0),
    wins: toFiniteNumber(session.wins, 0) + (settlement.hit === true ? 1 : 0),
    losses: toFiniteNumber(session.losses, 0) + (settlement.hit === true ? 0 : 1),
  };
}

function signed(value) {
  return `${value >= 0 ? "+" : ""}${value}`;
}

// A plan the platform took only in part, with a receipt that does not say
// which codes it refused, settles on what the receipt proves: the cost of
// the codes it took, and no win (the winning code may be a refused one).
function settleOnReceipt(settlement, plan) {
  const shortfall = isLivePlan(plan) ? plan.dispatchShortfall : null;
  if (!settlement || !isObject(shortfall) || !(toFiniteNumber(shortfall.rejected, 0) > 0)) return settlement;
  const planned = toFiniteNumber(shortfall.planned, 0);
  const accepted = toFiniteNumber(shortfall.accepted, 0);
  const share = planned > 0 ? Math.min(1, Math.max(0, accepted / planned)) : 1;
  const cost = toFiniteNumber(settlement.cost, 0) * share;
  const proven = { ...settlement, hit: false, unionHit: false, gross: 0, cost, net: -cost };
  if (hasOwnKey(settlement, "matchedPositions")) proven.matchedPositions = 0;
  return proven;
}

// A rehearsal plan made for another sequence than the made-up draws (the
// platform's next issue, planned from a page's draw before a local
// rehearsal started) would never meet its draw: it gives way to the
// rehearsal's own sequence. A plan that may be on the platform never does.
function outOfRehearsalSequence(plan, draw) {
  return isRehearsalDraw(draw) && !isLivePlan(plan) && !orderMayBeOnPlatform(plan) && !sameIssue(plan.targetIssue, draw.issue);
}

function settlePlan(state, strategy, runtime, plan, draw) {
  const figured = settleBet(plan, draw, state.settings);
  const settlement = settleOnReceipt(figured, plan);
  if (!settlement) {
    if (outOfRehearsalSequence(plan, draw)) {
      skipPlan(runtime, {
        issue: draw.issue,
        executionMode: "dry-run",
        detail: `${textOf(plan.targetIssue)}期演练计划不在本地演练的期号序列中，已清除且不计胜负；从 ${draw.issue} 期起按本地演练开奖继续`,
      });
    } else if (compareIssues(textOf(plan.targetIssue).trim(), draw.issue) < 0) {
      missedDraw(state, strategy, runtime, plan, draw);
    }
    return runtime;
  }
  const next = advanceRuntime(runtime, settlement, strategy);
  state.session = addToSession(state.session, settlement);
  if (settlement.executionMode !== "dry-run") state.liveSession = addToSession(state.liveSession, settlement);
  const name = textOf(strategy.name);
  if (toFiniteNumber(next.ladderFailures, 0) > toFiniteNumber(runtime.ladderFailures, 0)) {
    addAlert(state, {
      type: "ladder-failure",
      level: "error",
      strategyId: strategy.id,
      issue: draw.issue,
      detail: `${name} 倍率阶梯已跑满一轮，本轮爆掉`,
      executionMode: settlement.executionMode,
      sound: "ladder",
      speechText: buildLadderFailureSpeech(name),
    });
    addLog(state, {
      level: "warning",
      type: "strategy-ladder-failure",
      title: `${name} 爆掉了`,
      detail: `${name} 倍率阶梯已跑满一轮，本轮爆掉`,
      strategyId: strategy.id,
      issue: draw.issue,
    });
  }
  const net = toFiniteNumber(settlement.net, 0);
  const note = figured.hit === true && settlement.hit !== true ? `（${SHORTFALL_SETTLEMENT_NOTE}）` : "";
  addLog(state, {
    level: settlement.hit === true ? "success" : "warning",
    type: "settlement",
    title: settlement.hit === true ? "演练命中" : "演练未中",
    detail: `${name} · ${draw.issue}期 · ${textOf(settlement.outcome)} · 净分 ${signed(net)}${note}`,
    strategyId: strategy.id,
    issue: draw.issue,
    net,
  });
  return next;
}

function settlePending(state, strategy, runtime, draw) {
  const plan = runtime.pending;
  if (!isObject(plan)) return runtime;
  const disposition = classifyPendingSettlement(plan, state.settings.requireReceipt !== false);
  if (disposition === "skip") {
    skipPlan(runtime, {
      issue: draw.issue,
      executionMode: "live",
      detail: `${textOf(plan.targetIssue)}期真实计划未提交，开奖已结束，跳过结算且不计投入/胜负`,
    });
  } else if (disposition === "isolate") {
    isolatePlan(state, strategy, runtime, plan, draw);
  } else if (disposition === "settle") {
    return settlePlan(state, strategy, runtime, plan, draw);
  }
  return runtime;
}

// ---- risk rules ----

function wholeAtLeastZero(value, fallback) {
  return Math.max(0, Math.floor(toFiniteNumber(value, fallback)));
}

function applyStrategyRiskRules(state, draw) {
  const threshold = wholeAtLeastZero(state.settings.lossAlertThreshold, DEFAULT_SETTINGS.lossAlertThreshold);
  const limit = wholeAtLeastZero(state.settings.maxConsecutiveLosses, DEFAULT_SETTINGS.maxConsecutiveLosses);
  if (threshold === 0 && limit === 0) return;
  for (const strategy of state.strategies) {
    if (!isObject(strategy) || strategy.enabled === false) continue;
    const current = ownValue(state.runtimes, strategyIdOf(strategy));
    if (!isObject(current)) continue;
    const losses = wholeAtLeastZero(current.consecutiveLosses, 0);
    const name = textOf(strategy.name);
    const last = current.lastSettlement;
    if (threshold > 0 && losses >= threshold && isObject(last) && sameIssue(last.issue, draw.issue)) {
      addAlert(state, {
        type: "consecutive-loss-alert",
        strategyId: strategy.id,
        issue: draw.issue,
        detail: `${name} 已连续未中 ${losses} 次`,
        executionMode: last.executionMode,
        speechText: `连续未中提醒。${name}，已连续未中${losses}次。`,
      });
      addLog(state, {
        level: "warning",
        type: "risk-alert",
        title: `${name} 连错提醒`,
        detail: `${name} 已连续未中 ${losses} 次`,
        strategyId: strategy.id,
        issue: draw.issue,
      });
    }
    if (limit > 0 && losses >= limit && current.stopped !== true) {
      commitRuntime(state, strategy, {
        ...current,
        stopped: true,
        stopReason: `已连续未中 ${limit} 次`,
        stopCode: "consecutive-loss-limit",
      });
      addLog(state, {
        level: "warning",
        type: "strategy-stop",
        title: `${name} 已自动停止`,
        detail: `已连续未中 ${limit} 次`,
        strategyId: strategy.id,
        issue: draw.issue,
      });
    }
  }
}

// The stop-loss or take-profit line the risk session has reached, or "".
// Live settings watch only live settlements; 0 switches a line off.
function sessionRiskReason(state) {
  const session = state.settings.dryRun === false ? state.liveSession : state.session;
  const net = toFiniteNumber(session?.net, 0);
  const stopLoss = Math.max(0, toFiniteNumber(state.settings.stopLoss, DEFAULT_SETTINGS.stopLoss));
  const takeProfit = Math.max(0, toFiniteNumber(state.settings.takeProfit, DEFAULT_SETTINGS.takeProfit));
  if (stopLoss > 0 && net <= -stopLoss) return `已达到止损线 -${stopLoss}`;
  if (takeProfit > 0 && net >= takeProfit) return `已达到止盈线 ${takeProfit}`;
  return "";
}

function applySessionRiskRule(state) {
  const reason = sessionRiskReason(state);
  if (!reason || !isEngineRunning(state)) return;
  state.settings.engineRunning = false;
  state.settings.armed = false;
  state.engineStopReason = reason;
  addLog(state, { level: "warning", type: "risk-stop", title: "离线演练已按风险规则停止", detail: reason });
  addAlert(state, {
    type: "risk-stop",
    detail: reason,
    executionMode: state.settings.dryRun === false ? "live" : "dry-run",
  });
}

// ---- next plans ----

function isLiveFor(state, strategy, sourceDraw) {
  const settings = state.settings;
  return (
    strategy.executionMode !== "rehearsal" &&
    !isRehearsalDraw(sourceDraw) &&
    settings.liveExecutionAuthorized === true &&
    settings.dryRun !== true &&
    settings.offlineOnly !== true
  );
}

function monitorTriggerCodes(runtime, analysis) {
  const campaign = isObject(runtime.monitorCampaign) ? runtime.monitorCampaign : null;
  for (const codes of [campaign?.triggerCodes, campaign?.codes, analysis?.triggeredCodes]) {
    if (Array.isArray(codes) && codes.length > 0) return codes;
  }
  return [];
}

function sideLabel(side) {
  return side === "b" ? "B" : "A";
}

// Builds the strategy's plan for the issue after the source draw; returns
// false when the strategy waits this round.
function planStrategy(state, strategy, runtime, sourceDraw) {
  let history = state.drawHistory;
  let monitorAnalysis;
  let triggerCodes;
  const monitor = isMonitorStrategy(strategy);
  if (monitor) {
    history = getMonitorHistorySinceReset(strategy, runtime, state.drawHistory);
    monitorAnalysis = analyzeStrategyMonitor(strategy, history);
    runtime.monitorStatus = monitorAnalysis;
    triggerCodes = monitorTriggerCodes(runtime, monitorAnalysis);
    if (triggerCodes.length === 0) {
      recordRuntimeActivity(runtime, {
        type: "waiting",
        executionMode: "dry-run",
        status: "monitoring",
        detail: `监控中：样本 ${monitorAnalysis.sampleSize} 期，最大${monitorAnalysis.modeLabel} ${monitorAnalysis.maxCount} 期`,
      });
      return false;
    }
  }
  const live = isLiveFor(state, strategy, sourceDraw);
  const executionMode = live ? "live" : "dry-run";
  if (
    strategy.type === "alternate-set" &&
    getAlternateOmissionWait(strategy) > 0 &&
    runtime.alternateAwaitingOmission === true
  ) {
    const side = getAlternateSide(runtime);
    const omission = analyzeAlternateSideOmission(strategy, side, state.drawHistory);
    if (!omission.triggered) {
      recordRuntimeActivity(runtime, {
        type: "waiting",
        executionMode,
        status: "monitoring",
        alternateSide: side,
        detail: `切换到${sideLabel(side)}组后等待遗漏 ${omission.groupCount}/${omission.threshold} 期再下注`,
      });
      return false;
    }
    runtime.alternateAwaitingOmission = false;
  }
  const built = buildBetPlan(strategy, sourceDraw, runtime, state.settings, {
    drawHistory: history,
    monitorAnalysis,
    monitorTriggerCodes: triggerCodes,
    targetIssue: incrementIssue(sourceDraw.issue),
  });
  if (!built) return false;

  deleteOwn(state.planErrors, strategyIdOf(strategy));
  // The built plan is a new record of this operation's own.
  const plan = built;
  plan.executionMode = executionMode;
  plan.executionSource = live ? "remote-page" : "offline-rehearsal";
  plan.dispatchStatus = live ? "planned" : "simulated";
  plan.dispatchDetail = live ? "真实页面计划，等待页面闸门" : "离线演练计划，不会发送到任何网站";
  if (!live) plan.route = "离线模拟";
  plan.receiptRequired = state.settings.requireReceipt === true;

  if (monitor && !isObject(runtime.monitorCampaign)) {
    runtime.monitorCampaign = {
      triggerCodes: listOf(plan.monitorTriggerCodes).length > 0 ? plan.monitorTriggerCodes : triggerCodes,
      betCodes: plan.codes,
      direction: plan.monitorDirection,
      mode: monitorAnalysis.mode,
      aggregation: monitorAnalysis.aggregation ?? plan.monitorAggregation,
      threshold: monitorAnalysis.threshold,
      triggeredAtIssue: sourceDraw.issue,
      maxRounds: getMonitorCampaignRounds(strategy),
      settledRounds: 0,
    };
  }
  runtime.pending = plan;
  const codeCount = listOf(plan.codes).length;
  recordRuntimeActivity(runtime, {
    type: "plan",
    issue: plan.targetIssue,
    executionMode,
    status: plan.dispatchStatus,
    codeCount,
    step: plan.step,
    cost: plan.roundCost,
    alternateSide: plan.alternateSide,
    recipeGroupNumber: plan.recipeGroupNumber,
    recipeNumber: plan.recipeNumber,
    recipeNumbers: plan.recipeNumbers,
    detail: `${textOf(plan.targetLabel)} · 成本 ${plan.roundCost} · ${live ? "等待真实页面提交" : "仅离线演练"}`,
  });
  addLog(state, {
    type: "plan",
    title: live ? "真实页面计划已生成" : "演练计划已生成",
    detail: `${textOf(strategy.name)} · ${plan.targetIssue}期 · ${codeCount}码 · 成本 ${plan.roundCost}`,
    strategyId: strategy.id,
    issue: plan.targetIssue,
  });
  return true;
}

function createNextPlans(state, sourceDraw, owned = null) {
  if (!isEngineRunning(state)) return;
  for (const strategy of state.strategies) {
    if (!isObject(strategy) || strategy.enabled === false) continue;
    const current = ownValue(state.runtimes, strategyIdOf(strategy));
    if (isObject(current) && (current.stopped === true || isObject(current.pending))) continue;
    const runtime = takeRuntime(state, strategy, owned);
    try {
      planStrategy(state, strategy, runtime, sourceDraw);
    } catch (error) {
      const message = textOf(error?.message ?? error);
      setOwn(state.planErrors, strategyIdOf(strategy), { issue: sourceDraw.issue, message });
      recordRuntimeActivity(runtime, { type: "error", executionMode: "dry-run", status: "failed", detail: message });
      addLog(state, {
        level: "error",
        type: "strategy-error",
        title: "策略未生成计划",
        detail: `${textOf(strategy.name)}：${message}`,
        strategyId: strategy.id,
        issue: sourceDraw.issue,
      });
    }
    commitRuntime(state, strategy, runtime);
  }
}

// ---- operations ----

export function addOfflineDraw(state, draw) {
  const next = beginChange(state);
  const record = normalizeDraw(draw);
  if (next.drawHistory.some((known) => sameIssue(known?.issue, record.issue))) {
    throw new Error(`${record.issue}期已经录入，未重复结算`);
  }
  const owned = new Set();
  for (const strategy of next.strategies) {
    if (!isObject(strategy)) continue;
    const current = ownValue(next.runtimes, strategyIdOf(strategy));
    if (!isObject(current) || !isObject(current.pending)) continue;
    if (record.rehearsal && (isLivePlan(current.pending) || orderMayBeOnPlatform(current.pending))) continue;
    const runtime = settlePending(next, strategy, takeRuntime(next, strategy), record);
    commitRuntime(next, strategy, runtime);
    owned.add(runtime);
  }

  // The draw is not listed yet (a listed one was refused above).
  next.drawHistory = [record, ...next.drawHistory.slice(0, MAX_DRAW_HISTORY - 1)];
  next.page.latestDraw = record;
  next.page.roundStatus = offlineRoundAfter(record);
  addLog(next, {
    type: "draw",
    title: "已录入开奖",
    detail: `${record.issue}期 · ${record.digits.join(" ")} · 和值 ${record.sum}`,
    issue: record.issue,
  });

  if (isEngineRunning(next)) {
    applyStrategyRiskRules(next, record);
    applySessionRiskRule(next);
  }
  createNextPlans(next, record, owned);
  return next;
}

// A pending plan whose target draw is already recorded: its order was
// confirmed only after that draw (a late receipt found by reconciliation).
// It is settled at once against the recorded draw, as it would have been at
// the draw, and the risk rules of a running engine see the settlement. The
// state comes back unchanged when the plan cannot be settled (no plan, its
// draw not recorded, or a plan that still needs review).
export function settleOnRecordedDraw(state, strategyId) {
  const next = beginChange(state);
  const strategy = next.strategies.find((entry) => isObject(entry) && strategyIdOf(entry) === textOf(strategyId));
  const plan = strategy ? ownValue(next.runtimes, strategyIdOf(strategy))?.pending : null;
  if (!isObject(plan)) return next;
  // A made-up rehearsal draw of the plan's issue is not the platform's draw.
  const draw = next.drawHistory.find((entry) => isObject(entry) && !isRehearsalDraw(entry) && sameIssue(entry.issue, plan.targetIssue));
  if (!draw || classifyPendingSettlement(plan, next.settings.requireReceipt !== false) !== "settle") return next;
  commitRuntime(next, strategy, settlePlan(next, strategy, takeRuntime(next, strategy), plan, draw));
  if (isEngineRunning(next)) {
    applyStrategyRiskRules(next, draw);
    applySessionRiskRule(next);
  }
  return next;
}

function refuseStart(blocked) {
  throw new Error(`${textOf(blocked.strategyName)} 的 ${textOf(blocked.targetIssue)} 期真实计划可能已提交，结算或核对前不能开始新一轮`);
}

export function setOfflineEngineRunning(state, running) {
  const next = beginChange(state);
  const wasRunning = isEngineRunning(next);
  const start = running === true;
  const latest = latestDrawOf(next);
  if (start && wasRunning) {
    if (latest) {
      createNextPlans(next, latest);
      applySessionRiskRule(next);
    }
    return next;
  }
  if (start) {
    // The run preparation refuses while a live plan's order may be on the
    // platform (the same rule as review at the draw), changing nothing.
    const prepared = prepareLiveStrategyRuntimes({
      strategies: next.strategies,
      runtimes: next.runtimes,
      baselineIssue: textOf(latest?.issue),
      includeRehearsal: true,
    });
    if (prepared.blocked.length > 0) refuseStart(prepared.blocked[0]);
  }

  const settings = next.settings;
  settings.engineRunning = start;
  if (!start) {
    settings.dryRun = true;
    settings.armed = false;
    settings.liveExecutionAuthorized = false;
    settings.autoAdvanceUnlocked = false;
  }
  next.engineStopReason = start ? "" : USER_STOP_REASON;
  if (start && !next.session.startedAt) next.session.startedAt = nowIso();
  if (start && latest) {
    createNextPlans(next, latest);
    applySessionRiskRule(next);
  }

  const remote = start && settings.liveExecutionAuthorized === true && settings.dryRun === false;
  addLog(next, {
    type: "engine",
    title: remote ? "远程页面引擎已启动" : start ? "离线演练已启动" : "工作区引擎已停止",
    detail: remote
      ? "后续页面开奖将按期号、开盘、余额和回执闸门自动推进"
      : start
        ? "后续录入开奖将自动结算并生成下一期演练计划"
        : next.engineStopReason,
  });
  return next;
}

// A fresh runtime for every strategy, except that a plan whose order may be
// on the platform stays pending with its strategy's stop: clearing the
// records must not lose track of money that may have been staked.
function clearedRuntime(runtime) {
  const fresh = createRuntime();
  const plan = isObject(runtime) ? runtime.pending : null;
  if (!orderMayBeOnPlatform(plan)) return fresh;
  return {
    ...fresh,
    pending: plan,
    stopped: runtime.stopped === true,
    stopReason: textOf(runtime.stopReason),
    stopCode: textOf(runtime.stopCode),
  };
}

export function clearOfflineRecords(state) {
  const next = beginChange(state);
  next.drawHistory = [];
  next.liveDrawHistory = [];
  next.accountHistory = [];
  next.logs = [];
  next.alerts = [];
  next.session = createSessionTotals();
  next.liveSession = createSessionTotals();
  const runtimes = {};
  for (const strategy of next.strategies) {
    if (!isObject(strategy)) continue;
    setOwn(runtimes, strategyIdOf(strategy), clearedRuntime(ownValue(next.runtimes, strategyIdOf(strategy))));
  }
  // A runtime whose strategy is gone is dropped, unless its plan awaits review.
  for (const [id, runtime] of Object.entries(next.runtimes)) {
    if (!hasOwnKey(runtimes, id) && orderMayBeOnPlatform(runtime?.pending)) setOwn(runtimes, id, clearedRuntime(runtime));
  }
  next.runtimes = runtimes;
  next.page.latestDraw = null;
  next.page.roundStatus = null;
  next.engineStopReason = "";
  return next;
}

// Session totals rebuilt from the rehearsal statistics of every runtime.
export function recalculateSession(state) {
  const totals = createSessionTotals();
  const runtimes = isObject(state?.runtimes) ? Object.values(state.runtimes) : [];
  for (const runtime of runtimes) {
    if (!isObject(runtime)) continue;
    const bucket = normalizeRuntimeStatistics(runtime).rehearsal;
    totals.net += bucket.net;
    totals.totalStaked += bucket.totalStaked;
    totals.wins += bucket.wins;
    totals.losses += bucket.losses;
  }
  return totals;
}
