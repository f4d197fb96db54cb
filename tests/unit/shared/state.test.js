import { test } from "node:test";
import assert from "node:assert/strict";
import { APP_BUILD_VERSION, CURRENT_STATE_VERSION } from "../../../src/shared/version.js";
import { DEFAULT_SETTINGS } from "../../../src/shared/constants.js";
import { createRuntime } from "../../../src/shared/strategy.js";
import {
  addWorkspaceEvent,
  archiveStaleLivePlans,
  createAdapterTelemetry,
  createDispatchLedger,
  createRecoveryState,
  isAppVersionOlder,
  isRetryableStrategyStop,
  migrateStrategyType,
  normalizeSavedWorkspace,
  normalizeWorkspaceSettings,
  normalizeWorkspaceStrategy,
  prepareLiveStrategyRuntimes,
} from "../../../src/shared/state.js";

// Stands in for the workspace pipeline's creator: just enough of a new
// workspace for the save to be laid over.
function createWorkspace({ profileId = "page-3", settings = {}, strategies = [] } = {}) {
  const runtimes = Object.fromEntries(strategies.map((strategy) => [strategy.id, createRuntime()]));
  return {
    schemaVersion: CURRENT_STATE_VERSION,
    appVersion: APP_BUILD_VERSION,
    profileId,
    profileName: `name-of-${profileId}`,
    adapter: createAdapterTelemetry(profileId),
    offline: {
      settings: normalizeWorkspaceSettings({ ...DEFAULT_SETTINGS, ...settings }, { engine: true }),
      strategies,
      runtimes,
      drawHistory: [],
      accountHistory: [],
      logs: [],
      alerts: [],
      page: { connected: true },
    },
    dispatch: createDispatchLedger(),
    events: [],
    recovery: createRecoveryState(),
  };
}

const load = (saved, profileId = "page-2") => normalizeSavedWorkspace(saved, { profileId, createWorkspace });
const saveAndLoad = (workspace) => load(JSON.parse(JSON.stringify(workspace)));
const strategy = (fields = {}) => ({ id: "s1", name: "百位", type: "custom-set", play: "one", codes: ["1"], enabled: true, ...fields });

test("settings normalisation, both variants", () => {
  const given = {
    offlineOnly: 0, dryRun: false, soundAlerts: undefined, armed: "true", requireReceipt: true,
    autoAdvanceUnlocked: 1, runMode: "live", liveSchedule: { enabled: "yes", startTime: "10:00" },
    selectors: { input: "#amount" }, odds: { two: "97.12345" }, mockIntervalSeconds: 5, extra: "kept",
  };
  const controller = normalizeWorkspaceSettings(given);
  const engine = normalizeWorkspaceSettings(given, { engine: true });
  assert.deepEqual(
    [controller.offlineOnly, controller.dryRun, controller.soundAlerts, controller.armed, controller.requireReceipt],
    [true, false, true, false, true],
  );
  assert.equal(controller.liveExecutionAuthorized, false);
  assert.equal(controller.autoAdvanceUnlocked, 1);
  assert.equal(engine.autoAdvanceUnlocked, false);
  assert.equal(normalizeWorkspaceSettings({ autoAdvanceUnlocked: true }, { engine: true }).autoAdvanceUnlocked, true);
  assert.equal(controller.runMode, "mock-auto");
  assert.deepEqual(controller.liveSchedule, { enabled: false, startTime: "10:00", stopTime: "18:00", timeZone: "Asia/Shanghai" });
  assert.deepEqual(controller.selectors, { result: "", messages: "", input: "#amount", send: "" });
  assert.deepEqual(controller.odds, { one: 9.8, two: 97.123, three: 980 });
  assert.deepEqual([controller.mockIntervalSeconds, controller.extra, controller.bankroll], [5, "kept", 10000]);
  assert.equal(Object.isFrozen(normalizeWorkspaceSettings().zarnSchedule), false);
  assert.equal(given.liveSchedule.enabled, "yes", "the input is not changed");
});

test("app version order and the sound switch of old saves", () => {
  const cases = [["1.2.9", true], ["1.2.16.9", true], ["1.2.17", false], ["1.2.17.0", false], ["1.10", false],
    ["", true], [undefined, true], ["1.x.40", true], ["2", false]];
  for (const [version, older] of cases) assert.equal(isAppVersionOlder(version, "1.2.17"), older, String(version));
  const sound = (appVersion) => load({ appVersion, offline: { settings: { soundAlerts: false } } }).offline.settings.soundAlerts;
  assert.equal(sound("1.2.9"), true);
  assert.equal(sound("1.2.17"), false);
  assert.equal(sound(undefined), true);
});

