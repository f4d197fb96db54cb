// The persisted workspace of one profile in one window slot: its parts as a
// new workspace holds them, how run settings and stored strategies are
// normalised, how a save of any older shape is read back, how strategy
// runtimes are prepared for a new live run, and how live plans left over from
// earlier rounds are archived for review.
import { APP_BUILD_VERSION, CURRENT_STATE_VERSION } from "./version.js";
import { DEFAULT_SETTINGS, DEFAULT_STRATEGIES, MAX_DRAW_HISTORY, MAX_LOG_ENTRIES, normalizeRunMode } from "./constants.js";
import { normalizeOddsSettings } from "./math.js";
import { normalizeRecipeRotationStrategy } from "./recipe.js";
import { createRuntime, isMonitorStrategy } from "./strategy.js";
import {
  classifyPendingSettlement,
  isHistoricalReviewPlan,
  isLivePlan,
  livePlanMayBeOnPlatform,
} from "./dispatch.js";
import { sameIssue } from "./issue.js";
import { isRehearsalSeed } from "./rehearsal-seed.js";
import { isObject, textOf, copyJson } from "./values.js";

export const MAX_WORKSPACE_EVENTS = 500;
export const MAX_ACCOUNT_HISTORY = 500;
export const MAX_LEDGER_RECEIPTS = 500;
export const MAX_SUBMITTED_PLAN_IDS = 1000;
export const MAX_ARCHIVED_REVIEW_PLANS = 200;

// Saves older than this build did not keep the sound switch reliably.
const SOUND_ALERTS_RESET_BEFORE = "1.2.17";

function firstEntries(list, limit) {
  return Array.isArray(list) ? list.slice(0, limit) : [];
}

function listOr(list, fallback = []) {
  return Array.isArray(list) ? list : fallback;
}

export function createAdapterTelemetry(profileId) {
  return {
    kind: "mock",
    mode: "mock",
    source: "local-mock",
    loggedIn: false,
    lastStatusAt: null,
    connectionState: "idle",
    sessionKey: `${profileId}:main`,
    lastSyncAt: null,
    lastError: null,
    pageState: { pageKind: "offline-mock", connected: false, dataSource: "local-mock", connectionState: "idle" },
    logs: [],
  };
}

export function createDispatchLedger() {
  return { submittedPlanIds: [], receipts: [] };
}

export function createRecoveryState() {
  return {
    lastSavedAt: null,
    lastTickAt: null,
    postDrawWaitUntil: null,
    pendingRecovered: false,
    lastError: "",
    status: "idle",
    consecutiveFailures: 0,
    lastRecoveredAt: null,
  };
}

function isWaitingSubmitTwin(event, other) {
  return ["source", "issue", "strategyId", "detail"].every((key) => textOf(event[key]) === textOf(other[key]));
}

// Puts an event in front of the workspace's list (changed in place) and keeps
// the newest 500. A "submit" event that says "waiting" for the same source,
// issue, strategy and detail as one already listed is not added again, so a
// plan held again and again for one reason is listed once.
export function addWorkspaceEvent(state, event, time = new Date().toISOString()) {
  const events = listOr(state.events);
  const entry = { time, ...event };
  if (!entry.time) entry.time = time;
  const isWaiting = entry.type === "submit" && entry.status === "waiting";
  if (isWaiting && events.some((other) => other?.type === "submit" && other.status === "waiting" && isWaitingSubmitTwin(entry, other))) {
    state.events = events;
    return null;
  }
  state.events = [entry, ...events].slice(0, MAX_WORKSPACE_EVENTS);
  return entry;
}

const TRUE_UNLESS_FALSE = ["offlineOnly", "dryRun", "soundAlerts"];
const TRUE_ONLY_WHEN_TRUE = ["armed", "liveExecutionAuthorized", "requireOpen", "requireReceipt"];

