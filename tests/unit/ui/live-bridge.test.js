// The live bridge's timers and the live screens' rules in Node: the plan
// retry and its back-off, the review reconciliation and its limit, which
// snapshots belong to a page, what counts as a page change, the account
// history, the page's round ledger and the plan queue's count line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { DesktopController, MemoryStorage } from "../../../src/core/desktop-controller.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../../../src/shared/live-authorization.js";
import { createLiveBridge, nextReviewPlan, onProfileActive, onProfileLeaving } from "../../../src/ui/live-bridge.js";
import { PLATFORM_REGISTRY_STORAGE_KEY, loadPlatformProfiles } from "../../../src/core/platform-registry.js";
import { accountHistoryEntry, drawFarAhead, drawOutsideRound, drawToIngest, pageChanges, snapshotBelongsTo, withAccountEntry } from "../../../src/ui/live-telemetry.js";
import { pageRoundLedger } from "../../../src/ui/live-panel.js";
import { batchProgressText, countLine, sourceLabel } from "../../../src/ui/plan-queue.js";
import { ScriptedPageAdapter } from "../../fixtures/scripted-page-adapter.js";
import { strategy } from "../core/desktop-controller-helpers.js";

const START = Date.parse("2026-05-01T08:00:00.000Z");
const settle = async () => {
  for (let round = 0; round < 5; round += 1) await new Promise((resolve) => setImmediate(resolve));
};

// A signed-in, readable page whose round 1002 is open.
class VerifiedPage extends ScriptedPageAdapter {
  getPageState() {
    return { ...super.getPageState(), loggedIn: true, domReadable: true };
  }
}

// A page-3 workspace in real mode, running, that has just seen draw 1001 and
// waits `postDrawDelaySeconds` before sending its plan for 1002; and a live
// bridge over it.
async function liveWorkspace(t, {
  adapter = new VerifiedPage({ roundStatus: { issue: "1002", phase: "open", countdown: "01:30" } }),
  strategies = [strategy("a", "甲")],
  monotonicNow = () => Date.now(),
} = {}) {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: START });
  // The mocked clock drives the controller's monotonic clock as well.
  const controller = new DesktopController({ storage: new MemoryStorage(), adapterFactory: () => adapter, monotonicNow });
  await controller.load("page-3", { strategies, settings: { postDrawDelaySeconds: 8 } });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(DEFAULT_LIVE_AUTHORIZATION_WORD);
  await controller.start();
  controller.deferNextRemoteDispatch = true;
  await controller.ingestRemoteDraw({ issue: "1001", digits: [5, 5, 5] });
  const errors = [];
  const ctx = {
    slot: "main",
    profileId: "page-3",
    controller,
    platformAdapter: adapter,
    profileCatalog: [],
    backgroundContexts: new Map(),
    render() {},
    toast() {},
    notify() {},
    showControllerError(error) {
      errors.push(error.message);
    },
  };
  ctx.live = createLiveBridge(ctx);
  return { controller, adapter, bridge: ctx.live, errors, ctx };
}

const sentIssues = (adapter) => adapter.submissions.map((entry) => entry.plan.targetIssue);

// Page readings delivered to the live bridge as the host delivers them: each
// a draw and the round the page shows with it (the draw [1, 0, 0] hits).
function pageReader(t, { controller, adapter, ctx }) {
  let listener = null;
  globalThis.__QUEND__ = { core: { invoke: async () => null }, event: { listen: (name, handler) => ((listener = handler), () => {}) } };
  t.after(() => delete globalThis.__QUEND__);
  ctx.live.bindPlatformSnapshotListener();
  return async ([issue, round]) => {
    adapter.roundStatus = { issue: round, phase: "open", countdown: "01:30" };
    const result = { ok: true, draw: { issue, digits: [1, 0, 0] }, roundStatus: adapter.roundStatus };
    ctx.platformObservation = { accept: () => ({ changed: true, result }) };
    await listener({ payload: { profile: "page-3", slot: "main", snapshot: {} } });
    await controller.queue;
  };
}

const refusedIssues = (state) => state.events.filter((event) => event.type === "remote-draw" && event.status === "refused").map((event) => event.issue).reverse();