test("saves of older shapes load and are written back as the current schema", () => {
  const fresh = load("not a workspace");
  assert.equal(fresh.profileId, "page-2");
  assert.deepEqual(fresh.offline.strategies, []);

  const old = {
    schemaVersion: 20,
    profileId: "page-9",
    profileName: "stale",
    strategies: [{ id: "t1", name: "趋势", type: "trend-monitor", monitorMode: "streak", monitorCampaignRounds: 3.7 }],
    settings: { requireOpen: true, stopLoss: 200 },
    adapter: { kind: "", loggedIn: true },
    dispatch: { submittedPlanIds: "x" },
    recovery: { status: "healthy" },
  };
  const loaded = load(old);
  assert.deepEqual(
    [loaded.schemaVersion, loaded.appVersion, loaded.profileId, loaded.profileName],
    [CURRENT_STATE_VERSION, APP_BUILD_VERSION, "page-2", "name-of-page-2"],
  );
  const [migrated] = loaded.offline.strategies;
  assert.deepEqual(
    [migrated.type, migrated.monitorEnabled, migrated.monitorMode, migrated.monitorCampaignRounds, migrated.enabled, migrated.executionMode],
    ["custom-set", true, "streak", 3, false, "inherit"],
  );
  assert.ok(loaded.offline.runtimes.t1, "a strategy without a runtime gets one");
  assert.deepEqual([loaded.offline.settings.requireOpen, loaded.offline.settings.stopLoss, loaded.offline.settings.soundAlerts], [true, 200, true]);
  assert.deepEqual([loaded.adapter.kind, loaded.adapter.mode, loaded.adapter.source, loaded.adapter.loggedIn], ["mock", "mock", "local-mock", true]);
  assert.deepEqual(loaded.dispatch, { submittedPlanIds: [], receipts: [] });
  assert.deepEqual(loaded.recovery, { ...createRecoveryState(), status: "healthy" });
  assert.equal(old.strategies[0].type, "trend-monitor", "the stored value is not changed");
  assert.deepEqual(saveAndLoad(loaded), loaded, "loading twice changes nothing");
});

test("over-long lists are cut, alerts and ledger lists are kept", () => {
  const many = (count, make) => Array.from({ length: count }, (_, index) => make(index));
  const loaded = load({
    appVersion: "1.2.90",
    offline: {
      logs: many(800, (i) => ({ title: `log ${i}` })),
      drawHistory: many(600, (i) => ({ issue: String(1000 - i) })),
      accountHistory: many(501, (i) => ({ balance: i })),
      alerts: many(600, (i) => ({ id: `a${i}` })),
      liveDrawHistory: "broken",
    },
    events: many(700, (i) => ({ type: "submit", detail: `e${i}` })),
    dispatch: { submittedPlanIds: many(1200, (i) => `p${i}`), receipts: many(600, (i) => ({ planId: `p${i}` })) },
  });
  const lengths = [loaded.offline.logs, loaded.offline.drawHistory, loaded.offline.accountHistory, loaded.offline.alerts,
    loaded.events, loaded.dispatch.submittedPlanIds, loaded.dispatch.receipts].map((list) => list.length);
  assert.deepEqual(lengths, [500, 500, 500, 600, 500, 1200, 600]);
  assert.equal(loaded.offline.logs[0].title, "log 0", "the newest entries are the ones kept");
  assert.equal(loaded.events[499].detail, "e499");
});

test("a pending plan with its batch progress, review flags, ledger and auto-resume survives save and load", () => {
  const pending = {
    id: "s1:0102", strategyId: "s1", targetIssue: "0102", executionMode: "live", dispatchStatus: "partial",
    requiresReview: true, uncertain: true, touchedServer: true, archiveStatus: "needs-review", receiptRequired: true,
    batchProgress: { version: 1, planId: "s1:0102", targetIssue: "0102", batches: 3, receipts: [{ groups: 40, deducted: 80 }, null, null] },
  };
  const loaded = load({ offline: { strategies: [strategy()], runtimes: { s1: { ...createRuntime(), pending, stopped: true, stopCode: "receipt-review" } } } });
  loaded.dispatch.submittedPlanIds.push("s1:0101");
  loaded.dispatch.receipts.unshift({ status: "confirmed", planId: "s1:0101", time: "2026-01-01T00:00:00.000Z" });
  loaded.recovery.autoResume = {
    issue: "0102", strategyId: "s1",
    settings: { engineRunning: true, dryRun: false, armed: true, liveExecutionAuthorized: true, autoAdvanceUnlocked: true },
  };
  loaded.recovery.status = "blocked";
  const again = saveAndLoad(loaded);
  assert.deepEqual(again.offline.runtimes.s1.pending, pending);
  assert.equal(again.offline.runtimes.s1.stopCode, "receipt-review");
  assert.deepEqual(again.dispatch, loaded.dispatch);
  assert.deepEqual(again.recovery, loaded.recovery);
});

