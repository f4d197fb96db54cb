// The one object through which a console window drives the workspace of one
// profile in its slot. Every state-changing operation runs in a serial queue,
// so snapshot events, timers and user actions never interleave inside one
// workspace, and each ends by persisting the workspace. Only the stop
// request, persistence and the adapter lookup bypass the queue, so that a
// dispatch in progress can checkpoint and can be told to stop.
import { toText as textOf } from "../shared/parser.js";
import { getPlatformProfile } from "./platform-registry.js";
import {
  createUnifiedState,
  dispatchPendingWorkspacePlans,
  recordLedgerReceipt,
  recoverWorkspace,
  rememberSubmittedPlanId,
  reviewInterruptedSubmissions,
  startWorkspace,
  stopWorkspace,
  tickWorkspace,
} from "./workspace.js";
import { BrowserStorage, createProfileStore } from "./profile-store.js";
import * as editing from "./workspace-editing.js";
import { MockAdapter } from "../adapters/mock-adapter.js";
import { AccountAdapter, DataAdapter, ResultAdapter, assertAdapterContracts } from "../adapters/contracts.js";
import { addOfflineDraw, recalculateSession, setOfflineEngineRunning, settleOnRecordedDraw, withoutRehearsalDraws } from "../offline/engine.js";
import { hasOwnKey } from "../shared/constants.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../shared/live-authorization.js";
import { isLivePlan, isPlanAwaitingReview, receiptShortfall } from "../shared/dispatch.js";
import {
  bindProvenOrders,
  boundOrderReason,
  boundOrdersOf,
  hasUnnumberedTwin,
  openPlanIssues,
  orderBoundElsewhere,
  resultOrders,
} from "../shared/proven-orders.js";
import { sameIssue } from "../shared/issue.js";
import { toFiniteNumber } from "../shared/math.js";
import { createRuntime } from "../shared/strategy.js";
import { readInteger } from "../shared/strategy-codes.js";
import {
  addWorkspaceEvent,
  archiveStaleLivePlans,
  normalizeSavedWorkspace,
  normalizeWorkspaceStrategy,
  prepareLiveStrategyRuntimes,
} from "../shared/state.js";
import { isObject, listOf, copyJson } from "../shared/values.js";

export { MemoryStorage, BrowserStorage, ProfileStore, createProfileStore, profileStorageKey } from "./profile-store.js";

const { latestDrawIssue } = editing;

const MAX_LIVE_DRAW_HISTORY = 500;
const USER_STOP_REHEARSAL_REASON = "用户停止离线演练";
const USER_STOP_REAL_REASON = "用户停止真实运行";
const RUN_FLAGS = ["engineRunning", "dryRun", "armed", "liveExecutionAuthorized", "autoAdvanceUnlocked"];
export const LIVE_AUTHORITY_WITHDRAWN_REASON = "用户已关闭真实提交授权";

function errorText(error) {
  return textOf(error?.message ?? error);
}

function defaultSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function isConnectedPage(adapter) {
  const connection = adapter?.getConnectionState?.();
  return connection?.source === "remote-page" && connection?.state === "connected";
}

function anyPendingPlan(state) {
  return Object.values(state.offline?.runtimes ?? {}).some((runtime) => isObject(runtime?.pending));
}

function settingsOf(state) {
  return state.offline.settings;
}

function isRunning(state) {
  return settingsOf(state).engineRunning === true;
}

// A live plan still "sending" in a stored workspace was being submitted when
// the program ended.
function hasInterruptedSubmission(state) {
  return Object.values(state.offline?.runtimes ?? {}).some(
    (runtime) => isLivePlan(runtime?.pending) && textOf(runtime.pending.dispatchStatus).trim() === "sending",
  );
}

function applyStatusTelemetry(state, login, status, time) {
  const loggedIn = typeof status?.loggedIn === "boolean" ? status.loggedIn : login?.ok === true;
  state.adapter = {
    ...state.adapter,
    mode: status?.mode || login?.mode || "mock",
    source: status?.source || "local-mock",
    loggedIn,
    externalRequestCount: toFiniteNumber(status?.externalRequestCount, 0),
    submissionCount: toFiniteNumber(status?.submissionCount, 0),
    lastStatusAt: time,
  };
}

