// The workspace pipeline: a workspace is created, started, stopped and
// recovered here, a rehearsal tick feeds one draw to the round engine, and
// pending plans are dispatched through an adapter behind the live safeguards
// (all-or-nothing preflight, recipe submit window, classification of every
// result, retry waits, emergency stop, stop for review).
//
// Every function takes a workspace, works on a copy and returns the copy.
//
// A wager must never be placed twice. Before a live plan goes to the adapter
// its "sending" state is handed to the caller's checkpoint, so a crash during
// the submission reloads into review (see `reviewInterruptedSubmissions`).
// Whatever may have reached the page (an error while the adapter was
// submitting, a missing result, a time-out, a duplicate refusal, a sent
// count, the uncertain and server-touched flags) marks the plan touched and
// uncertain, joins its id to the ledger and stops the engine for review; a
// retryable mark never turns such a result back into a retry.
import { CURRENT_STATE_VERSION, APP_BUILD_VERSION } from "../shared/version.js";
import { DEFAULT_SETTINGS, DEFAULT_STRATEGIES, hasOwnKey } from "../shared/constants.js";
import { sameIssue } from "../shared/issue.js";
import { newRehearsalSeed } from "../shared/rehearsal-seed.js";
import { toText as textOf } from "../shared/parser.js";
import {
  addWorkspaceEvent,
  createAdapterTelemetry,
  createDispatchLedger,
  createRecoveryState,
  MAX_LEDGER_RECEIPTS,
  MAX_SUBMITTED_PLAN_IDS,
} from "../shared/state.js";
import {
  SHORTFALL_SETTLEMENT_NOTE,
  classifyDispatchFailure,
  classifySubmissionResult,
  receiptShortfall,
  summarizeBatchProgress,
} from "../shared/dispatch.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../shared/live-authorization.js";
import {
  bindProvenOrders,
  boundOrderReason,
  boundOrdersOf,
  hasUnnumberedTwin,
  openPlanIssues,
  orderBoundElsewhere,
  resultOrders,
} from "../shared/proven-orders.js";
import { countdownSeconds, getRecipeSubmitGate } from "../shared/round-timing.js";
import { getLiveScheduleWindow } from "../shared/live-schedule.js";
import { addOfflineDraw, createOfflineState, setOfflineEngineRunning } from "../offline/engine.js";
import { getPlatformProfile } from "./platform-registry.js";
import { DataAdapter, PlatformAdapter, ResultAdapter } from "../adapters/contracts.js";
import { isObject, copyJson, errorText, listOf } from "../shared/values.js";

export {
  isUntouchedLivePlan,
  isHistoricalReviewPlan,
  partitionPendingPlansForDisplay,
  summarizeReviewPlans,
} from "../shared/dispatch.js";

export const REVIEW_STOP_REASON = "前一笔真实提交可能已被服务器受理，但回执未确认；后续策略已停止发送，请先核对订单和余额";
export const INTERRUPTED_SUBMISSION_DETAIL = "上次真实提交过程中程序中断，订单可能已到达平台；已停止自动发送，请先核对订单和余额";

const PRE_SUBMIT_PHASES = ["entry", "round", "route", "reset", "input", "selection", "import", "validate"];
const RUN_FLAGS = ["engineRunning", "dryRun", "armed", "liveExecutionAuthorized", "autoAdvanceUnlocked"];
const DRAW_FORMAT_ERROR = "开奖必须包含期号和百、十、个三个 0-9 数字";
const TIMEOUT_TEXT = /超时/;
const EXECUTOR_FAILURE_OPERATION = "submitAction-executor";
const RETRY_WAIT_MS = { round: 8000, transient: 6000, other: 5000 };

// ---- small helpers ----