// One rule set, two variants: the engine variant also forces
// `autoAdvanceUnlocked` to true-only-when-true; the controller variant keeps it
// as given.
export function normalizeWorkspaceSettings(settings = {}, { engine = false } = {}) {
  const given = isObject(settings) ? copyJson(settings) : {};
  const normalized = { ...copyJson(DEFAULT_SETTINGS), ...given };
  for (const key of TRUE_UNLESS_FALSE) normalized[key] = given[key] !== false;
  const strictKeys = engine ? [...TRUE_ONLY_WHEN_TRUE, "autoAdvanceUnlocked"] : TRUE_ONLY_WHEN_TRUE;
  for (const key of strictKeys) normalized[key] = given[key] === true;
  normalized.runMode = normalizeRunMode(normalized.runMode);
  const schedule = isObject(given.liveSchedule) ? given.liveSchedule : {};
  normalized.liveSchedule = { ...copyJson(DEFAULT_SETTINGS.liveSchedule), ...schedule, enabled: schedule.enabled === true };
  normalized.selectors = { ...copyJson(DEFAULT_SETTINGS.selectors), ...(isObject(given.selectors) ? given.selectors : {}) };
  normalized.odds = normalizeOddsSettings({ ...DEFAULT_SETTINGS.odds, ...(isObject(given.odds) ? given.odds : {}) });
  return normalized;
}

// The former "trend-monitor" type is a hand-picked set with a monitor.
export function migrateStrategyType(strategy) {
  if (!isObject(strategy) || strategy.type !== "trend-monitor") return strategy;
  const rounds = Math.floor(Number(strategy.monitorCampaignRounds));
  return {
    ...strategy,
    type: "custom-set",
    monitorEnabled: true,
    monitorAggregation: "group",
    monitorMode: strategy.monitorMode === "streak" ? "streak" : "miss",
    monitorDirection: strategy.monitorDirection === "reverse" ? "reverse" : "positive",
    monitorLadderEndAction: strategy.monitorLadderEndAction === "reobserve" ? "reobserve" : "continue",
    monitorCampaignRounds: Number.isFinite(rounds) ? Math.max(0, rounds) : 0,
  };
}

// How a stored, imported or saved strategy is normalised; throws on a
// strategy that cannot be used.
export function normalizeWorkspaceStrategy(strategy) {
  if (!isObject(strategy)) throw new Error("策略数据不完整");
  let normalized = migrateStrategyType(copyJson(strategy));
  if (!["id", "name", "type"].every((key) => textOf(normalized[key]).trim())) throw new Error("策略数据不完整");
  if (normalized.type === "recipe-rotation") normalized = normalizeRecipeRotationStrategy(normalized);
  normalized.enabled = normalized.enabled === true;
  normalized.executionMode = normalized.executionMode === "rehearsal" ? "rehearsal" : "inherit";
  return normalized;
}

function versionParts(version) {
  return textOf(version || "0.0.0").split(".").map((part) => {
    const number = Number(part.trim());
    return part.trim() && Number.isFinite(number) ? number : 0;
  });
}

// Dotted versions compared part by part; missing parts and non-numbers are 0.
export function isAppVersionOlder(version, than) {
  const left = versionParts(version);
  const right = versionParts(than);
  for (let index = 0; index < Math.max(left.length, right.length); index += 1) {
    const difference = (left[index] ?? 0) - (right[index] ?? 0);
    if (difference !== 0) return difference < 0;
  }
  return false;
}