test("the plan retry sends the held plan 25 ms after the post-draw wait, and backs off 1.5 s after a failure", async (t) => {
  const { controller, adapter, bridge, errors } = await liveWorkspace(t);
  const before = sentIssues(adapter).length;
  bridge.scheduleRemotePlanRetry();
  t.mock.timers.tick(8024);
  await settle();
  assert.equal(sentIssues(adapter).length, before, "not before the wait is over");
  t.mock.timers.tick(1);
  await settle();
  await controller.queue;
  assert.deepEqual(sentIssues(adapter).slice(before), ["1002"]);

  // A failing retry is reported and tried again no earlier than 1.5 s later.
  const retry = controller.retryRemotePlans.bind(controller);
  let calls = 0;
  controller.retryRemotePlans = () => {
    calls += 1;
    return calls === 1 ? Promise.reject(new Error("页面忙")) : retry();
  };
  await controller.enqueue(() => {
    controller.state.recovery = { ...controller.state.recovery, postDrawWaitUntil: new Date(Date.now()).toISOString() };
  });
  bridge.scheduleRemotePlanRetry();
  t.mock.timers.tick(25);
  await settle();
  assert.deepEqual([calls, errors], [1, ["页面忙"]]);
  t.mock.timers.tick(1524);
  await settle();
  assert.equal(calls, 1, "the back-off holds");
  t.mock.timers.tick(1);
  await settle();
  assert.equal(calls, 2);
});

test("the plan retry is timed on the monotonic clock: a system clock set back an hour during the wait does not put it off", async (t) => {
  // The monotonic clock goes on with the mocked time and ignores the system clock's jumps.
  const monotonic = { shift: 0 };
  const { controller, adapter, bridge } = await liveWorkspace(t, { monotonicNow: () => Date.now() + monotonic.shift });
  const before = sentIssues(adapter).length;
  t.mock.timers.tick(2000);
  t.mock.timers.setTime(Date.now() - 3_600_000);
  monotonic.shift += 3_600_000;
  bridge.scheduleRemotePlanRetry();
  t.mock.timers.tick(6024);
  await settle();
  assert.equal(sentIssues(adapter).length, before, "not before the wait is over");
  t.mock.timers.tick(1);
  await settle();
  await controller.queue;
  assert.deepEqual(sentIssues(adapter).slice(before), ["1002"]);
});

test("a workspace sent to the background during its post-draw wait sends its plan when the wait ends", async (t) => {
  const { controller, adapter, bridge, ctx } = await liveWorkspace(t);
  const before = sentIssues(adapter).length;
  bridge.scheduleRemotePlanRetry();
  // The user switches to another profile before the wait is over; the page
  // shows nothing new meanwhile.
  onProfileLeaving(ctx);
  ctx.backgroundContexts.set("page-3", { profileId: "page-3", controller, adapter, retryTimer: null, retryDueAt: 0, retryBusy: false, reconcileAt: 0 });
  Object.assign(ctx, { profileId: "page-1", controller: null, platformAdapter: null });
  onProfileActive(ctx);
  t.mock.timers.tick(8025);
  await settle();
  await controller.queue;
  assert.deepEqual(sentIssues(adapter).slice(before), ["1002"]);
});