function countOf(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

// A number from a record; blanks and non-numbers are NaN.
function numberOrNaN(value) {
  if (value === null || value === undefined || (typeof value === "string" && value.trim() === "")) return Number.NaN;
  return typeof value === "number" || typeof value === "string" ? Number(value) : Number.NaN;
}

function clockOf(options) {
  return typeof options?.now === "function" ? options.now : () => Date.now();
}

function isoAt(ms) {
  return new Date(ms).toISOString();
}

function safeCall(fn) {
  try {
    return fn();
  } catch {
    return undefined;
  }
}

function setOwn(record, key, value) {
  Object.defineProperty(record, key, { value, writable: true, enumerable: true, configurable: true });
}

// The engine state for an operation that changes it: the engine's own
// operations never change their input, so its records are shared; only what
// this module writes in place is copied: the settings, and every runtime
// with a pending plan, whose plan the dispatch marks as it goes. A copy of
// the whole engine state (its histories run to megabytes) would cost far
// more than the operation.
function copyEngineState(offline) {
  const next = { ...offline };
  if (isObject(offline.settings)) next.settings = copyJson(offline.settings);
  if (isObject(offline.runtimes)) {
    const runtimes = { ...offline.runtimes };
    for (const [id, runtime] of Object.entries(runtimes)) {
      if (isObject(runtime) && isObject(runtime.pending)) setOwn(runtimes, id, { ...runtime, pending: { ...runtime.pending } });
    }
    next.runtimes = runtimes;
  }
  return next;
}

// A copy of the workspace that an operation may change: every part as JSON
// would copy it, the engine state as `copyEngineState` does.
function copyWorkspace(state) {
  if (!isObject(state)) throw new TypeError("工作区数据无效");
  if (!isObject(state.offline)) throw new TypeError("工作区缺少引擎状态");
  const next = {};
  for (const key of Object.keys(state)) {
    if (key === "offline") {
      next.offline = copyEngineState(state.offline);
      continue;
    }
    const text = JSON.stringify(state[key]);
    if (text !== undefined) setOwn(next, key, JSON.parse(text));
  }
  next.dispatch = isObject(next.dispatch) ? next.dispatch : createDispatchLedger();
  next.dispatch.submittedPlanIds = Array.isArray(next.dispatch.submittedPlanIds) ? next.dispatch.submittedPlanIds : [];
  next.dispatch.receipts = Array.isArray(next.dispatch.receipts) ? next.dispatch.receipts : [];
  next.recovery = { ...createRecoveryState(), ...(isObject(next.recovery) ? next.recovery : {}) };
  next.adapter = isObject(next.adapter) ? next.adapter : createAdapterTelemetry(next.profileId);
  next.events = Array.isArray(next.events) ? next.events : [];
  return next;
}

function addEvent(state, event, nowMs) {
  return addWorkspaceEvent(state, event, isoAt(nowMs));
}

function strategyOf(state, strategyId) {
  const strategies = Array.isArray(state.offline.strategies) ? state.offline.strategies : [];
  return strategies.find((strategy) => isObject(strategy) && textOf(strategy.id) === textOf(strategyId)) ?? null;
}

function pendingEntries(state) {
  const runtimes = isObject(state.offline.runtimes) ? state.offline.runtimes : {};
  return Object.entries(runtimes)
    .filter(([, runtime]) => isObject(runtime) && isObject(runtime.pending))
    .map(([strategyId, runtime]) => ({ strategyId, plan: runtime.pending }));
}

// A plan id that was or may have been sent is kept in the ledger, so the same
// plan is never sent again.
export function rememberSubmittedPlanId(state, planId) {
  rememberPlanId(state, "submittedPlanIds", planId);
}

// A plan only simulated in rehearsal is kept apart: it is never simulated
// again, but it touched no page, so a real plan that happens to carry the
// same id (strategy and source issue) is still sent.
function rememberSimulatedPlanId(state, planId) {
  rememberPlanId(state, "simulatedPlanIds", planId);
}

function rememberPlanId(state, list, planId) {
  const id = textOf(planId);
  if (!id) return;
  const ids = listOf(state.dispatch?.[list]).filter((known) => textOf(known) !== id);
  state.dispatch = { ...state.dispatch, [list]: [...ids, id].slice(-MAX_SUBMITTED_PLAN_IDS) };
}

// A confirmed plan's result joins the ledger's receipts, newest first: what
// it proved (an order number, or none) tells later plans of the issue.
export function recordLedgerReceipt(state, result, planId, time) {
  const receipts = listOf(state.dispatch?.receipts);
  state.dispatch = { ...state.dispatch, receipts: [{ ...result, planId, time }, ...receipts].slice(0, MAX_LEDGER_RECEIPTS) };
}

function forceSafeRunFlags(settings) {
  settings.engineRunning = false;
  settings.dryRun = true;
  settings.armed = false;
  settings.liveExecutionAuthorized = false;
  settings.autoAdvanceUnlocked = false;
}

function saveAutoResume(state, plan) {
  const settings = state.offline.settings;
  state.recovery.autoResume = {
    issue: textOf(plan.targetIssue),
    strategyId: textOf(plan.strategyId),
    settings: Object.fromEntries(RUN_FLAGS.map((key) => [key, settings[key] === true])),
  };
}

// The review stop: the run flags as they were are kept for an automatic
// resume once a read-only check confirms the orders, then everything goes
// safe and the workspace waits for review.
function stopForReview(state, plan, reason) {
  // A workspace already stopped keeps the resume record of its earlier stop.
  if (state.offline.settings.engineRunning === true || !isObject(state.recovery.autoResume)) saveAutoResume(state, plan);
  forceSafeRunFlags(state.offline.settings);
  state.offline.engineStopReason = reason;
  state.recovery.lastError = reason;
  state.recovery.status = "blocked";
  state.recovery.postDrawWaitUntil = null;
}

// ---- adapter telemetry ----

function refreshTelemetry(state, adapter) {
  const previous = isObject(state.adapter) ? state.adapter : createAdapterTelemetry(state.profileId);
  const connection = safeCall(() => adapter.getConnectionState?.()) ?? {};
  const pageState = safeCall(() => adapter.getPageState?.());
  const logs = safeCall(() => adapter.getLogs?.({ limit: 100 }));
  const lastError = safeCall(() => adapter.getLastError?.());
  state.adapter = {
    ...previous,
    source: connection.source || previous.source || "unknown",
    connectionState: connection.state || previous.connectionState || "unknown",
    sessionKey: connection.sessionKey || pageState?.sessionKey || previous.sessionKey || "",
    lastSyncAt: connection.lastSyncAt ?? previous.lastSyncAt ?? null,
    lastError: lastError ?? null,
    pageState: pageState === undefined ? previous.pageState ?? null : copyJson(pageState),
    logs: Array.isArray(logs) ? copyJson(logs.slice(0, 100)) : [],
  };
}

// ---- lifecycle ----

export function createUnifiedState({
  profileId = "page-3",
  settings = {},
  strategies = DEFAULT_STRATEGIES,
  rehearsalSeed = newRehearsalSeed(),
} = {}) {
  const profile = getPlatformProfile(profileId);
  return {
    schemaVersion: CURRENT_STATE_VERSION,
    appVersion: APP_BUILD_VERSION,
    profileId: profile.id,
    profileName: profile.name,
    rehearsalSeed,
    adapter: createAdapterTelemetry(profile.id),
    offline: createOfflineState({ settings: { ...copyJson(DEFAULT_SETTINGS), ...(isObject(settings) ? settings : {}) }, strategies }),
    dispatch: createDispatchLedger(),
    events: [],
    recovery: createRecoveryState(),
  };
}

function startDetail(state) {
  if (state.adapter.source === "remote-page") return "真实页面工作区已启动，计划等待授权后提交";
  // Real mode before the page has reported: nothing runs on local draws.
  if (state.offline?.settings?.autoAdvance === true) return "真实运行已启动，等待真实页面连接后按页面开奖推进";
  return "本地 Mock 工作区已启动";
}

export function startWorkspace(state, options = {}) {
  const now = clockOf(options);
  const next = copyWorkspace(state);
  next.offline = setOfflineEngineRunning(next.offline, true);
  next.recovery.lastError = "";
  addEvent(next, {
    type: "workspace",
    status: "running",
    detail: startDetail(next),
  }, now());
  return next;
}

export function stopWorkspace(state, reason = "用户停止工作区", options = {}) {
  const now = clockOf(options);
  const next = copyWorkspace(state);
  next.offline = setOfflineEngineRunning(next.offline, false);
  next.offline.engineStopReason = reason;
  addEvent(next, { type: "workspace", status: "stopped", detail: reason }, now());
  return next;
}

function isInterruptedSubmission(plan) {
  return isObject(plan) && textOf(plan.executionMode).trim() === "live" && textOf(plan.dispatchStatus).trim() === "sending";
}

// A live plan still "sending" in a stored workspace was being submitted when
// the program ended: its order may be on the platform. It goes to review and
// the engine stops; it is never sent again on its own and never skipped.
function markInterruptedSubmissions(state, nowMs) {
  const interrupted = pendingEntries(state).filter(({ plan }) => isInterruptedSubmission(plan));
  if (interrupted.length === 0) return false;
  for (const { plan } of interrupted) {
    Object.assign(plan, {
      dispatchStatus: "partial",
      dispatchDetail: INTERRUPTED_SUBMISSION_DETAIL,
      requiresReview: true,
      uncertain: true,
      touchedServer: true,
    });
    rememberSubmittedPlanId(state, plan.id);
  }
  const first = interrupted[0].plan;
  stopForReview(state, first, REVIEW_STOP_REASON);
  addEvent(state, {
    type: "dispatch-review",
    status: "blocked",
    source: "remote-page",
    issue: textOf(first.targetIssue),
    strategyId: textOf(first.strategyId),
    detail: INTERRUPTED_SUBMISSION_DETAIL,
  }, nowMs);
  return true;
}

export function reviewInterruptedSubmissions(state, options = {}) {
  const next = copyWorkspace(state);
  markInterruptedSubmissions(next, clockOf(options)());
  return next;
}

// Used when a loaded workspace was running. An interrupted live submission
// keeps it stopped for review instead.
export function recoverWorkspace(state, options = {}) {
  const now = clockOf(options);
  const next = copyWorkspace(state);
  if (markInterruptedSubmissions(next, now())) return next;
  const settings = next.offline.settings;
  // Live authority is kept, never switched on: arming and leaving dry run
  // belong to the switch to real mode alone.
  const live = settings.liveExecutionAuthorized === true && settings.autoAdvanceUnlocked === true &&
    settings.armed === true && settings.dryRun !== true;
  Object.assign(settings, { engineRunning: true, dryRun: !live, offlineOnly: !live, armed: live, liveExecutionAuthorized: live });
  next.adapter = {
    ...next.adapter,
    kind: "mock",
    mode: "mock",
    source: "local-mock",
    loggedIn: false,
    connectionState: "idle",
    lastSyncAt: null,
    lastError: null,
    logs: [],
  };
  const pendingRecovered = pendingEntries(next).length > 0;
  next.recovery.pendingRecovered = pendingRecovered;
  addEvent(next, {
    type: "recovery",
    status: "running",
    detail: pendingRecovered ? "已恢复未结算计划并继续本地 Mock 演练" : "已恢复本地 Mock 工作区运行态",
  }, now());
  return next;
}

// ---- diagnostics ----

function firstChars(value, count) {
  return textOf(value).slice(0, count);
}

export function summarizeDiagnostics(diagnostics) {
  if (!isObject(diagnostics)) return "";
  const parts = [];
  const has = (key) => diagnostics[key] !== undefined && diagnostics[key] !== null && diagnostics[key] !== "";
  if (has("phase")) parts.push(`phase=${diagnostics.phase}`);
  if (has("route") || has("actualRoute")) parts.push(`route=${textOf(diagnostics.route)}/${textOf(diagnostics.actualRoute)}`);
  if (has("activeSelectionCount") || has("selectionCount")) {
    parts.push(`选号=${countOf(diagnostics.activeSelectionCount)}/${countOf(diagnostics.selectionCount)}`);
  }
  if (diagnostics.hasSubmit !== undefined && diagnostics.hasSubmit !== null) parts.push(`submit=${diagnostics.hasSubmit ? "有" : "无"}`);
  if (has("confirmation")) parts.push(`confirm=${diagnostics.confirmation}`);
  if (Array.isArray(diagnostics.responseUrls)) {
    const last = diagnostics.responseUrls[diagnostics.responseUrls.length - 1];
    parts.push(`response=${diagnostics.responseUrls.length === 0 ? "无" : textOf(last).slice(-120)}`);
  }
  if (Array.isArray(diagnostics.responseEvents) && diagnostics.responseEvents.length > 0) {
    const last = diagnostics.responseEvents[diagnostics.responseEvents.length - 1];
    if (isObject(last)) {
      if (last.status !== undefined && last.status !== null) parts.push(`status=${last.status}`);
      if (last.code !== undefined && last.code !== null) parts.push(`code=${last.code}`);
      if (last.message !== undefined && last.message !== null) parts.push(`message=${firstChars(last.message, 120)}`);
    }
  }
  if (has("error")) parts.push(`error=${firstChars(diagnostics.error, 120)}`);
  return parts.length === 0 ? "" : `（${parts.join("，")}）`;
}

// ---- preflight ----

function isNonEmptyObject(value) {
  return isObject(value) && Object.keys(value).length > 0;
}

function accountBalance(account) {
  const balance = numberOrNaN(account.balance);
  return hasOwnKey(account, "balance") && account.balance !== null && account.balance !== undefined ? balance : numberOrNaN(account.surplus);
}

function latestDrawIssue(state) {
  const history = Array.isArray(state.offline.drawHistory) ? state.offline.drawHistory : [];
  return textOf(history[0]?.issue ?? state.offline.page?.latestDraw?.issue).trim();
}

function hasCurrentPlanErrors(state) {
  const errors = isObject(state.offline.planErrors) ? Object.values(state.offline.planErrors) : [];
  const latest = latestDrawIssue(state);
  return errors.some((entry) => !latest || sameIssue(entry?.issue, latest));
}

function formatAmount(value) {
  return String(Math.round(value * 1000) / 1000);
}

// Why no live plan may go out now for the workspace's daily run window, or
// "": outside an enabled window live plans wait; the page is still read and
// a rehearsal still runs.
function runWindowHold(settings, nowMs) {
  const schedule = settings?.liveSchedule;
  if (schedule?.enabled !== true) return "";
  const window = getLiveScheduleWindow(schedule, nowMs);
  if (!window.valid) return `运行时间窗口无效（${window.reason}），真实计划暂不发送`;
  if (window.active) return "";
  return `当前在运行时间窗口（北京时间 ${window.startTime}-${window.stopTime}）外，真实计划暂不发送`;
}

function preflightHold(state, pageState, candidates, actionable, options) {
  const outsideWindow = runWindowHold(state.offline.settings, clockOf(options)());
  if (outsideWindow) return outsideWindow;
  const target = textOf(candidates[0].plan.targetIssue);
  const round = isObject(pageState?.roundStatus) ? pageState.roundStatus : null;
  const pageIssue = textOf(round?.issue).trim();
  if (
    options.requireOpen === true &&
    (!round || !sameIssue(pageIssue, target) || round.phase !== "open" || textOf(round.countdown).trim() === "00:00")
  ) {
    return pageIssue && !sameIssue(pageIssue, target) ? `等待 ${target} 期开盘（页面当前为 ${pageIssue} 期）` : `等待 ${target} 期开盘`;
  }
  const account = pageState?.latestAccount;
  const balance = isNonEmptyObject(account) ? accountBalance(account) : Number.NaN;
  const trusted = !isNonEmptyObject(account) || (Number.isFinite(balance) && balance >= 0 && account.balanceTrusted !== false);
  if (!trusted) return "等待读取当前游戏页可用余额，计划尚未发送";
  const cost = actionable.reduce((sum, { plan }) => sum + Math.max(0, Number(plan.roundCost) || 0), 0);
  if (Number.isFinite(balance) && balance > 0 && cost > 0 && cost > balance + 0.001) {
    return `本期合计成本 ${formatAmount(cost)} 超过页面可用额度 ${formatAmount(balance)}，已暂停发送；请降低注数或先补充额度`;
  }
  if (hasCurrentPlanErrors(state)) return "存在策略计划生成错误，已阻止本批发送";
  return "";
}

function holdPlan(state, entry, detail, nowMs) {
  entry.plan.dispatchStatus = "planned";
  entry.plan.dispatchDetail = detail;
  addEvent(state, {
    type: "submit",
    status: "waiting",
    source: "remote-page",
    issue: textOf(entry.plan.targetIssue),
    strategyId: textOf(entry.plan.strategyId),
    detail,
  }, nowMs);
}

function numberOr(value, fallback) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) && number > 0 ? number : fallback;
}

