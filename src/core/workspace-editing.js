// The editing operations of a workspace as pure steps: each takes a workspace
// copy that it may change and returns it (or throws before changing
// anything). The controller runs them in its queue, re-plans where needed and
// persists the result.
//
// Two rules hold through every edit, whatever is reset or deleted. A live
// plan whose order is or may be on the platform is never dropped unsettled,
// and its id never leaves the ledger's submitted ids, so no edit can make the
// same order go out twice. And run settings from outside (a form, an imported
// file, another profile) can switch live execution off but never on: only the
// switch to real mode turns it on.
import { toText as textOf } from "../shared/parser.js";
import { APP_BUILD_VERSION, CURRENT_STATE_VERSION } from "../shared/version.js";
import { DEFAULT_SETTINGS, hasOwnKey } from "../shared/constants.js";
import { isHistoricalReviewPlan, isLivePlan, livePlanMayBeOnPlatform } from "../shared/dispatch.js";
import { readInteger } from "../shared/strategy-codes.js";
import { createRuntime, normalizeRuntimeStatistics } from "../shared/strategy.js";
import {
  MAX_ACCOUNT_HISTORY,
  addWorkspaceEvent,
  createDispatchLedger,
  normalizeWorkspaceSettings,
  normalizeWorkspaceStrategy,
} from "../shared/state.js";
import {
  clearOfflineRecords,
  createOfflineState,
  createSessionTotals,
  recalculateSession,
} from "../offline/engine.js";
import { isLegacyExtensionState, migrateLegacyExtensionState } from "./legacy-extension-migration.js";
import { withoutRehearsalDraws } from "../offline/engine.js";
import { isObject, copyJson, listOf } from "../shared/values.js";

// Flags that outside input may switch off but not on, and flags it may
// switch on but not off.
const ONLY_OFF_FLAGS = ["engineRunning", "liveExecutionAuthorized", "armed", "autoAdvanceUnlocked"];
const ONLY_ON_FLAGS = ["dryRun", "offlineOnly"];

// The run settings of a workspace without live authority: no automatic
// advance, not unlocked, not authorised, not armed, dry run, offline only.
export const SAFE_RUN_SETTINGS = Object.freeze({
  autoAdvance: false,
  autoAdvanceUnlocked: false,
  liveExecutionAuthorized: false,
  armed: false,
  dryRun: true,
  offlineOnly: true,
});

// An import brings strategies and histories, never live authority: the
// workspace comes out of it stopped and in rehearsal, whatever it was before.
const LIVE_AUTHORITY_WITHDRAWN = Object.freeze({ engineRunning: false, ...SAFE_RUN_SETTINGS });

const REAL_MODE_SETTINGS = Object.freeze({
  autoAdvance: true,
  autoAdvanceUnlocked: true,
  liveExecutionAuthorized: true,
  armed: true,
  dryRun: false,
  offlineOnly: false,
  requireOpen: true,
  requireReceipt: true,
  receiptTimeoutMs: 12000,
});