// Reads a stored workspace of profile `profileId` back, whatever schema wrote
// it. `createWorkspace({profileId, settings, strategies})` makes the base
// workspace that the save is laid over. Throws "策略数据不完整" for a stored
// strategy without id, name or type; nothing is written here.
export function normalizeSavedWorkspace(saved, { profileId, createWorkspace }) {
  if (typeof createWorkspace !== "function") throw new TypeError("createWorkspace is required");
  if (!isObject(saved)) return createWorkspace({ profileId });
  const stored = copyJson(saved);
  const storedOffline = isObject(stored.offline) ? stored.offline : {};

  const rawStrategies = Array.isArray(storedOffline.strategies)
    ? storedOffline.strategies
    : listOr(stored.strategies, DEFAULT_STRATEGIES);
  const strategies = rawStrategies.map(normalizeWorkspaceStrategy);

  const rawSettings = isObject(storedOffline.settings) ? storedOffline.settings : isObject(stored.settings) ? stored.settings : {};
  const upgradedSettings = isAppVersionOlder(stored.appVersion, SOUND_ALERTS_RESET_BEFORE)
    ? { ...rawSettings, soundAlerts: true }
    : rawSettings;
  const settings = normalizeWorkspaceSettings(upgradedSettings);

  const base = createWorkspace({ profileId, settings, strategies });
  const storedAdapter = isObject(stored.adapter) ? stored.adapter : {};
  const storedDispatch = isObject(stored.dispatch) ? stored.dispatch : {};
  const workspace = {
    ...base,
    ...stored,
    profileId,
    profileName: base.profileName,
    // A workspace stored without a seed of its own keeps the sequence it had.
    rehearsalSeed: isRehearsalSeed(stored.rehearsalSeed) ? stored.rehearsalSeed : undefined,
    appVersion: APP_BUILD_VERSION,
    schemaVersion: CURRENT_STATE_VERSION,
    adapter: {
      ...base.adapter,
      ...storedAdapter,
      kind: storedAdapter.kind || "mock",
      mode: storedAdapter.mode || "mock",
      source: storedAdapter.source || "local-mock",
    },
    offline: {
      ...base.offline,
      ...storedOffline,
      settings,
      strategies,
      runtimes: { ...base.offline.runtimes, ...(isObject(storedOffline.runtimes) ? storedOffline.runtimes : {}) },
      drawHistory: firstEntries(storedOffline.drawHistory, MAX_DRAW_HISTORY),
      accountHistory: firstEntries(storedOffline.accountHistory, MAX_ACCOUNT_HISTORY),
      logs: firstEntries(storedOffline.logs, MAX_LOG_ENTRIES),
      alerts: listOr(storedOffline.alerts),
    },
    dispatch: {
      ...storedDispatch,
      submittedPlanIds: listOr(storedDispatch.submittedPlanIds),
      receipts: listOr(storedDispatch.receipts),
    },
    events: firstEntries(stored.events, MAX_WORKSPACE_EVENTS),
    recovery: { ...base.recovery, ...(isObject(stored.recovery) ? stored.recovery : {}) },
  };
  for (const strategy of strategies) {
    if (!isObject(workspace.offline.runtimes[strategy.id])) workspace.offline.runtimes[strategy.id] = createRuntime();
  }
  if (workspace.rehearsalSeed === undefined) delete workspace.rehearsalSeed;
  return workspace;
}

const RETRYABLE_STOP_CODES = [
  "dispatch-review", "receipt-timeout", "stale-receipt", "stale-plan", "unsettled", "historical-review",
];
const TERMINAL_STOP_REASON = /已完成设定的\s*\d+\s*期|倍率阶梯已到末级|服务器扣分高于本地预估|余额不足|格式错误|没有有效号码/;
const RETRYABLE_STOP_REASON = new RegExp(
  [
    "部分命令已发送", "等待服务器回执超时", "回执未在当期完成", "实时计划已过期", "历史计划待核对",
    "上一期发送状态不完整", "上一期没有完整服务器回执", "上一期计划未成功发送", "回执已补确认[\\s\\S]*当前期号已变化",
  ].join("|"),
);
const AUTO_RELEASE_STOP_REASON = /实时计划已过期|发送状态不完整|没有完整服务器回执|回执跨期未完成|上一期未完成确认|需人工核对/;

// A stopped runtime whose stop only waited on a dispatch or receipt question,
// as opposed to a stop the strategy reached by its own rules.
export function isRetryableStrategyStop(runtime) {
  if (!isObject(runtime) || runtime.stopped !== true) return false;
  const code = textOf(runtime.stopCode).trim();
  if (code) return RETRYABLE_STOP_CODES.includes(code);
  const reason = textOf(runtime.stopReason);
  return !TERMINAL_STOP_REASON.test(reason) && RETRYABLE_STOP_REASON.test(reason);
}

function releaseStop(runtime) {
  runtime.stopped = false;
  runtime.stopReason = "";
  runtime.stopCode = "";
}