// Recipe plans outside their submit window wait for it; the retry timer is
// set to the moment the window opens.
function holdRecipePlans(state, waiting, pageState, now) {
  const first = waiting[0].plan;
  const submit = numberOr(first.recipeSubmitDelaySeconds, 3);
  const lead = Math.max(submit, numberOr(first.recipePreparationLeadSeconds, 45));
  const countdown = countdownSeconds(pageState.roundStatus?.countdown);
  const waitMs = countdown === null ? 1000 : Math.max(0, countdown - lead) * 1000;
  for (const entry of waiting) {
    const detail = countdown === null
      ? `等待读取 ${textOf(entry.plan.targetIssue)} 期距封盘倒计时后再预载（提前 ${lead} 秒预载，最后 ${submit} 秒提交）`
      : `等待组码轮换预载窗口：距封盘 ${countdown} 秒，提前 ${lead} 秒预载，最后 ${submit} 秒提交`;
    holdPlan(state, entry, detail, now());
  }
  state.recovery.status = "retrying";
  state.recovery.postDrawWaitUntil = isoAt(now() + waitMs);
}

// ---- classification of one result ----

function resultMayHaveReachedPage(result, thrownWhileSubmitting) {
  if (thrownWhileSubmitting) return true;
  if (result.uncertain === true || result.touchedServer === true) return true;
  if (countOf(result.sentCount) > 0) return true;
  const reason = textOf(result.reason);
  if (classifyDispatchFailure(reason, 0).duplicate === true) return true;
  const phase = textOf(result.diagnostics?.phase).trim();
  return TIMEOUT_TEXT.test(reason) && !PRE_SUBMIT_PHASES.includes(phase);
}