test("a moved entry of a workspace this window shows read-only gets the new entry's adapter, without an error or a save", async (t) => {
  const cases = {
    // page-2 in the background of this window
    background(ctx, shown) {
      const adapter = new ScriptedPageAdapter({ profileId: "page-2" });
      ctx.backgroundContexts.set("page-2", { profileId: "page-2", controller: shown, adapter, retryTimer: null, retryDueAt: 0, retryBusy: false, reconcileAt: 0 });
      const fresh = new ScriptedPageAdapter({ profileId: "page-2" });
      ctx.session = { createWorkspaceAdapter: () => ({ adapter: fresh, observation: null }) };
      return () => ctx.backgroundContexts.get("page-2").adapter === fresh;
    },
    // page-2 the window's active workspace
    active(ctx, shown) {
      let refreshed = 0;
      Object.assign(ctx, { profileId: "page-2", controller: shown, platformAdapter: new ScriptedPageAdapter({ profileId: "page-2" }) });
      ctx.rehearsal = { stopAll() {} };
      ctx.session = { refreshPlatformAdapter: () => (refreshed += 1) };
      return () => refreshed === 1;
    },
  };
  for (const [name, place] of Object.entries(cases)) {
    const { errors, ctx, bridge } = await liveWorkspace(t);
    const storage = new MemoryStorage();
    const shown = new DesktopController({ storage });
    shown.readOnlyReason = "该页面配置已在另一个窗口中打开";
    await shown.load("page-2");
    const followed = place(ctx, shown);
    // page-2's entry was elsewhere before the admin editor moved it.
    ctx.profileCatalog = loadPlatformProfiles().map((entry) => (entry.id === "page-2" ? { ...entry, loginUrl: "https://old.zarn-two.example/" } : entry));
    await bridge.handlePlatformRegistryStorage({ key: PLATFORM_REGISTRY_STORAGE_KEY });
    assert.deepEqual(errors, [], name);
    assert.equal(followed(), true, `${name}: an adapter for the new entry`);
    assert.equal(storage.items.size, 0, `${name}: nothing saved from this window`);
    t.mock.timers.reset();
  }
});

// The entries of page-3 (active) and page-2 (a background workspace whose
// stop takes its time) stored at old addresses, so the next registry reading
// moves both.
async function withMovedBackgroundEntry(ctx) {
  const background = new DesktopController({ storage: new MemoryStorage() });
  await background.load("page-2");
  await background.start();
  background.stop = () => new Promise(() => {});
  ctx.backgroundContexts.set("page-2", { profileId: "page-2", controller: background, adapter: null, retryTimer: null, retryDueAt: 0, retryBusy: false, reconcileAt: 0 });
  ctx.rehearsal = { stopAll() {} };
  ctx.session = { refreshPlatformAdapter() {}, createWorkspaceAdapter: () => ({ adapter: null, observation: null }) };
  ctx.profileCatalog = loadPlatformProfiles().map((entry) =>
    entry.id === "page-3" || entry.id === "page-2" ? { ...entry, loginUrl: `https://old.${entry.id}.example/` } : entry,
  );
}

test("a login-address change withdraws the active workspace's authority and its armed retry before it awaits anything", async (t) => {
  const { controller, bridge, ctx } = await liveWorkspace(t);
  bridge.scheduleRemotePlanRetry();
  assert.notEqual(bridge.state.remotePlanRetryTimer, null);
  await withMovedBackgroundEntry(ctx);
  bridge.handlePlatformRegistryStorage({ key: PLATFORM_REGISTRY_STORAGE_KEY });
  const settings = controller.state.offline.settings;
  assert.deepEqual([settings.liveExecutionAuthorized, settings.armed, settings.dryRun], [false, false, true]);
  assert.equal(bridge.state.remotePlanRetryTimer, null);
  assert.equal(ctx.platformAdapter, null);
});

test("a batch under way when the login address changes sends nothing more through the old page", async (t) => {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const adapter = new VerifiedPage({
    roundStatus: { issue: "1002", phase: "open", countdown: "01:30" },
    onSubmit: () => (adapter.submissions.length === 1 ? gate : null),
  });
  const { controller, bridge, ctx } = await liveWorkspace(t, { adapter, strategies: [strategy("a", "甲"), strategy("b", "乙")] });
  t.mock.timers.tick(8001);
  const sending = controller.retryRemotePlans();
  await settle();
  assert.deepEqual(sentIssues(adapter), ["1002"], "the first plan of the batch is on the page");

  await withMovedBackgroundEntry(ctx);
  bridge.handlePlatformRegistryStorage({ key: PLATFORM_REGISTRY_STORAGE_KEY });
  release();
  await sending;
  await settle();
  assert.deepEqual(sentIssues(adapter), ["1002"], "the second plan is not sent through the old page");
});