test("stored strategies are normalised or refused", () => {
  for (const bad of [null, {}, { id: "x", name: " ", type: "custom-set" }, { name: "n", type: "custom-set" }]) {
    assert.throws(() => normalizeWorkspaceStrategy(bad), { message: "策略数据不完整" });
  }
  assert.throws(() => load({ offline: { strategies: [strategy(), { id: "x" }] } }), { message: "策略数据不完整" });
  const cases = [
    [strategy({ enabled: "true", executionMode: "live" }), { enabled: false, executionMode: "inherit" }],
    [strategy({ enabled: true, executionMode: "rehearsal" }), { enabled: true, executionMode: "rehearsal" }],
  ];
  for (const [input, expected] of cases) {
    const normalized = normalizeWorkspaceStrategy(input);
    assert.deepEqual({ enabled: normalized.enabled, executionMode: normalized.executionMode }, expected);
  }
  assert.throws(() => normalizeWorkspaceStrategy(strategy({ type: "recipe-rotation", recipes: [] })), { message: "组码轮换至少需要 1 份配方" });
  const trend = { id: "t", name: "t", type: "trend-monitor", monitorDirection: "reverse", monitorLadderEndAction: "reobserve", monitorCampaignRounds: -2, codes: ["7"] };
  const once = migrateStrategyType(trend);
  assert.deepEqual(
    [once.monitorAggregation, once.monitorMode, once.monitorDirection, once.monitorLadderEndAction, once.monitorCampaignRounds, once.codes],
    ["group", "miss", "reverse", "reobserve", 0, ["7"]],
  );
  assert.deepEqual(migrateStrategyType(once), once);
  const plain = strategy();
  assert.equal(migrateStrategyType(plain), plain);
});

test("retryable and terminal strategy stops", () => {
  const cases = [
    [{ stopped: true, stopCode: "stale-plan" }, true],
    [{ stopped: true, stopCode: "historical-review", stopReason: "余额不足" }, true],
    [{ stopped: true, stopCode: "receipt-review" }, false],
    [{ stopped: true, stopCode: "consecutive-loss-limit" }, false],
    [{ stopped: false, stopCode: "stale-plan" }, false],
    [{ stopped: true, stopReason: "0102期实时计划已过期" }, true],
    [{ stopped: true, stopReason: "回执已补确认，但当前期号已变化" }, true],
    [{ stopped: true, stopReason: "当前期号已变化，回执已补确认" }, false],
    [{ stopped: true, stopReason: "部分命令已发送；余额不足" }, false],
    [{ stopped: true, stopReason: "等待服务器回执超时，已完成设定的 10 期" }, false],
    [{ stopped: true, stopReason: "倍率阶梯已到末级" }, false],
    [{ stopped: true, stopReason: "" }, false],
  ];
  for (const [runtime, expected] of cases) assert.equal(isRetryableStrategyStop(runtime), expected, JSON.stringify(runtime));
});

const livePlan = (status, fields = {}) => ({ id: "p", strategyId: "s1", targetIssue: "0101", executionMode: "live", dispatchStatus: status, ...fields });