const SIMULATED_PAGE_ANSWER = "真实页面返回了模拟回执，订单可能已到达平台，需要核对";

function thrownResult(error) {
  const reason = errorText(error, "真实页面提交异常");
  return { status: "failed", simulated: false, sentCount: 0, reason, diagnostics: { phase: "adapter", error: reason } };
}

function isSuccess(result) {
  return result.status === "confirmed" || result.simulated === true;
}

function failureDetail(plan, result) {
  let detail = textOf(result.reason).trim() || "真实页面提交失败";
  const progress = summarizeBatchProgress(plan);
  if (progress) {
    detail += `（已受理 ${progress.acceptedGroups}/${progress.plannedGroups} 注，已完成 ${progress.acceptedBatches}/${progress.plannedBatches} 批）`;
  }
  return detail + summarizeDiagnostics(result.diagnostics);
}

// ---- dispatch ----

// A plan built for rehearsal is never sent live: only live plans go to the
// page, and only dry-run plans to a rehearsal adapter.
function isCandidate(state, entry, remote) {
  const id = textOf(entry.plan.id);
  if (state.dispatch.submittedPlanIds.includes(id)) return false;
  if (!remote) return textOf(entry.plan.executionMode) === "dry-run" && !listOf(state.dispatch.simulatedPlanIds).includes(id);
  if (textOf(entry.plan.executionMode).trim() !== "live") return false;
  const strategy = strategyOf(state, entry.strategyId);
  if (strategy?.executionMode === "rehearsal") return false;
  const status = textOf(entry.plan.dispatchStatus).trim() || "planned";
  return status === "planned" || status === "simulated";
}