test("a login-address change withdraws every moved background workspace before it awaits the first one", async (t) => {
  const { controller, adapter, bridge, ctx } = await liveWorkspace(t);
  // The workspace waiting to send its plan for 1002 is in the background now,
  // behind page-2, whose stop takes its time.
  const active = new DesktopController({ storage: new MemoryStorage() });
  await active.load("page-1");
  Object.assign(ctx, { profileId: "page-1", controller: active, platformAdapter: null });
  await withMovedBackgroundEntry(ctx);
  const context = { profileId: "page-3", controller, adapter, retryTimer: null, retryDueAt: 0, retryBusy: false, reconcileAt: 0 };
  ctx.backgroundContexts.set("page-3", context);
  bridge.scheduleBackgroundRemotePlanRetry(context);
  assert.notEqual(context.retryTimer, null);
  const before = sentIssues(adapter).length;

  bridge.handlePlatformRegistryStorage({ key: PLATFORM_REGISTRY_STORAGE_KEY });
  t.mock.timers.tick(8025);
  await settle();
  await controller.queue;
  assert.deepEqual(sentIssues(adapter).slice(before), [], "nothing goes through the old page");
  assert.equal(controller.state.offline.settings.liveExecutionAuthorized, false);
});

test("the plan retry is not armed without a running, authorised run on a verified page", async (t) => {
  for (const change of [
    (controller) => controller.stop(),
    (controller) => controller.setSettings({ liveExecutionAuthorized: false }),
    (controller, adapter) => adapter.setConnectionState("error"),
  ]) {
    const { controller, adapter, bridge } = await liveWorkspace(t);
    await change(controller, adapter);
    bridge.scheduleRemotePlanRetry();
    assert.equal(bridge.state.remotePlanRetryTimer, null);
    t.mock.timers.reset();
  }
});

test("review plans are reconciled after 0.5 s, then every 4 s, and no longer after 20 attempts", async (t) => {
  const { controller, adapter, bridge } = await liveWorkspace(t);
  const review = (attempts) =>
    controller.enqueue(() => {
      const runtime = controller.state.offline.runtimes.a;
      runtime.pending = { ...runtime.pending, requiresReview: true, reconcileAttempts: attempts };
    });

  await review(0);
  bridge.scheduleRemoteReviewReconcile();
  t.mock.timers.tick(500);
  await settle();
  await controller.queue;
  assert.equal(adapter.reconciles.length, 1);
  assert.equal(controller.state.offline.runtimes.a.pending.reconcileAttempts, 1);

  await review(18);
  bridge.clearRemoteReviewReconcile();
  bridge.scheduleRemoteReviewReconcile();
  for (let step = 0; step < 4; step += 1) {
    t.mock.timers.tick(4000);
    await settle();
    await controller.queue;
  }
  assert.equal(adapter.reconciles.length, 3, "attempts 19 and 20 only");
  assert.equal(controller.state.offline.runtimes.a.pending.reconcileAttempts, 20);
  assert.equal(nextReviewPlan(controller.state), null);
  assert.equal(bridge.state.remoteReviewReconcileTimer, null);
});

test("page readings every second do not put the next reconciliation off", async (t) => {
  const { controller, adapter, bridge } = await liveWorkspace(t);
  await controller.enqueue(() => {
    const runtime = controller.state.offline.runtimes.a;
    runtime.pending = { ...runtime.pending, requiresReview: true, reconcileAttempts: 1 };
  });
  // Each changed page reading (a countdown ticking) asks for the schedule.
  for (let second = 0; second < 9; second += 1) {
    bridge.scheduleRemoteReviewReconcile();
    t.mock.timers.tick(1000);
    await settle();
    await controller.queue;
  }
  assert.equal(adapter.reconciles.length, 2, "after 4 s and 8 s");
});

test("a workspace shown read-only is not reconciled from this window and not marked blocked", async (t) => {
  const { controller, adapter, bridge } = await liveWorkspace(t);
  await controller.enqueue(() => {
    const runtime = controller.state.offline.runtimes.a;
    runtime.pending = { ...runtime.pending, requiresReview: true, reconcileAttempts: 0 };
  });
  controller.readOnlyReason = "held elsewhere";
  bridge.scheduleRemoteReviewReconcile();
  t.mock.timers.tick(500);
  await settle();
  await controller.queue;
  assert.equal(adapter.reconciles.length, 0);
  assert.notEqual(controller.state.recovery.status, "blocked", controller.state.recovery.lastError);
  assert.equal(bridge.state.remoteReviewReconcileTimer, null);
});