export class DesktopController {
  constructor({
    storage = new BrowserStorage(),
    appKey = "zarn-unified-desktop",
    slot = "main",
    profileStore = null,
    adapterFactory = null,
    adapterOptions = {},
    authorizationWord = DEFAULT_LIVE_AUTHORIZATION_WORD,
    now = () => Date.now(),
    monotonicNow = () => performance.now(),
  } = {}) {
    this.slot = textOf(slot).trim() || "main";
    this.appKey = `${textOf(appKey)}:${this.slot}`;
    this.store = profileStore ?? createProfileStore({ storage, appKey: this.appKey });
    this.adapterFactory = adapterFactory ?? ((options) => new MockAdapter(options));
    this.adapterOptions = { ...(adapterOptions ?? {}) };
    this.adapters = new Map();
    this.state = null;
    this.profileId = null;
    this.onCheckpoint = null;
    this.queue = Promise.resolve();
    this.stopPending = false;
    this.stopPendingReason = "";
    this.stopRequestCount = 0;
    // Set while the screens ask the user whether to stop the workspace: no
    // plan goes to the page until the question is answered. Other stops and
    // their withdrawals come and go without lifting it.
    this.submissionHold = "";
    // Counts every request that switches live authority off, at the moment it
    // is made: an automatic resume already under way looks at it.
    this.withdrawalCount = 0;
    this.deferNextRemoteDispatch = false;
    // The issue of the last page draw refused for not fitting the page's round.
    this.refusedDrawIssue = "";
    // The issue of the last page draw kept aside for jumping far ahead of the
    // workspace's draws, "" once a draw is taken in (set by the live bridge).
    this.aheadDrawIssue = "";
    this.dispatchingAdapter = null;
    // Every adapter told to stop since the last clear: the screens may put
    // one aside before the stop is withdrawn, and it must not keep it.
    this.stoppedAdapters = new Set();
    // Set while another console window holds this workspace: nothing is
    // planned, sent or saved from here.
    this.readOnlyReason = "";
    // Not enumerable: the word stays out of anything that prints the controller.
    Object.defineProperty(this, "authorizationWord", { value: textOf(authorizationWord), enumerable: false });
    this.now = now;
    this.monotonicNow = monotonicNow;
    // The wait after a draw as this controller measures it: its stored end
    // and its end on the monotonic clock.
    this.waitMark = null;
  }

  nowIso() {
    return new Date(this.now()).toISOString();
  }

  enqueue(operation) {
    const run = this.queue.then(() => operation());
    this.queue = run.catch(() => {});
    return run;
  }

  // An operation that may change, save or send the workspace: refused in a
  // window that shows the workspace read-only because another window holds it.
  enqueueWrite(operation) {
    return this.enqueue(() => {
      this.assertWritable();
      return operation();
    });
  }

  assertWritable() {
    if (this.readOnlyReason) throw new Error(this.readOnlyReason);
  }

  getAdapter(profileId = this.profileId) {
    const id = getPlatformProfile(profileId).id;
    if (!this.adapters.has(id)) this.adapters.set(id, this.adapterFactory({ ...this.adapterOptions, profileId: id, slot: this.slot }));
    return assertAdapterContracts(this.adapters.get(id));
  }

  // A local rehearsal source goes on with the workspace's own sequence,
  // after the draws the workspace holds.
  restoreRehearsalDraws(adapter) {
    adapter.useSeed?.(this.state?.rehearsalSeed);
    adapter.restoreHistory?.(this.state?.offline?.drawHistory);
  }

  requireState() {
    if (!this.state) throw new Error("请先加载页面配置");
    return this.state;
  }

  async persist() {
    this.assertWritable();
    this.state = await this.store.save(this.requireState());
    return this.state;
  }

  // The state a submission starts from, on disk and then announced to
  // `onCheckpoint` (the screens), before the adapter is called.
  async saveDispatchCheckpoint(state) {
    this.assertWritable();
    this.state = await this.store.save(state);
    // Only a notice: a screen that fails on it must not turn the saved
    // checkpoint into a failed save, nor break a batch the page is sending.
    try {
      this.onCheckpoint?.(this.state);
    } catch {
      // the next render shows the state anyway
    }
    return this.state;
  }

  requestSubmissionStop(reason = "用户急停") {
    const text = textOf(reason).trim() || "用户急停";
    this.stopPending = true;
    this.stopPendingReason = text;
    this.stopRequestCount += 1;
    this.withdrawalCount += 1;
    this.stopAdapters(text);
    return text;
  }

  clearSubmissionStop() {
    this.stopPending = false;
    this.stopPendingReason = "";
    if (!this.submissionHold) this.clearAdapterStops();
  }

  // Holds every send of this workspace at once, as a stop request does (no
  // new batch, no retry, a batch under way ends before its next plan), but
  // without stopping anything: the hold lasts until it is released.
  holdSubmissions(reason = "用户急停") {
    const text = textOf(reason).trim() || "用户急停";
    this.submissionHold = text;
    this.stopAdapters(text);
    return text;
  }

  releaseSubmissionHold() {
    if (!this.submissionHold) return;
    this.submissionHold = "";
    if (!this.stopPending) this.clearAdapterStops();
  }

  sendingStopped() {
    return this.stopPending || this.submissionHold !== "";
  }

  stopAdapters(text) {
    for (const adapter of this.stoppableAdapters()) {
      this.stoppedAdapters.add(adapter);
      if (typeof adapter.requestSubmissionStop === "function") adapter.requestSubmissionStop(text);
    }
  }

  clearAdapterStops() {
    for (const adapter of new Set([...this.stoppableAdapters(), ...this.stoppedAdapters])) {
      if (typeof adapter.clearSubmissionStop === "function") adapter.clearSubmissionStop();
    }
    this.stoppedAdapters.clear();
  }