function remoteSubmitOptions(state, entry, options) {
  const authorization = typeof options.authorization === "string" && options.authorization !== "" ? options.authorization : DEFAULT_LIVE_AUTHORIZATION_WORD;
  return {
    authorization,
    requireOpen: options.requireOpen === true,
    waitForResponse: options.waitForResponse !== false,
    responseTimeoutMs: options.responseTimeoutMs,
    sendDelayMs: options.sendDelayMs,
    selectors: copyJson(state.offline.settings.selectors ?? {}),
    boundOrders: boundOrdersOf(state.dispatch, entry.plan.targetIssue),
    unnumberedTwin: hasUnnumberedTwin(state.dispatch, entry.plan),
    onBatchProgress: async (progress) => {
      entry.plan.batchProgress = isObject(progress) ? copyJson(progress) : null;
      if (typeof options.persistCheckpoint === "function") await options.persistCheckpoint(copyWorkspace(state));
    },
  };
}

async function submitOne(adapter, state, entry, remote, options) {
  let result;
  let thrownWhileSubmitting = false;
  try {
    result = remote ? await adapter.submitAction(copyJson(entry.plan), remoteSubmitOptions(state, entry, options)) : await adapter.submitAction(copyJson(entry.plan));
  } catch (error) {
    result = thrownResult(error);
    // A throw is a refusal before sending unless the error says otherwise or
    // the adapter was already in the middle of submitting.
    const flagged = isObject(error) && (error.uncertain === true || error.touchedServer === true);
    const connection = safeCall(() => adapter.getConnectionState());
    thrownWhileSubmitting = remote && (flagged || connection?.state === "submitting");
  }
  // A result that cannot be read is as good as lost.
  result = isObject(result) ? safeCall(() => copyJson(result)) : undefined;
  if (!isObject(result)) {
    result = {
      status: "failed",
      simulated: false,
      sentCount: 0,
      reason: remote ? "页面未返回提交结果，订单可能已到达平台" : "演练适配器未返回提交结果",
    };
    thrownWhileSubmitting = remote;
  }
  // The page never simulates: a plan handed to it that comes back "simulated"
  // may have been taken, so it is held for review as possibly sent.
  if (remote && result.simulated === true) {
    result = {
      ...result,
      ok: false,
      status: "failed",
      simulated: false,
      reason: SIMULATED_PAGE_ANSWER,
      receipt: null,
      touchedServer: true,
      uncertain: true,
      retryable: false,
    };
  }
  // The page adapter records a rejected executor call under this operation:
  // the payload had gone to the bridge, so it may have reached the page.
  if (remote && !isSuccess(result) && safeCall(() => adapter.getLastError())?.operation === EXECUTOR_FAILURE_OPERATION) {
    thrownWhileSubmitting = true;
  }
  if (remote && !isSuccess(result) && resultMayHaveReachedPage(result, thrownWhileSubmitting)) {
    result.uncertain = true;
    result.touchedServer = true;
  }
  // A confirmation by an order that already proved another plan proves
  // nothing: what this plan's own request did is unknown.
  const taken = remote && isSuccess(result) ? orderBoundElsewhere(state.dispatch, resultOrders(result, entry.plan.id, entry.plan.targetIssue)) : null;
  if (taken) {
    return { ...result, ok: false, status: "failed", reason: boundOrderReason(taken), receipt: null, touchedServer: true, uncertain: true, retryable: false };
  }
  return result;
}