test("a snapshot belongs to a page by its address host", () => {
  const withHosts = { getAllowedHosts: () => new Set(["www.zarn-three.example", "m.zarn-three.example"]) };
  const withTarget = { getAllowedHosts: () => new Set(), targetHost: "192.0.2.61:8081" };
  const withNothing = { getAllowedHosts: () => new Set(), targetHost: "" };
  const cases = [
    [withHosts, undefined, true],
    [withHosts, "https://WWW.zarn-three.example/#/play", true],
    [withHosts, "https://www.zarn-three.example.evil.test/", false],
    [withHosts, "not an address", false],
    [withTarget, "http://192.0.2.61:8081/index", true],
    [withTarget, "http://192.0.2.61:9090/index", false],
    [withNothing, "https://anywhere.example/", true],
  ];
  for (const [adapter, url, expected] of cases) assert.equal(snapshotBelongsTo({ url }, adapter), expected, String(url));
});

test("page changes: the draw, the account, the round (its countdown only for background pages) and the login", () => {
  const page = { latestDraw: { issue: "10" }, latestAccount: { balance: 5 }, roundStatus: { issue: "11", phase: "open", countdown: "01:00" }, loginState: "logged-in", loggedIn: true, domReadable: true };
  const changed = (next, options) => Object.entries(pageChanges(page, { ...page, ...next }, options)).filter(([key, value]) => key !== "any" && value).map(([key]) => key);
  assert.deepEqual(changed({}), []);
  assert.deepEqual(changed({ latestDraw: { issue: "11" } }), ["draw"]);
  assert.deepEqual(changed({ latestAccount: { balance: 4 } }), ["account"]);
  assert.deepEqual(changed({ roundStatus: { ...page.roundStatus, phase: "closed" } }), ["round"]);
  assert.deepEqual(changed({ roundStatus: { ...page.roundStatus, countdown: "00:59" } }), []);
  assert.deepEqual(changed({ roundStatus: { ...page.roundStatus, countdown: "00:59" } }, { countdown: true }), ["round"]);
  assert.deepEqual(changed({ domReadable: false }), ["login"]);
});

test("the draw a reading brings to the workspace: a new one on the page, or one read signed out and not taken in", () => {
  const workspace = (issues) => ({ offline: { drawHistory: issues.map((issue) => ({ issue })) } });
  const read = (issue, ok = true) => ({ ok, draw: issue ? { issue, digits: [1, 2, 3] } : null });
  const rehearsed = (madeUp, real) => {
    const drawHistory = [...madeUp.map((issue) => ({ issue, digits: [0, 0, 0], rehearsal: true })), ...real.map((issue) => ({ issue, digits: [0, 0, 0] }))];
    return { offline: { drawHistory, page: { latestDraw: drawHistory[0] } } };
  };
  const cases = [
    [read("11"), true, workspace(["10"]), "11"],
    // the draw was read while the page asked for the login: taken in once signed in
    [read("11"), false, workspace(["10"]), "11"],
    [read("11"), false, workspace([]), "11"],
    [read("11"), false, workspace(["11", "10"]), null],
    // never a draw older than the workspace's latest
    [read("9"), false, workspace(["10"]), null],
    // a page that goes back to an older draw (a cached page, a reload) brings nothing
    [read("9"), true, workspace(["10"]), null],
    [read("9"), true, workspace(["11", "10"]), null],
    // a draw new on the page that the workspace holds already still reaches it
    [read("10"), true, workspace(["10"]), "10"],
    [read("11", false), true, workspace(["10"]), null],
    [read(null), true, workspace(["10"]), null],
    // made-up rehearsal draws neither hide the page's draw of their issue nor a later one
    [read("11"), false, rehearsed(["12", "11"], ["10"]), "11"],
    [read("11"), true, rehearsed(["11"], ["10"]), "11"],
  ];
  for (const [result, draw, state, expected] of cases) {
    const changes = { draw, login: false, account: false, round: false, any: draw };
    assert.equal(drawToIngest(result, changes, state)?.issue ?? null, expected, JSON.stringify([result.draw?.issue, draw, state.offline.drawHistory]));
  }
});