test("live-run preparation blocks on a possibly submitted plan, else resets the run", () => {
  const blockingPlans = [
    livePlan("partial"), livePlan("sending"), livePlan("sent"), livePlan("confirmed"),
    livePlan("planned", { sentAt: "2026-01-01T00:00:00.000Z" }), livePlan("planned", { requiresReview: true }),
    livePlan("planned", { confirmedCost: 4 }), livePlan("planned", { receipts: [{}] }),
    livePlan("planned", { batchProgress: { batches: 2, receipts: [{ groups: 1 }] } }),
    livePlan("cancelled", { uncertain: true }), livePlan("failed", { touchedServer: true }),
    // the same rule the round engine holds plans for review by
    livePlan("failed", { dispatchDetail: "等待服务器回执超时" }), livePlan("failed", { dispatchDetail: "未取得有效回执" }),
    livePlan("planned", { archiveStatus: "needs-review" }), livePlan("planned", { receipt: { orderNo: "A1" } }),
  ];
  for (const pending of blockingPlans) {
    const runtimes = { s1: { ...createRuntime(), step: 3, pending }, s2: { ...createRuntime(), step: 2 } };
    const before = JSON.stringify(runtimes);
    const outcome = prepareLiveStrategyRuntimes({ strategies: [strategy(), strategy({ id: "s2" })], runtimes });
    assert.deepEqual(outcome, { reset: [], blocked: [{ strategyId: "s1", strategyName: "百位", targetIssue: "0101", dispatchStatus: pending.dispatchStatus }] });
    assert.equal(JSON.stringify(runtimes), before, `nothing changes for ${JSON.stringify(pending)}`);
  }

  const monitor = strategy({ id: "m", monitorEnabled: true });
  const alternate = strategy({ id: "a", type: "alternate-set" });
  const rehearsal = strategy({ id: "r", executionMode: "rehearsal" });
  const disabled = strategy({ id: "d", enabled: false });
  const runtimes = {
    s1: {
      ...createRuntime(), step: 4, wins: 7, pending: livePlan("failed", { dispatchDetail: "余额不足" }),
      stopped: true, stopReason: "x", stopCode: "stale-plan",
    },
    m: { ...createRuntime(), monitorStatus: { maxCount: 4 }, monitorResetIssue: "0001", monitorCampaign: { maxRounds: 2 } },
    a: { ...createRuntime(), alternateSide: "b", alternateLossStreak: 2, alternateAwaitingOmission: true },
    r: { ...createRuntime(), step: 5 },
    d: { ...createRuntime(), step: 6, pending: livePlan("partial") },
  };
  const outcome = prepareLiveStrategyRuntimes({ strategies: [strategy(), monitor, alternate, rehearsal, disabled], runtimes, baselineIssue: " 0100 " });
  assert.deepEqual(outcome.reset.map((entry) => [entry.strategyId, entry.monitor, entry.baselineIssue]),
    [["s1", false, ""], ["m", true, "0100"], ["a", false, ""]]);
  assert.deepEqual(
    [runtimes.s1.step, runtimes.s1.wins, runtimes.s1.pending, runtimes.s1.stopped, runtimes.s1.stopCode],
    [0, 7, null, false, ""],
  );
  assert.deepEqual([runtimes.m.monitorResetIssue, runtimes.m.monitorStatus, runtimes.m.monitorCampaign], ["0100", null, null]);
  assert.deepEqual([runtimes.a.alternateSide, runtimes.a.alternateLossStreak, runtimes.a.alternateAwaitingOmission], ["a", 0, false]);
  assert.deepEqual([runtimes.r.step, runtimes.d.step], [5, 6], "rehearsal and disabled strategies are left alone");
  const withRehearsal = { r: { ...createRuntime(), step: 5 } };
  prepareLiveStrategyRuntimes({ strategies: [rehearsal], runtimes: withRehearsal, includeRehearsal: true });
  assert.equal(withRehearsal.r.step, 0);
});