  // The workspace's adapter, and the one a dispatch under way sends through:
  // the screens may have put another adapter in its place meanwhile (the
  // rehearsal's on leaving real mode, none after a login-address change).
  stoppableAdapters() {
    const current = this.profileId ? this.adapters.get(this.profileId) : null;
    return [...new Set([current, this.dispatchingAdapter])].filter(Boolean);
  }

  liveDispatchOptions(state) {
    const settings = settingsOf(state);
    return {
      liveAuthorized: true,
      authorization: this.authorizationWord,
      requireOpen: settings.requireOpen === true,
      waitForResponse: settings.requireReceipt !== false,
      responseTimeoutMs: settings.receiptTimeoutMs,
      sendDelayMs: settings.sendDelayMs,
    };
  }

  // Every dispatch checkpoints through the store, so the state a submission
  // starts from is on disk before the adapter is called. While a stop is
  // requested nothing is dispatched, and a stop requested during a batch
  // ends it before its next plan.
  async dispatch(state, options = {}) {
    if (this.sendingStopped() || this.readOnlyReason) return state;
    const adapter = this.getAdapter();
    this.dispatchingAdapter = adapter;
    try {
      // Option-less dispatches (re-plans) carry this controller's word too.
      const outcome = await dispatchPendingWorkspacePlans(state, adapter, {
        authorization: this.authorizationWord,
        ...options,
        now: this.now,
        persistCheckpoint: (checkpoint) => this.saveDispatchCheckpoint(checkpoint),
        stopRequested: () => this.sendingStopped(),
      });
      // A wait the dispatch set is measured from now.
      this.postDrawWaitRemainingMs(outcome.state);
      return outcome.state;
    } finally {
      this.dispatchingAdapter = null;
    }
  }

  async inheritPageFourStrategies(state) {
    if (state.profileId !== "page-4") return state;
    if (listOf(state.offline.strategies).some((strategy) => strategy?.enabled === true)) return state;
    if (editing.firstPlanOnPlatform(state)) return state;
    const source = await this.store.load("page-3");
    const strategies = listOf(source?.offline?.strategies ?? source?.strategies);
    if (!strategies.some((strategy) => strategy?.enabled === true)) return state;
    const next = copyJson(state);
    next.offline.strategies = strategies.map(normalizeWorkspaceStrategy);
    next.offline.runtimes = {};
    for (const strategy of next.offline.strategies) {
      Object.defineProperty(next.offline.runtimes, strategy.id, {
        value: createRuntime(), writable: true, enumerable: true, configurable: true,
      });
    }
    next.offline.session = recalculateSession(next.offline);
    addWorkspaceEvent(next, {
      type: "strategy-sync",
      status: "completed",
      source: "page-3",
      detail: "4号页面已继承3号已启用策略定义；运行记录和真实回执保持独立",
    });
    return next;
  }

  load(profileId = "page-3", options = {}) {
    return this.enqueue(async () => {
      const id = getPlatformProfile(profileId).id;
      const stored = await this.store.load(id);
      let state = stored
        ? normalizeSavedWorkspace(stored, { profileId: id, createWorkspace: createUnifiedState })
        : createUnifiedState({
            profileId: id,
            settings: options.settings,
            strategies: listOf(options.strategies).map(normalizeWorkspaceStrategy),
            ...(options.rehearsalSeed === undefined ? {} : { rehearsalSeed: options.rehearsalSeed }),
          });
      state = await this.inheritPageFourStrategies(state);
      // An interrupted submission goes to review and stops the engine; the
      // review is written at once so that it survives another crash.
      const held = hasInterruptedSubmission(state);
      const wasRunning = isRunning(state);
      if (wasRunning) state = recoverWorkspace(state, { now: this.now });
      else if (held) state = reviewInterruptedSubmissions(state, { now: this.now });
      this.state = state;
      this.profileId = id;
      const adapter = this.getAdapter(id);
      this.restoreRehearsalDraws(adapter);
      if (held && !this.readOnlyReason) await this.persist();
      if (wasRunning && options.deferRunningDispatch !== true && !this.readOnlyReason) {
        const login = await adapter.login();
        const status = await adapter.getStatus();
        const next = { ...this.state };
        applyStatusTelemetry(next, login, status, this.nowIso());
        this.state = await this.dispatch(next);
        await this.persist();
      }
      return this.state;
    });
  }

  archiveExpiredReviewPlans(state) {
    const offline = state.offline;
    const { roundIssue, latestIssue } = editing.realRoundIssues(state);
    const result = archiveStaleLivePlans({
      historicalPlans: listOf(state.legacyImport?.historicalPlans),
      runtimes: offline.runtimes,
      strategies: offline.strategies,
      currentIssue: roundIssue,
      latestDrawIssue: latestIssue,
      receiptFallback: offline.settings.requireReceipt !== false,
      includeLatestDrawReview: true,
      archivedAt: this.nowIso(),
    });
    if (result.archived.length > 0) {
      state.legacyImport = { ...(isObject(state.legacyImport) ? state.legacyImport : {}), historicalPlans: result.historicalPlans };
      addWorkspaceEvent(state, {
        type: "recovery",
        status: "archived",
        detail: `已将 ${result.archived.length} 项跨期待核对计划完整归档；历史计划不删除，新一轮从当前开奖之后继续`,
      });
    }
    return result;
  }