test("a page's draw is taken in only when it fits the page's round; a jump ahead is refused once and noted", async () => {
  const workspace = { offline: { drawHistory: [{ issue: "3497965" }] }, adapter: { pageState: { roundStatus: { issue: "3497966" } } } };
  const reading = (issue, round) => ({ ok: true, draw: { issue, digits: [1, 2, 3] }, roundStatus: round === undefined ? null : { issue: round, phase: "open" } });
  const cases = [
    // [draw read, round shown on the page (none: the last one seen), refusal]
    ["3497966", "3497967", ""],
    ["9000000", "3497967", "页面当前为 3497967 期，读到的开奖 9000000 期不是上一期 3497966，未采用"],
    ["3497967", "3497967", "页面当前为 3497967 期，读到的开奖 3497967 期不是上一期 3497966，未采用"],
    ["3497966", undefined, ""],
    ["9000000", undefined, "读到的开奖 9000000 期晚于页面当前的 3497966 期，未采用"],
    // a draw the workspace holds is never refused here
    ["3497965", "3497999", ""],
    ["0000999", "0001000", ""],
  ];
  for (const [issue, round, refusal] of cases) {
    assert.equal(drawOutsideRound(reading(issue, round), workspace), refusal, `${issue} / ${round}`);
  }
  assert.equal(drawOutsideRound(reading("9000000"), { offline: { drawHistory: [] } }), "", "nothing to judge by");

  const controller = new DesktopController({ storage: new MemoryStorage() });
  await controller.load("page-3");
  await controller.refuseRemoteDraw({ issue: "9000000" }, "拒绝");
  await controller.refuseRemoteDraw({ issue: "9000000" }, "拒绝");
  const refused = controller.state.events.filter((event) => event.status === "refused");
  assert.deepEqual(refused.map((event) => [event.type, event.issue, event.detail]), [["remote-draw", "9000000", "拒绝"]]);
  assert.deepEqual(controller.state.offline.drawHistory, []);
});

test("the account history keeps each reading once, newest first", () => {
  const page = (balance) => ({ latestAccount: { issue: "", balance, currentFlow: "x", account: "demo" }, roundStatus: { issue: "12" } });
  const first = accountHistoryEntry(page(100), "2026-05-01T08:00:00.000Z");
  assert.deepEqual(first, { issue: "12", balance: 100, historicalFlow: null, historicalWin: null, currentFlow: null, currentWin: null, account: "demo", observedAt: "2026-05-01T08:00:00.000Z" });
  let history = withAccountEntry([], first);
  history = withAccountEntry(history, accountHistoryEntry(page(100), "2026-05-01T08:00:02.000Z"));
  history = withAccountEntry(history, accountHistoryEntry(page(90), "2026-05-01T08:00:04.000Z"));
  history = withAccountEntry(history, accountHistoryEntry(page(100), "2026-05-01T08:00:06.000Z"));
  assert.deepEqual(history.map((entry) => entry.balance), [90, 100]);
  assert.equal(withAccountEntry(history, accountHistoryEntry({}, "x")), history);
});

test("the page's round ledger gives a net only from the page's own figures", () => {
  const cases = [
    [{ currentNet: -3.5 }, -3.5],
    [{ currentFlow: 20, currentWin: 15, currentRebate: 0.2 }, -4.8],
    [{ currentFlow: 20, currentWin: 0 }, -20],
    [{ currentFlow: 20 }, null],
    [{ currentWin: 15, currentRebate: 1 }, null],
    [{ currentBetCount: 3, currentRebate: 1 }, null],
    [{ balance: 100 }, null],
    [null, null],
  ];
  for (const [account, net] of cases) {
    const ledger = pageRoundLedger(account);
    assert.equal(ledger === null ? null : Math.round(ledger.net * 100) / 100, net, JSON.stringify(account));
  }
});