test("stale live plans are archived and their strategies stopped or released", () => {
  const archivedAt = "2026-01-02T00:00:00.000Z";
  const cases = [
    {
      name: "a sending plan of a past round stops its strategy",
      runtime: { pending: livePlan("sending") },
      expect: { archiveStatus: "needs-review", continued: false, stopped: true, stopCode: "historical-review", stopReason: "0101期历史计划待核对" },
    },
    {
      name: "a confirmed plan of a past round releases an expired-plan stop",
      runtime: { pending: livePlan("confirmed"), stopped: true, stopReason: "0101期实时计划已过期", stopCode: "" },
      expect: { archiveStatus: "confirmed", continued: false, stopped: false, stopCode: "", stopReason: "" },
    },
    {
      name: "a confirmed plan keeps a stop the strategy reached by its own rules",
      runtime: { pending: livePlan("confirmed"), stopped: true, stopReason: "倍率阶梯已到末级", stopCode: "ladder-end" },
      expect: { archiveStatus: "confirmed", continued: false, stopped: true, stopCode: "ladder-end", stopReason: "倍率阶梯已到末级" },
    },
    {
      name: "a retryable stop lets the strategy continue",
      runtime: { pending: livePlan("partial"), stopped: true, stopReason: "r", stopCode: "stale-plan" },
      expect: { archiveStatus: "needs-review", continued: true, stopped: false, stopCode: "", stopReason: "" },
    },
    {
      name: "a running strategy whose plan needs review continues",
      runtime: { pending: livePlan("partial", { requiresReview: true }), stopped: false },
      expect: { archiveStatus: "needs-review", continued: true, stopped: false, stopCode: "", stopReason: "" },
    },
    {
      name: "a cancelled plan marked uncertain is archived for review, not dropped",
      runtime: { pending: livePlan("cancelled", { uncertain: true }), stopped: false },
      expect: { archiveStatus: "needs-review", continued: false, stopped: true, stopCode: "historical-review", stopReason: "0101期历史计划待核对" },
    },
  ];
  for (const { name, runtime, expect } of cases) {
    const runtimes = { s1: { ...createRuntime(), ...runtime } };
    const { historicalPlans, archived } = archiveStaleLivePlans({
      runtimes, strategies: [strategy()], currentIssue: "0103", latestDrawIssue: "0102", archivedAt,
    });
    assert.equal(archived.length, 1, name);
    const [entry] = historicalPlans;
    assert.deepEqual([entry.archiveStatus, entry.strategyContinued, entry.archivedAt], [expect.archiveStatus, expect.continued, archivedAt], name);
    const s1 = runtimes.s1;
    assert.deepEqual([s1.pending, s1.stopped, s1.stopCode, s1.stopReason], [null, expect.stopped, expect.stopCode, expect.stopReason], name);
  }
});

test("archive: what is left alone, duplicates, the latest draw and the list limit", () => {
  const untouched = { s1: { ...createRuntime(), pending: livePlan("planned") } };
  const current = { s1: { ...createRuntime(), pending: livePlan("sending", { targetIssue: "0103" }) } };
  for (const runtimes of [untouched, current]) {
    const outcome = archiveStaleLivePlans({ runtimes, strategies: [strategy()], currentIssue: "0103", latestDrawIssue: "0102" });
    assert.equal(outcome.archived.length, 0);
    assert.ok(runtimes.s1.pending);
  }

  const existing = { ...livePlan("sending"), archiveStatus: "needs-review" };
  const older = Array.from({ length: 250 }, (_, index) => ({ id: `old${index}`, strategyId: "s9", targetIssue: "0001" }));
  const runtimes = { s1: { ...createRuntime(), pending: livePlan("sending") } };
  const outcome = archiveStaleLivePlans({ historicalPlans: [existing, ...older], runtimes, strategies: [strategy()], currentIssue: "0103" });
  assert.equal(outcome.archived.length, 1);
  assert.equal(outcome.historicalPlans.length, 200);
  assert.equal(outcome.historicalPlans[0], existing, "the same plan is not listed twice");
  assert.equal(runtimes.s1.pending, null);

  const latest = () => ({ s1: { ...createRuntime(), stopped: true, stopCode: "stale-receipt", pending: livePlan("sending", { targetIssue: "0102" }) } });
  const without = latest();
  archiveStaleLivePlans({ runtimes: without, strategies: [strategy()], currentIssue: "0103", latestDrawIssue: "0102" });
  assert.ok(without.s1.pending, "the latest draw's plan stays without the option");
  const withOption = latest();
  const included = archiveStaleLivePlans({
    runtimes: withOption, strategies: [strategy()], currentIssue: "0103", latestDrawIssue: "0102", includeLatestDrawReview: true,
  });
  assert.deepEqual([included.archived.length, withOption.s1.pending, withOption.s1.stopped], [1, null, false]);
});

test("workspace events go in front, a repeated waiting submit is listed once, 500 are kept", () => {
  const state = { events: Array.from({ length: 500 }, (_, index) => ({ type: "x", detail: String(index) })) };
  const waiting = { type: "submit", status: "waiting", source: "remote-page", issue: "0102", strategyId: "s1", detail: "等待" };
  assert.ok(addWorkspaceEvent(state, waiting, "t1"));
  assert.equal(addWorkspaceEvent(state, { ...waiting }, "t2"), null);
  assert.ok(addWorkspaceEvent(state, { ...waiting, detail: "等待 2" }, "t3"));
  assert.deepEqual([state.events.length, state.events[0].detail, state.events[1].detail, state.events[1].time], [500, "等待 2", "等待", "t1"]);
  const empty = {};
  addWorkspaceEvent(empty, { type: "workspace", status: "running" });
  assert.equal(empty.events.length, 1);
  assert.match(empty.events[0].time, /^\d{4}-\d\d-\d\dT/);
});