// Resets the run state of every targeted strategy for a new live run
// (changing `runtimes` in place), or, when some target's live plan may
// already be on the platform, reports those and changes nothing.
export function prepareLiveStrategyRuntimes({ strategies, runtimes, baselineIssue = "", includeRehearsal = false }) {
  const targets = listOr(strategies).filter(
    (strategy) =>
      isObject(strategy) && strategy.enabled !== false && (includeRehearsal || strategy.executionMode !== "rehearsal"),
  );
  const blocked = [];
  for (const strategy of targets) {
    const plan = runtimes?.[strategy.id]?.pending;
    // Resetting its runtime would drop the plan that awaits review.
    if (livePlanMayBeOnPlatform(plan)) {
      blocked.push({
        strategyId: strategy.id,
        strategyName: strategy.name,
        targetIssue: plan.targetIssue,
        dispatchStatus: plan.dispatchStatus,
      });
    }
  }
  if (blocked.length > 0) return { reset: [], blocked };

  const baseline = textOf(baselineIssue).trim();
  const reset = [];
  for (const strategy of targets) {
    const current = runtimes[strategy.id];
    const runtime = { ...(isObject(current) ? current : createRuntime()) };
    Object.assign(runtime, { step: 0, ladderMisses: 0, runRounds: 0, consecutiveLosses: 0, pending: null, monitorCampaign: null });
    releaseStop(runtime);
    const monitor = isMonitorStrategy(strategy);
    if (monitor) Object.assign(runtime, { monitorResetIssue: baseline, monitorStatus: null });
    if (strategy.type === "alternate-set") {
      Object.assign(runtime, { alternateSide: "a", alternateLossStreak: 0, alternateWinStreak: 0, alternateAwaitingOmission: false });
    }
    runtimes[strategy.id] = runtime;
    reset.push({ strategyId: strategy.id, strategyName: strategy.name, monitor, baselineIssue: monitor ? baseline : "" });
  }
  return { reset, blocked };
}

const ARCHIVE_DETAILS = {
  continued: "实时计划未完成确认，已留档并沿用原级别继续",
  stopped: "跨期实时计划未完成确认，已停止对应策略",
  confirmed: "跨期实时计划已完整确认，未回溯结算",
};

function shouldArchive(plan, runtime, disposition, { currentIssue, latestDrawIssue, includeLatestDrawReview }) {
  if (isHistoricalReviewPlan(plan, currentIssue, latestDrawIssue)) return true;
  if (!includeLatestDrawReview || !isLivePlan(plan) || !sameIssue(plan.targetIssue, latestDrawIssue)) return false;
  if (disposition !== "isolate") return false;
  return isRetryableStrategyStop(runtime) || plan.requiresReview === true || plan.archiveStatus === "needs-review";
}

function sameArchiveEntry(a, b) {
  return ["id", "strategyId", "targetIssue"].every((key) => textOf(a?.[key]) === textOf(b?.[key]));
}

// Moves the pending live plans of past rounds into the archive list (newest
// first, at most 200) and releases or stops their strategies; `runtimes` is
// changed in place.
export function archiveStaleLivePlans({
  historicalPlans = [],
  runtimes = {},
  strategies = [],
  currentIssue = "",
  latestDrawIssue = "",
  receiptFallback = true,
  includeLatestDrawReview = false,
  archivedAt = new Date().toISOString(),
} = {}) {
  const time = archivedAt instanceof Date ? archivedAt.toISOString() : archivedAt;
  let list = listOr(historicalPlans).slice();
  const archived = [];
  for (const strategy of listOr(strategies)) {
    const runtime = isObject(strategy) ? runtimes[strategy.id] : null;
    const plan = runtime?.pending;
    if (!isObject(plan)) continue;
    const disposition = classifyPendingSettlement(plan, receiptFallback);
    if (!shouldArchive(plan, runtime, disposition, { currentIssue, latestDrawIssue, includeLatestDrawReview })) continue;

    const needsReview = disposition !== "settle";
    const retryable = isRetryableStrategyStop(runtime);
    const continued = needsReview && (retryable || (runtime.stopped !== true && plan.requiresReview === true));
    const detail = !needsReview ? ARCHIVE_DETAILS.confirmed : continued ? ARCHIVE_DETAILS.continued : ARCHIVE_DETAILS.stopped;
    const entry = {
      ...copyJson(plan),
      archiveStatus: needsReview ? "needs-review" : "confirmed",
      archiveDetail: detail,
      strategyContinued: continued,
      archivedAt: time,
    };
    archived.push(entry);
    if (!list.some((existing) => sameArchiveEntry(existing, entry))) list = [entry, ...list];

    runtime.pending = null;
    if (continued) {
      releaseStop(runtime);
    } else if (needsReview) {
      Object.assign(runtime, { stopped: true, stopReason: `${textOf(plan.targetIssue)}期历史计划待核对`, stopCode: "historical-review" });
    } else if (runtime.stopped === true && AUTO_RELEASE_STOP_REASON.test(textOf(runtime.stopReason))) {
      releaseStop(runtime);
    }
  }
  return { historicalPlans: list.slice(0, MAX_ARCHIVED_REVIEW_PLANS), archived };
}