test("the plan queue: batch progress and the count line", () => {
  const plan = (id, extra = {}) => ({ id, strategyId: id, executionMode: "live", targetIssue: "1002", dispatchStatus: "planned", codes: ["1"], ...extra });
  const big = plan("big", {
    codes: Array.from({ length: 701 }, (_, index) => String(index)),
    batchProgress: { batches: 2, receipts: [{ groups: 300, deducted: 300 }, { groups: 200, deducted: 200 }] },
  });
  assert.equal(batchProgressText(big), "已受理 500/701 码 · 扣 500.00 · 已完成 2/2 批");
  assert.equal(batchProgressText(plan("none")), "");

  const view = (running, liveExecutionAuthorized = false, strategies = []) => ({ running, settings: { liveExecutionAuthorized }, state: { offline: { strategies } } });
  const reviewPlan = plan("r", { requiresReview: true });
  const plans = { executablePlans: [reviewPlan, plan("a"), plan("b")], visiblePlans: [reviewPlan, plan("a"), plan("b")] };
  assert.equal(countLine(plans, view(false)), "2 条真实计划已阻止 · 1 项待核对");
  assert.equal(countLine(plans, view(true)), "2 条真实待执行 · 1 项待核对");
  const rehearsal = { executablePlans: [plan("c", { executionMode: "dry-run" }), plan("d", { executionMode: "dry-run" })], visiblePlans: [] };
  rehearsal.visiblePlans = rehearsal.executablePlans;
  assert.equal(countLine(rehearsal, view(true)), "0 条真实待执行");
  assert.equal(countLine(rehearsal, view(true, true, [{ id: "d", executionMode: "rehearsal" }])), "1 条真实待执行", "authorised: only the rehearsal-only strategy stays out");
});

test("the plan queue labels a live plan by its dispatch state even while its page reloads or its window is closed", () => {
  const live = (dispatchStatus, extra = {}) => ({ executionMode: "live", dispatchStatus, ...extra });
  const cases = [
    [live("confirmed"), true, "真实页面 · 已核验回执"],
    [live("confirmed"), false, "真实页面 · 已核验回执"],
    [live("sending"), false, "真实页面 · 提交中"],
    [live("partial", { requiresReview: true }), false, "真实页面 · 待核对"],
    [{ executionMode: "rehearsal", dispatchStatus: "confirmed" }, false, "本地演练"],
  ];
  for (const [plan, verified, expected] of cases) assert.equal(sourceLabel(plan, { verified, running: true }), expected, JSON.stringify([plan, verified]));
});

test("a draw taken in while the user switches away still gets its plan sent from the background once the wait ends", async (t) => {
  const { controller, adapter, bridge, ctx } = await liveWorkspace(t);
  // The wait after 1001 ends and its plan for 1002 goes out.
  t.mock.timers.tick(8001);
  await controller.retryRemotePlans();
  assert.deepEqual(sentIssues(adapter).slice(-1), ["1002"]);

  // The page shows the draw of 1002; while the workspace takes it in, the
  // user switches to another profile. The page shows nothing new after it.
  let listener = null;
  globalThis.__QUEND__ = { core: { invoke: async () => null }, event: { listen: (name, handler) => ((listener = handler), () => {}) } };
  t.after(() => delete globalThis.__QUEND__);
  bridge.bindPlatformSnapshotListener();
  adapter.roundStatus = { issue: "1003", phase: "open", countdown: "01:30" };
  ctx.platformObservation = { accept: () => ({ changed: true, result: { ok: true, draw: { issue: "1002", digits: [1, 0, 0] }, roundStatus: adapter.roundStatus } }) };
  let letIn;
  const gate = new Promise((resolve) => (letIn = resolve));
  const ingest = controller.ingestRemoteDraw.bind(controller);
  controller.ingestRemoteDraw = async (draw) => {
    await gate;
    return ingest(draw);
  };
  const handled = listener({ payload: { profile: "page-3", slot: "main", snapshot: {} } });
  await settle();
  onProfileLeaving(ctx);
  ctx.backgroundContexts.set("page-3", { profileId: "page-3", controller, adapter, retryTimer: null, retryDueAt: 0, retryBusy: false, reconcileAt: 0 });
  Object.assign(ctx, { profileId: "page-1", controller: null, platformAdapter: null, platformObservation: null });
  onProfileActive(ctx);
  letIn();
  await handled;
  await controller.queue;
  assert.ok(controller.postDrawWaitRemainingMs() > 0, "the wait after 1002 runs");
  t.mock.timers.tick(8025);
  await settle();
  await controller.queue;
  assert.deepEqual(sentIssues(adapter).slice(-1), ["1003"]);
});