  // A stop requested after this start was asked for wins: the start then
  // changes and sends nothing.
  start({ dispatchPlans = true, preserveAdapterTelemetry = false } = {}) {
    const stopMark = this.stopRequestCount;
    return this.enqueueWrite(async () => {
      if (this.stopRequestCount !== stopMark) return this.requireState();
      this.clearSubmissionStop();
      let state = copyJson(this.requireState());
      const settings = settingsOf(state);
      if (settings.autoAdvance === true && settings.autoAdvanceUnlocked !== true) {
        throw new Error("自动演练尚未解锁；请点击“自动”并输入授权口令");
      }
      if (!isRunning(state)) {
        this.archiveExpiredReviewPlans(state);
        const latest = latestDrawIssue(state);
        const prepared = prepareLiveStrategyRuntimes({
          strategies: state.offline.strategies,
          runtimes: state.offline.runtimes,
          baselineIssue: latest,
          includeRehearsal: true,
        });
        const blocked = prepared.blocked[0];
        if (blocked) {
          throw new Error(`${textOf(blocked.strategyName)} 的 ${textOf(blocked.targetIssue)} 期真实计划可能已提交，结算或核对前不能开始新一轮`);
        }
        if (latest) editing.releasePlanIds(state, prepared.reset.map((entry) => `${entry.strategyId}:${latest}`));
      }
      state = startWorkspace(state, { now: this.now });
      const adapter = this.getAdapter();
      if (!preserveAdapterTelemetry) {
        assertAdapterContracts(adapter, [AccountAdapter, DataAdapter]);
        const login = await adapter.login();
        const status = await adapter.getStatus();
        applyStatusTelemetry(state, login, status, this.nowIso());
      }
      if (dispatchPlans) {
        const authorised = settingsOf(state).liveExecutionAuthorized === true;
        state = await this.dispatch(state, {
          ...this.liveDispatchOptions(state),
          liveAuthorized: authorised,
          authorization: authorised ? this.authorizationWord : "",
        });
      }
      this.state = state;
      return this.persist();
    });
  }

  // The user's own stop, named after what it stops.
  userStopReason() {
    return this.state?.offline?.settings?.autoAdvance === true ? USER_STOP_REAL_REASON : USER_STOP_REHEARSAL_REASON;
  }

  // The stop reaches the adapter at once; the state follows in the queue. A
  // stopped workspace forgets its automatic resume: after the user's stop only
  // the user starts it again.
  stop(reason = this.userStopReason()) {
    const text = this.requestSubmissionStop(reason);
    return this.enqueueWrite(async () => {
      const state = stopWorkspace(this.requireState(), text, { now: this.now });
      state.recovery = { ...state.recovery, autoResume: null };
      this.state = state;
      this.stopPending = false;
      this.stopPendingReason = "";
      return this.persist();
    });
  }

  async runTick(options, { syncIssue }) {
    const adapter = this.getAdapter();
    const tick = await tickWorkspace(this.requireState(), adapter, {
      ...options,
      authorization: this.authorizationWord,
      now: this.now,
      persistCheckpoint: (checkpoint) => this.saveDispatchCheckpoint(checkpoint),
      stopRequested: () => this.sendingStopped(),
    });
    this.state = tick.state;
    if (syncIssue && tick.draw && typeof adapter.syncAfterIssue === "function") adapter.syncAfterIssue(tick.draw.issue);
    await this.persist();
    if (tick.error) throw new Error(tick.error);
    return { ...tick, state: this.state };
  }

  applyDraw(draw) {
    return this.enqueueWrite(() => this.runTick({ draw }, { syncIssue: true }));
  }

  addDraw(draw) {
    return this.applyDraw(draw);
  }

  async importDraws(draws) {
    const results = [];
    for (const draw of listOf(draws)) results.push(await this.applyDraw(draw));
    return { results, state: this.requireState() };
  }

  nextMock() {
    return this.enqueueWrite(() => {
      ResultAdapter.assert(this.getAdapter());
      return this.runTick({}, { syncIssue: false });
    });
  }