function endBatch(state, later, detail, nowMs) {
  for (const entry of later) holdPlan(state, entry, detail, nowMs);
}

async function persistSending(state, options) {
  if (typeof options.persistCheckpoint !== "function") return "缺少本地检查点保存，真实计划未发送";
  try {
    await options.persistCheckpoint(copyWorkspace(state));
    return "";
  } catch (error) {
    return `本地状态保存失败，真实计划未发送：${errorText(error, "未知错误")}`;
  }
}

// What the user's stop says of a plan it keeps: the codes taken, the rest not sent.
function partlySentDetail(plan, accepted) {
  const progress = summarizeBatchProgress(plan);
  const plannedGroups = progress ? progress.plannedGroups : Array.isArray(plan.codes) ? plan.codes.length : 0;
  const acceptedGroups = progress ? progress.acceptedGroups : accepted;
  return `用户急停：已受理 ${acceptedGroups}/${plannedGroups} 注，剩余批次未发送；已保留计划待核对`;
}

// The plans a stop meets before they go out: one whose earlier batch the
// platform took is kept, partly sent, for review; the others are cancelled.
// The details of the plans kept.
function stopPlansLeft(state, left) {
  const kept = [];
  for (const entry of left) {
    const plan = entry.plan;
    if (summarizeBatchProgress(plan)) {
      Object.assign(plan, { dispatchStatus: "partial", dispatchDetail: partlySentDetail(plan, 0), touchedServer: true, requiresReview: true });
      rememberSubmittedPlanId(state, plan.id);
      kept.push(plan.dispatchDetail);
    } else {
      plan.dispatchStatus = "cancelled";
      plan.dispatchDetail = "因用户急停，本计划未发送";
    }
  }
  return kept;
}

function stopSafely(state, detail, kept) {
  forceSafeRunFlags(state.offline.settings);
  // After the user's stop only the user starts again.
  state.recovery.autoResume = null;
  state.offline.engineStopReason = detail;
  state.recovery.status = kept ? "blocked" : "stopped";
  state.recovery.postDrawWaitUntil = null;
}

function applyUserStop(state, entry, result, later, nowMs) {
  const plan = entry.plan;
  const accepted = countOf(result.sentCount);
  // A stop that met a batch already handed to the page (uncertain or touched)
  // is kept for review like accepted orders, never shown as "not sent".
  const kept = accepted > 0 || result.uncertain === true || result.touchedServer === true;
  const detail = kept ? partlySentDetail(plan, accepted) : "用户急停：计划未发送，已取消本轮剩余批次";
  Object.assign(plan, {
    dispatchStatus: kept ? "partial" : "cancelled",
    dispatchDetail: detail,
    touchedServer: kept,
    uncertain: result.uncertain === true,
    requiresReview: kept,
  });
  if (kept) rememberSubmittedPlanId(state, plan.id);
  const [keptLater] = stopPlansLeft(state, later);
  stopSafely(state, detail, kept || Boolean(keptLater));
  state.recovery.lastError = kept ? detail : keptLater ?? "";
  addEvent(state, {
    type: "submit",
    status: "stopped",
    source: "remote-page",
    issue: textOf(plan.targetIssue),
    strategyId: textOf(plan.strategyId),
    detail,
  }, nowMs);
}

// A stop the user asked for while a batch was under way, met between two
// plans: whatever the adapter answered for the plans before, the plans left
// are not sent and the workspace goes safe.
function applyStopRequest(state, left, nowMs) {
  const kept = stopPlansLeft(state, left).length;
  const unsent = left.length - kept;
  const detail = kept > 0
    ? `用户急停：本批剩余 ${unsent} 项计划未发送，${kept} 项已部分受理的计划已保留待核对`
    : `用户急停：本批剩余 ${left.length} 项计划未发送`;
  stopSafely(state, detail, kept > 0);
  if (kept > 0) state.recovery.lastError = detail;
  addEvent(state, { type: "submit", status: "stopped", source: "remote-page", detail }, nowMs);
}

function strategyNameOf(state, entry) {
  return textOf(strategyOf(state, entry.strategyId)?.name ?? entry.plan.strategyName);
}

function recordSuccess(state, entry, result, remote, nowMs) {
  const plan = entry.plan;
  const simulated = result.simulated === true;
  // Only a rehearsal adapter's answer keeps the plan apart as simulated: a
  // plan handed to the page is sent, whatever the answer claims.
  if (simulated && !remote) rememberSimulatedPlanId(state, plan.id);
  else rememberSubmittedPlanId(state, plan.id);
  recordLedgerReceipt(state, result, plan.id, isoAt(nowMs));
  if (!simulated) state.dispatch = bindProvenOrders(state.dispatch, resultOrders(result, plan.id, plan.targetIssue), openPlanIssues(state));
  plan.dispatchStatus = simulated ? "simulated" : "confirmed";
  const shortfall = simulated ? null : receiptShortfall(result.receipt);
  plan.dispatchShortfall = shortfall;
  plan.dispatchDetail = simulated
    ? "已生成本地 Mock 回执"
    : shortfall
      ? `真实页面回执已核验（本期受理 ${shortfall.accepted}/${shortfall.planned} 注，被拒 ${shortfall.rejected} 注；${SHORTFALL_SETTLEMENT_NOTE}）`
      : "真实页面回执已核验";
  const name = strategyNameOf(state, entry);
  addEvent(state, {
    type: "submit",
    status: simulated ? "simulated" : "confirmed",
    source: remote ? "remote-page" : "local-mock",
    issue: textOf(plan.targetIssue),
    strategyId: textOf(plan.strategyId),
    detail: simulated ? `${name} 已生成本地 Mock 回执` : `${name} 已收到真实页面回执`,
    ...(remote && !simulated ? { sound: "success" } : {}),
  }, nowMs);
}