test("a page's draw far ahead of the workspace's latest real draw is not taken on one reading; day turns of date-led issues and hours away are", () => {
  const workspace = (real, madeUp = []) => ({
    offline: { drawHistory: [...madeUp.map((issue) => ({ issue, digits: [0, 0, 0], rehearsal: true })), ...real.map((issue) => ({ issue, digits: [0, 0, 0] }))] },
  });
  const read = (issue) => ({ ok: true, draw: { issue, digits: [1, 2, 3] } });
  const cases = [
    // [the workspace's real draws, newest first; its made-up draws; the draw read; far ahead]
    [["1001"], [], "1002", false],
    [["1001"], [], "9000000", true],
    [["3497965"], [], "3497966", false],
    // back after hours away, or days of a slow game
    [["1000"], [], "1300", false],
    [["1000"], [], "11000", false],
    [["1000"], [], "11001", true],
    // date-led issues: the first round of the next day, month and year
    [["202612170480"], [], "202612180001", false],
    [["202602280480"], [], "202603010001", false],
    [["202612310480"], [], "202701010001", false],
    [["20261217048"], [], "20261218001", false],
    // back after hours away, over midnight; three days away is far
    [["202612170100"], [], "202612180050", false],
    [["202612170480"], [], "202612200001", true],
    [["202612170480"], [], "9000000000000", true],
    // nothing real to judge by; made-up draws do not count
    [[], [], "9000000", false],
    [[], ["0005"], "9000000", false],
    [["1000"], ["0005"], "1001", false],
  ];
  for (const [real, madeUp, issue, far] of cases) {
    assert.equal(drawFarAhead(read(issue), workspace(real, madeUp)) !== "", far, `${real} / ${madeUp} -> ${issue}`);
  }
  assert.equal(
    drawFarAhead(read("9000000"), workspace(["1001"])),
    "读到的开奖 9000000 期与最近的真实开奖 1001 期相距过远，暂不采用；页面接着开出下一期后再采用",
  );
});

test("a reading that does not fit the page's round or jumps far ahead is kept aside and noted, the real draws after it still settle their plans, and a far sequence is taken once the page's next draw confirms it", async (t) => {
  const cases = [
    // [name, readings (draw, round shown), draws taken in after 1001, draws kept aside, the order for 1002 settled]
    ["a misread draw of a round still to come", [["1005", "1002"], ["1002", "1003"]], ["1002"], ["1005"], true],
    ["a stray reading between real draws", [["9000000", "9000001"], ["1002", "1003"], ["1003", "1004"]], ["1002", "1003"], ["9000000"], true],
    ["a stray sequence the page goes on with while the order for 1002 waits for its draw", [["9000000", "9000001"], ["9000001", "9000002"], ["9000002", "9000003"], ["1002", "1003"]], ["1002"], ["9000000", "9000001", "9000002"], true],
    ["a far sequence the page goes on with once no sent order waits for a draw", [["1002", "1003"], ["9000000", "9000001"], ["9000001", "9000002"]], ["1002", "9000001"], ["9000000"], true],
    ["a stray, a real draw, then the stray's next", [["9000000", "9000001"], ["1002", "1003"], ["9000001", "9000002"]], ["1002"], ["9000000", "9000001"], true],
    ["back after hours away", [["1300", "1301"]], ["1300"], [], false],
  ];
  for (const [name, readings, taken, keptAside, settled] of cases) {
    const live = await liveWorkspace(t);
    const { controller, adapter } = live;
    t.mock.timers.tick(8001);
    await controller.retryRemotePlans();
    assert.deepEqual(sentIssues(adapter), ["1002"], name);
    const read = pageReader(t, live);
    for (const reading of readings) await read(reading);
    const state = controller.requireState();
    assert.deepEqual(state.offline.drawHistory.map((draw) => draw.issue).slice(0, -2).reverse(), taken, name);
    assert.deepEqual(refusedIssues(state), keptAside, name);
    const settlement = state.offline.runtimes.a.settlementHistory.find((entry) => entry.issue === "1002");
    assert.equal(settlement?.executionMode === "live" && settlement.hit === true, settled, name);
    t.mock.timers.reset();
  }
});