function setOwn(record, key, value) {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

function ownValue(record, key) {
  return hasOwnKey(record, key) ? record[key] : undefined;
}

function findStrategy(state, strategyId) {
  const id = textOf(strategyId);
  return listOf(state.offline.strategies).find((strategy) => isObject(strategy) && textOf(strategy.id) === id) ?? null;
}

function requireStrategy(state, strategyId) {
  const strategy = findStrategy(state, strategyId);
  if (!strategy) throw new Error("没有找到策略");
  return strategy;
}

export function latestDrawIssue(state) {
  const offline = state?.offline ?? {};
  const latest = offline.page?.latestDraw;
  if (isObject(latest) && textOf(latest.issue).trim()) return textOf(latest.issue).trim();
  const first = listOf(offline.drawHistory).find((draw) => isObject(draw) && textOf(draw.issue).trim());
  return first ? textOf(first.issue).trim() : "";
}

// The workspace's round and latest draw by the draws that happened: which
// round a live plan belongs to is never judged by made-up rehearsal draws.
export function realRoundIssues(state) {
  const offline = withoutRehearsalDraws(state?.offline);
  return { roundIssue: textOf(offline.page?.roundStatus?.issue), latestIssue: latestDrawIssue({ offline }) };
}

// ---- plans that may be on the platform ----

function basePlanId(planId) {
  return textOf(planId).split("#")[0];
}

// Plan ids the ledger must keep: pending plans that may be on the platform,
// live receipts and archived live plans.
function claimedPlanIds(state) {
  const claimed = new Set();
  for (const runtime of Object.values(state.offline?.runtimes ?? {})) {
    if (livePlanMayBeOnPlatform(runtime?.pending)) claimed.add(textOf(runtime.pending.id));
  }
  for (const receipt of listOf(state.dispatch?.receipts)) {
    if (isObject(receipt) && receipt.simulated !== true && receipt.status !== "simulated") {
      claimed.add(basePlanId(receipt.planId));
    }
  }
  for (const plan of listOf(state.legacyImport?.historicalPlans)) {
    if (isLivePlan(plan)) claimed.add(textOf(plan.id));
  }
  claimed.delete("");
  return claimed;
}

// Lets plans with these ids be sent again, except those that were or may
// have been sent.
export function releasePlanIds(state, planIds) {
  const claimed = claimedPlanIds(state);
  const release = new Set(listOf(planIds).map(textOf).filter((id) => !claimed.has(id)));
  const ledger = isObject(state.dispatch) ? state.dispatch : createDispatchLedger();
  const kept = (ids) => listOf(ids).filter((id) => !release.has(textOf(id)));
  state.dispatch = {
    ...ledger,
    submittedPlanIds: kept(ledger.submittedPlanIds),
    ...(Array.isArray(ledger.simulatedPlanIds) ? { simulatedPlanIds: kept(ledger.simulatedPlanIds) } : {}),
  };
  return state;
}

// The ledger emptied of everything but what must stay. Every order binding
// stays: a plan confirmed read-only leaves no receipt here, yet its order
// must prove no plan still open after it.
function emptyLedger(state, claimed = claimedPlanIds(state)) {
  const ledger = isObject(state.dispatch) ? state.dispatch : createDispatchLedger();
  return {
    submittedPlanIds: listOf(ledger.submittedPlanIds).filter((id) => claimed.has(textOf(id))),
    receipts: listOf(ledger.receipts).filter((receipt) => isObject(receipt) && claimed.has(basePlanId(receipt.planId))),
    ...(Array.isArray(ledger.provenOrders) ? { provenOrders: ledger.provenOrders.filter(isObject) } : {}),
  };
}

export function firstPlanOnPlatform(state, strategyIds = null) {
  const only = strategyIds ? new Set(strategyIds.map(textOf)) : null;
  for (const strategy of listOf(state.offline?.strategies)) {
    if (!isObject(strategy) || (only && !only.has(textOf(strategy.id)))) continue;
    const plan = ownValue(state.offline.runtimes, textOf(strategy.id))?.pending;
    if (livePlanMayBeOnPlatform(plan)) return { strategyName: textOf(strategy.name), targetIssue: textOf(plan.targetIssue) };
  }
  for (const [id, runtime] of Object.entries(state.offline?.runtimes ?? {})) {
    if ((!only || only.has(id)) && livePlanMayBeOnPlatform(runtime?.pending)) {
      return { strategyName: id, targetIssue: textOf(runtime.pending.targetIssue) };
    }
  }
  return null;
}

function refuseWhilePlanOnPlatform(state, action, strategyIds = null) {
  const found = firstPlanOnPlatform(state, strategyIds);
  if (found) throw new Error(`${found.strategyName} 的 ${found.targetIssue} 期真实计划可能已提交，结算或核对前不能${action}`);
}

// ---- runtimes ----

// A runtime that starts over (ladder, stop, campaign, side) but keeps its
// statistics and histories. A plan that may be on the platform stays pending
// with its strategy's stop, to be settled or reconciled.
export function freshRun(runtime) {
  const fresh = createRuntime();
  if (!isObject(runtime)) return fresh;
  Object.assign(fresh, {
    statistics: normalizeRuntimeStatistics(runtime),
    settlementHistory: copyJson(listOf(runtime.settlementHistory)),
    activityHistory: copyJson(listOf(runtime.activityHistory)),
    lastSettlement: copyJson(runtime.lastSettlement ?? null),
    lastActivity: copyJson(runtime.lastActivity ?? null),
    recipeRotation: copyJson(runtime.recipeRotation ?? null),
    ladderMisses: readInteger(runtime.ladderMisses, 0, 0),
  });
  return keepPlanOnPlatform(fresh, runtime);
}

function keepPlanOnPlatform(fresh, runtime) {
  if (!livePlanMayBeOnPlatform(runtime?.pending)) return fresh;
  return {
    ...fresh,
    pending: runtime.pending,
    stopped: runtime.stopped === true,
    stopReason: textOf(runtime.stopReason),
    stopCode: textOf(runtime.stopCode),
  };
}

function resetRuntime(runtime) {
  return keepPlanOnPlatform(createRuntime(), runtime);
}

function recomputeSession(state) {
  state.offline.session = recalculateSession(state.offline);
}

// ---- settings ----

function keepRunFlagsSafe(settings, current) {
  for (const key of ONLY_OFF_FLAGS) if (settings[key] === true && current?.[key] !== true) settings[key] = false;
  for (const key of ONLY_ON_FLAGS) if (settings[key] !== true && current?.[key] === true) settings[key] = true;
  return settings;
}

function safeRunSettings(settings) {
  return keepRunFlagsSafe(settings, { dryRun: true, offlineOnly: true });
}

// The current settings overlaid with outside ones; live execution can only
// be switched off this way.
export function overlaySettings(current, given) {
  const merged = { ...copyJson(current ?? {}), ...(isObject(given) ? copyJson(given) : {}) };
  return keepRunFlagsSafe(normalizeWorkspaceSettings(merged), current ?? {});
}

// Whether outside settings switch any part of live authority off: a run flag
// or the real-mode switch set off, or dry run or offline-only set on.
export function withdrawsLiveAuthority(given) {
  if (!isObject(given)) return false;
  const offKeys = [...ONLY_OFF_FLAGS, "autoAdvance"];
  return (
    offKeys.some((key) => hasOwnKey(given, key) && given[key] !== true) ||
    ONLY_ON_FLAGS.some((key) => hasOwnKey(given, key) && given[key] === true)
  );
}

// A review stop keeps the run flags for an automatic resume; whatever
// switches live authority off forgets them, so a later confirmation of the
// held order cannot switch live betting back on.
export function forgetAutoResume(state) {
  if (isObject(state.recovery) && state.recovery.autoResume != null) state.recovery = { ...state.recovery, autoResume: null };
  return state;
}

export function applySettings(state, given = {}) {
  state.offline.settings = overlaySettings(state.offline.settings, given);
  if (withdrawsLiveAuthority(given)) forgetAutoResume(state);
  return state;
}

export function applyRealModeSettings(state) {
  state.offline.settings = normalizeWorkspaceSettings({ ...state.offline.settings, ...REAL_MODE_SETTINGS });
  return state;
}

// A rehearsal plan is never sent live, and nothing the rehearsal won or lost
// sets a live stake or side. At the switch to real mode every enabled
// strategy that follows the workspace drops its rehearsal plan, if it holds
// one, and starts afresh (ladder, side, streaks, stop; its record kept), as
// a start does, so that its next plan is built live. One holding a live plan
// is left as it is. Returns the ids of the strategies started afresh.
export function restartForRealRun(state) {
  const restarted = [];
  for (const strategy of listOf(state.offline.strategies)) {
    if (!isObject(strategy) || strategy.executionMode === "rehearsal" || strategy.enabled === false) continue;
    const id = textOf(strategy.id);
    const runtime = ownValue(state.offline.runtimes, id);
    if (!isObject(runtime) || isLivePlan(runtime.pending)) continue;
    setOwn(state.offline.runtimes, id, { ...freshRun(runtime), ladderMisses: 0, monitorResetIssue: textOf(runtime.monitorResetIssue) });
    restarted.push(id);
  }
  return restarted;
}

// ---- records ----

export function clearRecords(state) {
  const claimed = claimedPlanIds(state);
  state.offline = clearOfflineRecords(state.offline);
  state.dispatch = emptyLedger(state, claimed);
  state.events = [];
  state.recovery = { ...state.recovery, lastError: "" };
  return state;
}

export function clearLogs(state) {
  state.offline.logs = [];
  state.events = [];
  return state;
}

export function resetSession(state) {
  const claimed = claimedPlanIds(state);
  const runtimes = {};
  for (const strategy of listOf(state.offline.strategies)) {
    if (!isObject(strategy)) continue;
    setOwn(runtimes, textOf(strategy.id), resetRuntime(ownValue(state.offline.runtimes, textOf(strategy.id))));
  }
  for (const [id, runtime] of Object.entries(state.offline.runtimes ?? {})) {
    if (!hasOwnKey(runtimes, id) && livePlanMayBeOnPlatform(runtime?.pending)) setOwn(runtimes, id, resetRuntime(runtime));
  }
  state.offline.runtimes = runtimes;
  state.offline.session = createSessionTotals();
  state.offline.engineStopReason = "";
  state.dispatch = emptyLedger(state, claimed);
  state.events = [];
  return state;
}

export function clearLiveSessionTotals(state) {
  const settings = state.offline.settings;
  if (settings.engineRunning === true || settings.liveExecutionAuthorized === true || settings.armed === true) {
    throw new Error("工作区运行或真实授权期间不能清除真实总数据");
  }
  state.offline.liveSession = { ...state.offline.liveSession, net: 0, totalStaked: 0, wins: 0, losses: 0 };
  addWorkspaceEvent(state, {
    type: "live-session",
    status: "cleared",
    detail: "已清除顶部真实投注场次汇总，策略统计、回执和日志均保留",
  });
  return state;
}

function isReviewItem(plan) {
  return isObject(plan) && (plan.archiveStatus === "needs-review" || (!plan.archiveStatus && plan.requiresReview === true));
}

export function clearReviewPlans(state) {
  let removed = 0;
  if (isObject(state.legacyImport) && Array.isArray(state.legacyImport.historicalPlans)) {
    const kept = state.legacyImport.historicalPlans.filter((plan) => !isReviewItem(plan));
    removed += state.legacyImport.historicalPlans.length - kept.length;
    state.legacyImport = { ...state.legacyImport, historicalPlans: kept };
  }
  const { roundIssue, latestIssue } = realRoundIssues(state);
  for (const [id, runtime] of Object.entries(state.offline.runtimes ?? {})) {
    const plan = runtime?.pending;
    if (!isObject(plan)) continue;
    if (plan.archiveStatus === "needs-review" || isHistoricalReviewPlan(plan, roundIssue, latestIssue)) {
      setOwn(state.offline.runtimes, id, { ...runtime, pending: null });
      removed += 1;
    }
  }
  addWorkspaceEvent(state, {
    type: "review-plans",
    status: "cleared",
    detail: `已清除 ${removed} 项历史待核对记录，真实回执保留`,
  });
  return state;
}

// ---- strategies ----

export function saveStrategies(state, strategies = [], replaceStrategyIds = []) {
  const given = listOf(strategies).map(normalizeWorkspaceStrategy);
  if (given.length === 0) throw new Error("没有可保存的策略");
  const givenIds = new Set(given.map((strategy) => textOf(strategy.id)));
  const replaced = new Set(listOf(replaceStrategyIds).map(textOf));
  refuseWhilePlanOnPlatform(state, "替换该策略", [...replaced].filter((id) => !givenIds.has(id)));

  // A replaced strategy loses its runtime; one saved again under the same id
  // keeps only a plan that may be on the platform.
  const offline = state.offline;
  const runtimes = {};
  for (const [id, runtime] of Object.entries(offline.runtimes ?? {})) {
    if (!replaced.has(id)) setOwn(runtimes, id, runtime);
    else if (givenIds.has(id)) setOwn(runtimes, id, resetRuntime(runtime));
  }
  let list = listOf(offline.strategies).filter((strategy) => !replaced.has(textOf(strategy?.id)));

  const listedIds = new Set(list.map((strategy) => textOf(strategy?.id)));
  const byId = new Map(given.map((strategy) => [textOf(strategy.id), strategy]));
  list = list.map((strategy) => byId.get(textOf(strategy?.id)) ?? strategy);
  const added = given.filter((strategy) => !listedIds.has(textOf(strategy.id)));
  for (const id of givenIds) setOwn(runtimes, id, freshRun(ownValue(runtimes, id)));

  offline.strategies = [...added, ...list];
  offline.runtimes = runtimes;
  recomputeSession(state);
  return state;
}

export function toggleStrategy(state, strategyId, enabled) {
  const strategy = requireStrategy(state, strategyId);
  strategy.enabled = enabled === true;
  setOwn(state.offline.runtimes, textOf(strategy.id), freshRun(ownValue(state.offline.runtimes, textOf(strategy.id))));
  return state;
}

export function clearStrategyData(state, strategyId) {
  const id = textOf(strategyId);
  const runtime = ownValue(state.offline.runtimes, id);
  if (!isObject(runtime)) throw new Error("没有找到策略记录");
  const planId = isObject(runtime.pending) ? textOf(runtime.pending.id) : "";
  setOwn(state.offline.runtimes, id, resetRuntime(runtime));
  recomputeSession(state);
  if (planId) releasePlanIds(state, [planId]);
  return state;
}

// Returns whether the mode changed.
export function setStrategyExecutionMode(state, strategyId, executionMode) {
  const strategy = requireStrategy(state, strategyId);
  const mode = executionMode === "rehearsal" ? "rehearsal" : "inherit";
  if (strategy.executionMode === mode) return false;
  strategy.executionMode = mode;
  const settings = state.offline.settings;
  if (mode === "inherit" && settings.liveExecutionAuthorized === true && settings.dryRun !== true) {
    setOwn(state.offline.runtimes, textOf(strategy.id), freshRun(ownValue(state.offline.runtimes, textOf(strategy.id))));
  }
  return true;
}

export function deleteStrategy(state, strategyId) {
  return deleteStrategies(state, [strategyId]);
}

// Deletes all or none: a plan that may be on the platform refuses the whole
// deletion, so no strategy of a group is left behind half deleted.
export function deleteStrategies(state, strategyIds) {
  const ids = listOf(strategyIds)
    .map(textOf)
    .filter((id) => findStrategy(state, id) || hasOwnKey(state.offline.runtimes, id));
  if (ids.length === 0) return state;
  refuseWhilePlanOnPlatform(state, "删除该策略", ids);
  const gone = new Set(ids);
  state.offline.strategies = listOf(state.offline.strategies).filter((strategy) => !gone.has(textOf(strategy?.id)));
  for (const id of ids) if (hasOwnKey(state.offline.runtimes, id)) delete state.offline.runtimes[id];
  recomputeSession(state);
  return state;
}

// ---- import, profiles, export ----

function importLegacySave(state, saved) {
  const migration = migrateLegacyExtensionState(saved);
  const settings = overlaySettings(state.offline.settings, { ...migration.settings, ...LIVE_AUTHORITY_WITHDRAWN });
  const strategies = migration.strategies.map(normalizeWorkspaceStrategy);
  const offline = createOfflineState({ settings, strategies });
  for (const [id, runtime] of Object.entries(migration.runtimes)) setOwn(offline.runtimes, id, runtime);
  offline.drawHistory = migration.drawHistory;
  offline.accountHistory = listOf(migration.legacyArchive.accountHistory).slice(0, MAX_ACCOUNT_HISTORY);
  offline.logs = migration.logs;
  const latest = migration.drawHistory[0] ?? null;
  offline.page = {
    ...offline.page,
    latestDraw: latest ? copyJson(latest) : null,
    roundStatus: latest ? { issue: "", countdown: "离线", phase: "offline", label: "已导入旧版历史" } : null,
  };
  offline.session = recalculateSession(offline);
  state.offline = offline;
  state.adapter = { ...state.adapter, kind: "mock", mode: "mock", source: "local-mock", loggedIn: false };
  state.dispatch = createDispatchLedger();
  state.events = [];
  addWorkspaceEvent(state, {
    type: "legacy-import",
    status: "completed",
    detail: `已迁移旧扩展 ${migration.report.strategyCount} 个策略、${migration.report.drawCount} 期历史；旧网页会话和待发送计划未恢复`,
  });
  state.recovery = { ...state.recovery, lastError: "", status: "idle", consecutiveFailures: 0, autoResume: null };
  state.legacyImport = migration.legacyArchive;
  return state;
}

// The adapter's log, last sync and last error told of the replaced
// workspace's run; a connected page reports its own again.
function forgetAdapterRun(state) {
  state.adapter = { ...state.adapter, lastSyncAt: null, lastError: null, logs: [] };
}

export function importConfig(state, config = {}) {
  if (!isObject(config) || !Array.isArray(config.strategies) || config.strategies.length === 0) {
    throw new Error("配置缺少策略列表");
  }
  refuseWhilePlanOnPlatform(state, "导入配置");
  forgetAdapterRun(state);
  if (isLegacyExtensionState(config)) return importLegacySave(state, config);
  const given = isObject(config.settings) ? config.settings : {};
  const settings = overlaySettings(state.offline.settings, { ...given, ...LIVE_AUTHORITY_WITHDRAWN });
  const strategies = config.strategies.map(normalizeWorkspaceStrategy);
  state.offline = createOfflineState({ settings, strategies });
  state.dispatch = createDispatchLedger();
  state.events = [];
  return forgetAutoResume(state);
}

// Settings and strategies for a workspace made from another profile's (or
// from the defaults); it never starts in real mode.
export function profileTemplate(source) {
  const offline = source?.offline ?? {};
  const settings = isObject(offline.settings) ? offline.settings : DEFAULT_SETTINGS;
  return {
    settings: safeRunSettings(normalizeWorkspaceSettings({ ...copyJson(settings), engineRunning: false })),
    strategies: listOf(offline.strategies).map(normalizeWorkspaceStrategy),
  };
}

export function refuseOverwriteWhilePlanOnPlatform(state) {
  refuseWhilePlanOnPlatform(state, "覆盖该配置");
}

export function buildWorkspaceExport(state, slot) {
  const offline = state.offline ?? {};
  return copyJson({
    schemaVersion: CURRENT_STATE_VERSION,
    appVersion: APP_BUILD_VERSION,
    exportedAt: new Date().toISOString(),
    source: "local-mock",
    profile: { id: state.profileId, name: state.profileName, slot },
    runMode: offline.settings?.runMode,
    settings: offline.settings,
    session: offline.session,
    strategies: offline.strategies,
    strategyRecords: offline.runtimes,
    drawHistory: offline.drawHistory,
    accountHistory: offline.accountHistory ?? [],
    logs: offline.logs,
    receipts: state.dispatch?.receipts ?? [],
    events: state.events ?? [],
    recovery: state.recovery,
    legacyImport: state.legacyImport ?? null,
  });
}