// Records a refused or unclear submission. False when the batch ends here:
// a review stop, or a round or page-busy failure that holds the rest.
function recordFailure(state, entry, result, later, remote, now) {
  const plan = entry.plan;
  const found = classifySubmissionResult(result) ?? { scope: "strategy", status: "failed", requiresReview: false, reason: textOf(result.reason) };
  if (found.reason !== undefined) result.reason = found.reason;
  const sent = countOf(result.sentCount);
  plan.dispatchStatus = found.status === "planned" ? "planned" : sent > 0 ? "partial" : "failed";
  plan.touchedServer = result.touchedServer === true;
  plan.uncertain = result.uncertain === true;
  plan.dispatchDiagnostics = isObject(result.diagnostics) ? copyJson(result.diagnostics) : null;
  plan.dispatchDetail = failureDetail(plan, result);
  if (plan.touchedServer || plan.uncertain || sent > 0) rememberSubmittedPlanId(state, plan.id);
  addEvent(state, {
    type: "submit",
    status: found.status === "planned" ? "waiting" : "failed",
    source: remote ? "remote-page" : "local-mock",
    issue: textOf(plan.targetIssue),
    strategyId: textOf(plan.strategyId),
    detail: plan.dispatchDetail,
    ...(remote && found.status !== "planned" ? { sound: "fail" } : {}),
  }, now());

  if (remote && (plan.uncertain || found.requiresReview === true)) {
    plan.requiresReview = true;
    stopForReview(state, plan, REVIEW_STOP_REASON);
    endBatch(state, later, REVIEW_STOP_REASON, now());
    addEvent(state, {
      type: "dispatch-review",
      status: "blocked",
      source: "remote-page",
      issue: textOf(plan.targetIssue),
      strategyId: textOf(plan.strategyId),
      detail: REVIEW_STOP_REASON,
    }, now());
    return false;
  }
  if (found.status !== "planned") return true;
  state.recovery.status = "retrying";
  state.recovery.postDrawWaitUntil = isoAt(now() + (RETRY_WAIT_MS[found.scope] ?? RETRY_WAIT_MS.other));
  if (found.scope !== "round" && found.scope !== "transient") return true;
  const fallback = found.scope === "round" ? "当前期尚未开盘" : "上一笔页面提交任务尚未结束";
  endBatch(state, later, (textOf(result.reason).trim() || fallback) + summarizeDiagnostics(result.diagnostics), now());
  return false;
}

export async function dispatchPendingWorkspacePlans(state, adapter, options = {}) {
  PlatformAdapter.assert(adapter);
  const now = clockOf(options);
  const next = copyWorkspace(state);
  const settings = next.offline.settings ?? {};
  if (settings.engineRunning !== true) return { state: next, submissions: [] };

  const connection = adapter.getConnectionState();
  // Dry run and offline-only each keep the whole dispatch off the live path.
  const liveAllowed = settings.dryRun !== true && settings.offlineOnly !== true;
  const authorised = options.liveAuthorized === true || settings.liveExecutionAuthorized === true;
  const remote = liveAllowed && authorised && connection?.source === "remote-page";
  const candidates = pendingEntries(next).filter((entry) => isCandidate(next, entry, remote));
  const submissions = [];
  let actionable = candidates;

  if (remote && candidates.length > 0) {
    const pageState = adapter.getPageState() ?? {};
    const waiting = candidates.filter((entry) => {
      const gate = getRecipeSubmitGate(entry.plan, pageState.roundStatus);
      return gate.required && gate.waiting;
    });
    actionable = candidates.filter((entry) => !waiting.includes(entry));
    const hold = preflightHold(next, pageState, candidates, actionable, options);
    if (hold) {
      for (const entry of candidates) holdPlan(next, entry, hold, now());
      refreshTelemetry(next, adapter);
      return { state: next, submissions };
    }
    if (waiting.length > 0) {
      holdRecipePlans(next, waiting, pageState, now);
      if (actionable.length === 0) {
        refreshTelemetry(next, adapter);
        return { state: next, submissions };
      }
    }
  }

  const stopRequested = typeof options.stopRequested === "function" ? options.stopRequested : () => false;
  for (let index = 0; index < actionable.length; index += 1) {
    const entry = actionable[index];
    const plan = entry.plan;
    const later = actionable.slice(index + 1);
    if (remote && stopRequested()) {
      applyStopRequest(next, actionable.slice(index), now());
      break;
    }
    if (remote) {
      Object.assign(plan, {
        executionMode: "live",
        executionSource: "remote-page",
        dispatchStatus: "sending",
        dispatchDetail: "真实页面提交中，等待可核验回执",
      });
      const refused = await persistSending(next, options);
      if (refused) {
        // Nothing went to the adapter: the plans wait for the next trigger.
        holdPlan(next, entry, refused, now());
        endBatch(next, later, refused, now());
        next.recovery.lastError = refused;
        break;
      }
      // A stop asked for while the checkpoint was being written wins as well:
      // the plan has not gone to the adapter yet.
      if (stopRequested()) {
        applyStopRequest(next, actionable.slice(index), now());
        break;
      }
    }

    const result = await submitOne(adapter, next, entry, remote, options);
    if (hasOwnKey(result, "batchProgress")) plan.batchProgress = isNonEmptyObject(result.batchProgress) ? copyJson(result.batchProgress) : null;
    submissions.push(result);

    if (result.stoppedByUser === true) {
      applyUserStop(next, entry, result, later, now());
      break;
    }
    if (isSuccess(result)) {
      recordSuccess(next, entry, result, remote, now());
      continue;
    }

    if (!recordFailure(next, entry, result, later, remote, now)) break;
  }

  next.adapter = {
    ...next.adapter,
    loggedIn: typeof adapter.loggedIn === "boolean" ? adapter.loggedIn : next.adapter.loggedIn,
    externalRequestCount: Number.isFinite(adapter.externalRequestCount) ? adapter.externalRequestCount : 0,
    submissionCount: Number.isFinite(adapter.submissionCount) ? adapter.submissionCount : next.dispatch.receipts.length,
  };
  refreshTelemetry(next, adapter);
  return { state: next, submissions };
}