  async nextMockWithRecovery({ maxAttempts = 3, baseDelayMs = 250, sleep } = {}) {
    const attempts = Math.max(1, Math.floor(Number(maxAttempts)) || 1);
    const base = Math.max(0, Number(baseDelayMs) || 0);
    const wait = typeof sleep === "function" ? sleep : defaultSleep;
    let lastError = null;
    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      try {
        return await this.nextMock();
      } catch (error) {
        lastError = error;
        if (attempt < attempts) await wait(base * 2 ** (attempt - 1));
      }
    }
    await this.enqueueWrite(() => {
      const state = this.requireState();
      this.state = { ...state, recovery: { ...state.recovery, status: "blocked" } };
      return this.persist();
    });
    throw lastError;
  }

  // Milliseconds left of the workspace's wait after a draw (or after a failed
  // dispatch), 0 once it is over, null without one. The wait is stored as a
  // wall-clock time, but it is measured on the monotonic clock from when this
  // controller set it (or first saw it, for a wait read back from disk or set
  // by a dispatch) and never lasts longer than it had left then: a system
  // clock set back must not hold the round.
  postDrawWaitRemainingMs(state = this.state) {
    const text = textOf(state?.recovery?.postDrawWaitUntil);
    const until = Date.parse(text);
    if (!Number.isFinite(until)) return null;
    const wallLeft = until - this.now();
    if (this.waitMark?.until !== text) this.waitMark = { until: text, endsAt: this.monotonicNow() + Math.max(0, wallLeft) };
    return Math.max(0, Math.min(wallLeft, this.waitMark.endsAt - this.monotonicNow()));
  }

  waitIsRunning(state) {
    const left = this.postDrawWaitRemainingMs(state);
    if (left === null) return false;
    if (left > 0) return true;
    state.recovery = { ...state.recovery, postDrawWaitUntil: null };
    return false;
  }

  // The draw goes through the pure engine and the dispatch, which copy what
  // they change; this operation only replaces parts of the workspace record
  // (its engine state, events, recovery note), so a copy of the record itself
  // keeps the held workspace as it was until the operation ends.
  ingestRemoteDraw(draw, options = {}) {
    return this.enqueueWrite(async () => {
      let state = { ...this.requireState() };
      // The page's draws take the place of made-up rehearsal draws, whose
      // issues may be the platform's own.
      state.offline = withoutRehearsalDraws(state.offline);
      const issue = textOf(draw?.issue).trim();
      const known = listOf(state.offline.drawHistory).some((entry) => sameIssue(entry?.issue, issue));
      if (known) return this.ingestKnownDraw(state, draw, issue);

      const before = new Map(
        Object.entries(state.offline.runtimes ?? {}).map(([id, runtime]) => [id, runtime?.lastSettlement ?? null]),
      );
      state.offline = addOfflineDraw(state.offline, draw);
      const record = state.offline.drawHistory[0];
      state.offline.liveDrawHistory = [
        ...listOf(state.offline.liveDrawHistory),
        { issue: record.issue, digits: record.digits },
      ].slice(-MAX_LIVE_DRAW_HISTORY);
      addWorkspaceEvent(state, {
        type: "remote-draw",
        status: "accepted",
        source: "remote-page",
        issue: record.issue,
        detail: `${record.issue}期真实开奖已进入本地策略执行链`,
      }, this.nowIso());
      state.recovery = { ...state.recovery, lastTickAt: this.nowIso(), lastError: "", status: "healthy" };
      const settlements = [];
      for (const [id, runtime] of Object.entries(state.offline.runtimes ?? {})) {
        const last = runtime?.lastSettlement;
        // Copies: the caller gets records it may keep, not the workspace's own.
        if (isObject(last) && sameIssue(last.issue, record.issue) && last !== before.get(id)) settlements.push(copyJson(last));
      }

      const delay = Math.max(0, toFiniteNumber(settingsOf(state).postDrawDelaySeconds, 8));
      const defer = options.deferDispatch === true || this.deferNextRemoteDispatch === true;
      this.deferNextRemoteDispatch = false;
      if (defer && delay > 0) {
        state.recovery.postDrawWaitUntil = new Date(this.now() + delay * 1000).toISOString();
        this.waitMark = { until: state.recovery.postDrawWaitUntil, endsAt: this.monotonicNow() + delay * 1000 };
        addWorkspaceEvent(state, {
          type: "post-draw-wait",
          status: "waiting",
          source: "remote-page",
          issue: record.issue,
          detail: `开奖已同步，等待 ${delay} 秒确认页面账务后再提交`,
        }, this.nowIso());
      } else if (isRunning(state) && settingsOf(state).liveExecutionAuthorized === true) {
        state = await this.dispatch(state, this.liveDispatchOptions(state));
      }
      this.state = state;
      await this.persist();
      return { state: this.state, draw, deduped: false, settlements };
    });
  }

  // A page's draw that does not fit the page's round is not taken in; the
  // workspace notes it once for each issue read.
  refuseRemoteDraw(draw, reason) {
    const issue = textOf(draw?.issue).trim();
    if (this.refusedDrawIssue === issue) return Promise.resolve(this.state);
    this.refusedDrawIssue = issue;
    return this.enqueueWrite(() => {
      const state = { ...this.requireState() };
      addWorkspaceEvent(state, { type: "remote-draw", status: "refused", source: "remote-page", issue, detail: textOf(reason) }, this.nowIso());
      this.state = state;
      return this.persist();
    });
  }

  async ingestKnownDraw(state, draw, issue) {
    state.recovery = { ...state.recovery, lastTickAt: this.nowIso() };
    if (
      state.profileId === "page-4" &&
      isRunning(state) &&
      sameIssue(latestDrawIssue(state), issue) &&
      !anyPendingPlan(state)
    ) {
      state.offline = setOfflineEngineRunning(state.offline, true);
      addWorkspaceEvent(state, {
        type: "plan-recovery",
        status: "recreated",
        source: "remote-page",
        issue,
        detail: "4号页面已从当前开奖快照补建缺失的下一期计划",
      }, this.nowIso());
    }
    if (!this.waitIsRunning(state) && isRunning(state) && settingsOf(state).liveExecutionAuthorized === true) {
      state = await this.dispatch(state, this.liveDispatchOptions(state));
    }
    this.state = state;
    await this.persist();
    return { state: this.state, draw, deduped: true, settlements: [] };
  }

  retryRemotePlans() {
    return this.enqueueWrite(async () => {
      let state = { ...this.requireState() };
      if (
        !this.waitIsRunning(state) &&
        isRunning(state) &&
        settingsOf(state).liveExecutionAuthorized === true &&
        isConnectedPage(this.getAdapter())
      ) {
        state = await this.dispatch(state, this.liveDispatchOptions(state));
      }
      this.state = state;
      return this.persist();
    });
  }

  // A resume needs live authority left on from this call to the resume: a
  // stop or a switch-off asked for meanwhile (still queued behind this
  // reconciliation) forbids it.
  reconcileReviewPlans() {
    const withdrawals = this.withdrawalCount;
    return this.enqueueWrite(async () => {
      const adapter = this.getAdapter();
      if (typeof adapter.reconcileAction !== "function") return { ...this.requireState(), reconciled: 0, pending: 0 };
      let state = copyJson(this.requireState());
      let reconciled = 0;
      let pending = 0;
      for (const strategy of listOf(state.offline.strategies)) {
        const runtime = hasOwnKey(state.offline.runtimes, textOf(strategy?.id)) ? state.offline.runtimes[strategy.id] : null;
        const plan = runtime?.pending;
        if (!isLivePlan(plan) || !isPlanAwaitingReview(plan)) continue;
        const outcome = await this.reconcilePlan(state, strategy, runtime, plan, adapter);
        if (outcome === "confirmed") reconciled += 1;
        else pending += 1;
      }
      const resume = state.recovery?.autoResume;
      if (reconciled > 0 && pending === 0 && isObject(resume)) {
        state = await this.resumeAfterReview(state, resume, adapter, withdrawals);
      } else {
        const status = reconciled > 0 ? "reconciled" : pending > 0 ? "reconciling" : state.recovery?.status || "idle";
        state.recovery = { ...state.recovery, status, lastError: pending > 0 ? textOf(state.recovery?.lastError) : "" };
      }
      this.state = state;
      await this.persist();
      return { ...this.state, reconciled, pending };
    });
  }

  async reconcilePlan(state, strategy, runtime, plan, adapter) {
    let result;
    try {
      result = await adapter.reconcileAction(copyJson(plan), {
        selectors: copyJson(settingsOf(state).selectors ?? {}),
        boundOrders: boundOrdersOf(state.dispatch, plan.targetIssue),
        unnumberedTwin: hasUnnumberedTwin(state.dispatch, plan),
      });
    } catch (error) {
      result = { status: "pending", reason: "只读对账通道暂时不可用", diagnostics: [{ error: errorText(error) }] };
    }
    const attempts = readInteger(plan.reconcileAttempts, 0, 0) + 1;
    const next = { ...plan, reconcileAttempts: attempts, lastReconcileAt: this.nowIso() };
    const target = textOf(plan.targetIssue);
    // An order that proved another plan proves nothing for this one.
    const taken = result?.status === "confirmed" ? orderBoundElsewhere(state.dispatch, resultOrders(result, plan.id, target)) : null;
    if (taken) result = { status: "pending", reason: boundOrderReason(taken), diagnostics: result.diagnostics ?? null };
    if (result?.status !== "confirmed") {
      Object.assign(next, {
        dispatchDetail: `${textOf(result?.reason) || "只读对账暂未找到订单证据"}（自动核对第 ${attempts} 次）`,
        reconcileStatus: "waiting",
        reconcileDiagnostics: result?.diagnostics ?? null,
      });
      state.offline.runtimes[strategy.id] = { ...runtime, pending: next };
      return "pending";
    }
    const receipt = isObject(result.receipt) ? result.receipt : null;
    Object.assign(next, {
      dispatchStatus: "confirmed",
      dispatchDetail: "迟到回执已通过只读订单证据自动核对，未重复提交",
      requiresReview: false,
      archiveStatus: null,
      receipt,
      dispatchShortfall: receiptShortfall(receipt) ?? plan.dispatchShortfall ?? null,
      batchProgress: result.batchProgress ?? plan.batchProgress ?? null,
      confirmedCost: receipt?.deducted ?? plan.confirmedCost ?? 0,
      serverBalance: receipt?.balance ?? plan.serverBalance,
      touchedServer: true,
      uncertain: false,
    });
    const waiting = `${target}期回执已自动核对确认；等待下一次开奖结算后继续`;
    const released = runtime.stopCode === "receipt-review" ? { stopped: false, stopReason: waiting, stopCode: null } : {};
    state.offline.runtimes[strategy.id] = { ...runtime, ...released, pending: next };
    // The order is on the platform: this plan id must never be sent again,
    // and its order proves no other plan.
    // Its receipt joins the ledger as a sent plan's does: one confirmed
    // without an order number keeps listed orders from proving its twin.
    rememberSubmittedPlanId(state, plan.id);
    recordLedgerReceipt(state, result, plan.id, this.nowIso());
    state.dispatch = bindProvenOrders(state.dispatch, resultOrders(result, plan.id, target), openPlanIssues(state));
    const settled = this.settleIfDrawn(state, strategy.id, target, waiting);
    addWorkspaceEvent(state, {
      type: "recovery",
      status: "reconciled",
      source: "remote-page",
      issue: target,
      strategyId: strategy.id,
      detail: `${textOf(strategy.name)} 的 ${target} 期迟到回执已只读对账确认，未重复发送${settled ? `；该期已开奖，已按 ${target} 期开奖结算` : ""}`,
    }, this.nowIso());
    return "confirmed";
  }

  // An order confirmed after its draw settles at once against the recorded
  // draw; the release's "waiting for the draw" reason goes with the wait.
  settleIfDrawn(state, strategyId, target, waiting) {
    if (!listOf(state.offline.drawHistory).some((draw) => sameIssue(draw?.issue, target))) return false;
    const offline = settleOnRecordedDraw(state.offline, strategyId);
    const runtime = offline.runtimes[strategyId];
    if (isObject(runtime?.pending)) return false;
    state.offline = offline;
    if (runtime.stopReason === waiting) state.offline.runtimes[strategyId] = { ...runtime, stopReason: "" };
    return true;
  }

  // The review stop suspended live authority; it comes back only while the
  // real-mode switch is still on (leaving real mode forgets the record, but
  // an older save may still hold one).
  async resumeAfterReview(state, resume, adapter, withdrawals) {
    const round = adapter.getPageState?.()?.roundStatus;
    const saved = isObject(resume.settings) ? resume.settings : {};
    const settings = settingsOf(state);
    const canResume =
      !this.sendingStopped() &&
      this.withdrawalCount === withdrawals &&
      settings.autoAdvance === true &&
      settings.offlineOnly !== true &&
      isObject(round) &&
      sameIssue(round.issue, resume.issue) &&
      round.phase === "open" &&
      isConnectedPage(adapter) &&
      saved.engineRunning === true &&
      saved.liveExecutionAuthorized === true;
    const cleared = { status: "reconciled", postDrawWaitUntil: null, lastError: "", autoResume: null };
    if (!canResume) {
      state.recovery = { ...state.recovery, ...cleared };
      return state;
    }
    for (const key of RUN_FLAGS) settingsOf(state)[key] = saved[key] === true;
    state.offline.engineStopReason = "";
    state.recovery = { ...state.recovery, ...cleared };
    const next = await this.dispatch(state, this.liveDispatchOptions(state));
    addWorkspaceEvent(next, {
      type: "recovery",
      status: "resumed",
      source: "remote-page",
      issue: textOf(resume.issue),
      strategyId: resume.strategyId,
      detail: `${textOf(resume.issue)}期缺批已由订单记录确认，已在同一开盘期恢复并继续发送后续策略`,
    }, this.nowIso());
    return next;
  }

  // ---- editing operations ----

  // Runs one editing step on a copy; a step that returns {strategyIds} asks
  // for a re-plan of those strategies (with `dispatch: false`, without
  // sending them).
  edit(change) {
    return this.enqueueWrite(async () => {
      let state = copyJson(this.requireState());
      const replan = await change(state);
      if (replan) state = await this.replan(state, replan.strategyIds, replan);
      this.state = state;
      return this.persist();
    });
  }

  // After a strategy change the running engine plans the affected strategies
  // again for the latest draw and sends what may be sent.
  async replan(state, strategyIds, { dispatch = true } = {}) {
    const latest = latestDrawIssue(state);
    if (!isRunning(state) || !latest) return state;
    editing.releasePlanIds(state, listOf(strategyIds).map((id) => `${id}:${latest}`));
    state.offline = setOfflineEngineRunning(state.offline, true);
    return dispatch ? this.dispatch(state) : state;
  }

  clearRecords() {
    return this.edit((state) => {
      editing.clearRecords(state);
      const adapter = this.profileId ? this.adapters.get(this.profileId) : null;
      if (typeof adapter?.reset === "function") adapter.reset();
    });
  }

  clearLogs() {
    return this.edit((state) => void editing.clearLogs(state));
  }

  resetSession() {
    return this.edit((state) => {
      editing.resetSession(state);
      return { strategyIds: [] };
    });
  }

  clearLiveSessionTotals() {
    return this.edit((state) => void editing.clearLiveSessionTotals(state));
  }

  clearReviewPlans() {
    return this.edit((state) => void editing.clearReviewPlans(state));
  }

  // Live authority switched off ends a batch under way before its next plan,
  // as a stop does: the request reaches the running dispatch and the page at
  // once. Once the change is in place (nothing before it in the queue is still
  // sending) the request is withdrawn again, unless another stop came since.
  withdrawLiveAuthority(change) {
    this.requestSubmissionStop(LIVE_AUTHORITY_WITHDRAWN_REASON);
    const mark = this.stopRequestCount;
    const run = this.edit(change);
    // The clear reaches every adapter told since, also one put aside
    // meanwhile: it may come back for the next real run.
    const settle = () => {
      if (this.stopRequestCount === mark) this.clearSubmissionStop();
    };
    run.then(settle, settle);
    return run;
  }

  setSettings(settings = {}) {
    const change = (state) => void editing.applySettings(state, settings);
    if (editing.withdrawsLiveAuthority(settings)) return this.withdrawLiveAuthority(change);
    return this.edit(change);
  }

  setRunMode(runMode) {
    return this.setSettings({ runMode });
  }

  setAutoAdvance(enabled) {
    const on = enabled === true;
    if (on && this.state && settingsOf(this.state).autoAdvanceUnlocked !== true) {
      return Promise.reject(new Error("自动演练尚未解锁；请输入授权口令后继续"));
    }
    const change = (state) => {
      if (on && settingsOf(state).autoAdvanceUnlocked !== true) throw new Error("自动演练尚未解锁；请输入授权口令后继续");
      editing.applySettings(state, { autoAdvance: on, liveExecutionAuthorized: false, autoAdvanceUnlocked: on });
    };
    return on ? this.edit(change) : this.withdrawLiveAuthority(change);
  }

  // The switch to real mode: the one way live execution is turned on. The
  // engine is not started; the user starts it. Every strategy of a running
  // rehearsal starts afresh and plans again, live; the usual triggers (a
  // retry, the next page change) send its plans.
  unlockAutoAdvance(confirmation = "") {
    if (textOf(confirmation).trim() !== this.authorizationWord || !this.authorizationWord) {
      return Promise.reject(new Error("请输入授权口令以解锁自动演练"));
    }
    return this.edit((state) => {
      editing.applyRealModeSettings(state);
      // Real mode plans only from draws that happened.
      state.offline = withoutRehearsalDraws(state.offline);
      const strategyIds = editing.restartForRealRun(state);
      return strategyIds.length > 0 ? { strategyIds, dispatch: false } : undefined;
    });
  }

  saveStrategy(strategy) {
    return this.saveStrategies([strategy], []);
  }

  saveStrategies(strategies = [], replaceStrategyIds = []) {
    return this.edit((state) => {
      editing.saveStrategies(state, strategies, replaceStrategyIds);
      return { strategyIds: listOf(strategies).map((strategy) => textOf(strategy?.id)) };
    });
  }

  toggleStrategy(strategyId, enabled) {
    return this.edit((state) => {
      editing.toggleStrategy(state, strategyId, enabled);
      return { strategyIds: [textOf(strategyId)] };
    });
  }

  clearStrategyData(strategyId) {
    return this.edit((state) => {
      editing.clearStrategyData(state, strategyId);
      return { strategyIds: [textOf(strategyId)] };
    });
  }

  setStrategyExecutionMode(strategyId, executionMode) {
    return this.edit((state) => {
      const changed = editing.setStrategyExecutionMode(state, strategyId, executionMode);
      return changed ? { strategyIds: [textOf(strategyId)] } : undefined;
    });
  }

  deleteStrategy(strategyId) {
    return this.edit((state) => void editing.deleteStrategy(state, strategyId));
  }

  deleteStrategies(strategyIds) {
    return this.edit((state) => void editing.deleteStrategies(state, strategyIds));
  }

  importConfig(config = {}) {
    return this.edit((state) => void editing.importConfig(state, config));
  }

  createProfile(profileId, { sourceProfileId = null, overwrite = false } = {}) {
    return this.enqueueWrite(async () => {
      const id = getPlatformProfile(profileId).id;
      const existing = id === this.profileId ? this.state : await this.store.load(id);
      if (existing && overwrite !== true) throw new Error(`${id} 配置已经存在，请勾选允许覆盖后重建`);
      if (existing) editing.refuseOverwriteWhilePlanOnPlatform(existing);
      let source = null;
      if (sourceProfileId !== null && sourceProfileId !== undefined && textOf(sourceProfileId).trim() !== "") {
        const sourceId = getPlatformProfile(sourceProfileId).id;
        source = sourceId === this.profileId ? this.state : await this.store.load(sourceId);
        if (!source) throw new Error(`来源配置 ${sourceId} 尚未创建`);
      }
      const template = editing.profileTemplate(source);
      const created = createUnifiedState({ profileId: id, ...template });
      created.events = [];
      addWorkspaceEvent(created, {
        type: "profile",
        status: "completed",
        detail: source
          ? `已从 ${textOf(source.profileName)} 复制配置参数和策略，运行数据未复制`
          : "已使用默认策略模板创建配置",
      }, this.nowIso());
      return this.store.save(created);
    });
  }

  exportWorkspaceData() {
    return editing.buildWorkspaceExport(this.requireState(), this.slot);
  }

  getProfileList() {
    return this.store.list();
  }
}

export function createDesktopController(options = {}) {
  return new DesktopController(options);
}