// ---- tick ----

function readDraw(response) {
  const source = isObject(response?.draw) ? response.draw : response;
  const issue = textOf(source?.issue).trim();
  const digits = Array.isArray(source?.digits) ? source.digits.map((digit) => numberOrNaN(digit)) : [];
  const valid = /^[0-9]{1,8}$/.test(issue) && digits.length === 3 && digits.every((digit) => Number.isInteger(digit) && digit >= 0 && digit <= 9);
  if (!valid) throw new Error(DRAW_FORMAT_ERROR);
  return { issue, digits };
}

function settlementsOf(offline, issue) {
  const runtimes = isObject(offline.runtimes) ? Object.values(offline.runtimes) : [];
  return runtimes
    .map((runtime) => runtime?.lastSettlement)
    .filter((settlement) => isObject(settlement) && sameIssue(settlement.issue, issue))
    .map(copyJson);
}

export async function tickWorkspace(state, adapter, options = {}) {
  ResultAdapter.assert(adapter);
  PlatformAdapter.assert(adapter);
  DataAdapter.assert(adapter);
  const now = clockOf(options);
  let next = copyWorkspace(state);
  const failures = Math.max(0, Math.floor(Number(next.recovery.consecutiveFailures) || 0));
  try {
    const login = typeof adapter.login === "function" ? await adapter.login() : null;
    const status = (await adapter.getStatus()) ?? {};
    next.adapter = {
      ...next.adapter,
      kind: "mock",
      mode: status.mode || "mock",
      source: status.source || "local-mock",
      loggedIn: typeof status.loggedIn === "boolean" ? status.loggedIn : login?.ok === true,
      externalRequestCount: Number(status.externalRequestCount) || 0,
      submissionCount: Number(status.submissionCount) || 0,
      lastStatusAt: isoAt(now()),
    };
    refreshTelemetry(next, adapter);

    const response = options.draw !== undefined && options.draw !== null ? options.draw : await adapter.getResult();
    refreshTelemetry(next, adapter);
    const draw = readDraw(response);
    const history = Array.isArray(next.offline.drawHistory) ? next.offline.drawHistory : [];
    if (history.some((known) => sameIssue(known?.issue, draw.issue))) {
      next.recovery.lastTickAt = isoAt(now());
      addEvent(next, { type: "dedupe", status: "ignored", issue: draw.issue, detail: `${draw.issue} 期已处理，忽略重复 Mock 数据` }, now());
      return { state: next, draw, deduped: true, submissions: [], settlements: [] };
    }

    // The local generator's draws are made up: they are kept apart from the
    // draws that happened.
    const madeUp = options.draw == null && textOf((isObject(response?.draw) ? response.draw : response)?.source) === "local-mock";
    next.offline = addOfflineDraw(next.offline, madeUp ? { ...draw, rehearsal: true } : draw);
    const settlements = settlementsOf(next.offline, draw.issue);
    const dispatched = await dispatchPendingWorkspacePlans(next, adapter, {
      now,
      ...(typeof options.persistCheckpoint === "function" ? { persistCheckpoint: options.persistCheckpoint } : {}),
      ...(typeof options.stopRequested === "function" ? { stopRequested: options.stopRequested } : {}),
      ...(typeof options.authorization === "string" ? { authorization: options.authorization } : {}),
    });
    next = dispatched.state;

    Object.assign(next.recovery, { lastTickAt: isoAt(now()), lastError: "", status: "healthy", consecutiveFailures: 0 });
    if (failures > 0) {
      next.recovery.lastRecoveredAt = isoAt(now());
      addEvent(next, { type: "recovery", status: "running", detail: `结果源已自动恢复，重试 ${failures} 次后继续运行` }, now());
    }
    return { state: next, draw, deduped: false, submissions: dispatched.submissions, settlements };
  } catch (error) {
    const message = errorText(error, "结果源读取失败");
    refreshTelemetry(next, adapter);
    Object.assign(next.recovery, {
      lastTickAt: isoAt(now()),
      lastError: message,
      status: "retrying",
      consecutiveFailures: failures + 1,
    });
    addEvent(next, { type: "error", status: "blocked", detail: message }, now());
    return { state: next, draw: null, deduped: false, submissions: [], settlements: [], error: message };
  }
}
