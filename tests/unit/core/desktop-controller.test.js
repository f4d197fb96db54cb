import test from "node:test";
import assert from "node:assert/strict";
import {
  BrowserStorage,
  DesktopController,
  MemoryStorage,
  createProfileStore,
} from "../../../src/core/desktop-controller.js";
import { STORAGE_UNAVAILABLE_MESSAGE } from "../../../src/core/profile-store.js";
import { getAutoAdvanceIntervalMs, shouldAutoAdvance } from "../../../src/core/auto-run.js";
import { ScriptedPageAdapter, confirmedResult } from "../../fixtures/scripted-page-adapter.js";
import { MOCK_SEED, MockAdapter, generateMockDraw } from "../../../src/adapters/mock-adapter.js";
import {
  STORE_KEY,
  TWO_STRATEGIES,
  WORD,
  liveRunning,
  openRound,
  pendingOf,
  setup,
  strategy,
  submittedIds,
} from "./desktop-controller-helpers.js";

const UNCERTAIN = { ok: false, status: "failed", simulated: false, sentCount: 0, reason: "提交超时", uncertain: true };

function fakeLocalStorage(items = {}) {
  const map = new Map(Object.entries(items));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
  };
}

test("the queue runs operations in order and goes on after a failure", async () => {
  const { controller } = setup();
  assert.throws(() => controller.requireState(), /请先加载页面配置/);
  const order = [];
  const first = controller.enqueue(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
    order.push("first");
    throw new Error("失败");
  });
  const second = controller.enqueue(async () => order.push("second"));
  await assert.rejects(first, /失败/);
  await second;
  assert.deepEqual(order, ["first", "second"]);
});

test("key/value stores and the profile store", async () => {
  const memory = new MemoryStorage({ k: { a: [1] } });
  const read = await memory.get("k");
  read.a.push(2);
  assert.deepEqual(await memory.get("k"), { a: [1] });
  assert.equal(await memory.get("missing"), undefined);

  const browser = new BrowserStorage(fakeLocalStorage({ bad: "{" }));
  await browser.set("x", { n: 1 });
  assert.deepEqual(await browser.get("x"), { n: 1 });
  await assert.rejects(browser.get("bad"), SyntaxError);
  await browser.remove("x");
  assert.equal(await browser.get("x"), undefined);

  const absent = new BrowserStorage(null);
  assert.equal(await absent.get("x"), undefined);
  await assert.rejects(absent.set("x", 1), new RegExp(STORAGE_UNAVAILABLE_MESSAGE));

  const store = createProfileStore({ storage: memory, appKey: "app:main" });
  assert.equal(store.key(" page-4 "), "app:main:profile:page-4");
  assert.throws(() => store.key(""), /未知页面配置: 空/);
  assert.throws(() => store.key("page-9"), /未知页面配置: page-9/);
  const saved = await store.save({ profileId: "page-5", offline: { runtimes: { a: { pending: { id: "p" } } } } });
  assert.equal(saved.recovery.pendingRecovered, true);
  assert.ok(saved.recovery.lastSavedAt);
  await store.save({ profileId: "page-1", offline: { runtimes: {} } });
  assert.deepEqual((await store.list()).map((workspace) => workspace.profileId), ["page-1", "page-5"]);
  await store.remove("page-5");
  assert.equal(await store.load("page-5"), null);
});

test("without storage saving fails with a clear error instead of a silent success", async () => {
  for (const controller of [new DesktopController(), new DesktopController({ storage: new BrowserStorage(null) })]) {
    const state = await controller.load("page-3");
    assert.equal(state.profileId, "page-3");
    await assert.rejects(controller.setSettings({ bankroll: 5 }), new RegExp(STORAGE_UNAVAILABLE_MESSAGE));
    await assert.rejects(controller.persist(), new RegExp(STORAGE_UNAVAILABLE_MESSAGE));
  }
});

test("auto-advance rules", () => {
  const on = { engineRunning: true, autoAdvance: true, autoAdvanceUnlocked: true };
  assert.equal(shouldAutoAdvance(on), true);
  for (const key of Object.keys(on)) assert.equal(shouldAutoAdvance({ ...on, [key]: "true" }), false, key);
  const intervals = [[undefined, 3000], [0, 3000], ["", 3000], ["abc", 3000], [2.9, 2000], [-4, 1000], [10, 10000]];
  for (const [seconds, ms] of intervals) assert.equal(getAutoAdvanceIntervalMs({ mockIntervalSeconds: seconds }), ms, String(seconds));
});

test("loading a running workspace with deferred dispatch recovers it without calling the adapter", async () => {
  const { controller, storage } = await liveRunning({ results: [UNCERTAIN] });
  await controller.stop();
  const stored = await storage.get(STORE_KEY);
  stored.offline.settings.engineRunning = true;
  await storage.set(STORE_KEY, stored);

  const adapter = new ScriptedPageAdapter({ roundStatus: openRound("1001") });
  const again = setup({ adapter, storage }).controller;
  const state = await again.load("page-3", { deferRunningDispatch: true });
  assert.equal(state.offline.settings.engineRunning, true);
  assert.equal(state.adapter.source, "local-mock");
  assert.deepEqual(adapter.calls, []);
  assert.deepEqual(adapter.submissions, []);
});

test("page-4 inherits page-3's strategies only when it has no enabled strategy of its own", async () => {
  const cases = [
    { own: [strategy("x", "四号", { enabled: false })], inherited: true },
    { own: [strategy("x", "四号")], inherited: false },
  ];
  for (const { own, inherited } of cases) {
    const storage = new MemoryStorage();
    const seed = setup({ storage }).controller;
    await seed.load("page-3", { strategies: TWO_STRATEGIES });
    await seed.persist();
    await seed.load("page-4", { strategies: own });
    await seed.persist();
    const state = await setup({ storage }).controller.load("page-4");
    const ids = state.offline.strategies.map((entry) => entry.id);
    assert.deepEqual(ids, inherited ? ["a", "b"] : ["x"]);
    assert.equal(state.events[0]?.type === "strategy-sync", inherited);
  }
});

test("start is refused while a live plan of the previous run may be on the platform", async () => {
  const { controller, storage } = await liveRunning({ results: [UNCERTAIN] });
  await controller.stop();
  await controller.setAutoAdvance(false);
  const before = await storage.get(STORE_KEY);
  await assert.rejects(controller.start(), /甲 的 1001 期真实计划可能已提交，结算或核对前不能开始新一轮/);
  assert.equal(controller.requireState().offline.settings.engineRunning, false);
  assert.deepEqual((await storage.get(STORE_KEY)).offline, before.offline);
});

test("rehearsal ticks: retries back off, then the workspace is blocked", async () => {
  const { controller, adapter } = setup();
  adapter.getResult = async () => {
    throw new Error("结果源不可用");
  };
  await controller.load("page-3");
  const waits = [];
  await assert.rejects(
    controller.nextMockWithRecovery({ maxAttempts: 3, baseDelayMs: 250, sleep: async (ms) => waits.push(ms) }),
    /结果源不可用/,
  );
  assert.deepEqual(waits, [250, 500]);
  const recovery = controller.requireState().recovery;
  assert.equal(recovery.status, "blocked");
  assert.equal(recovery.consecutiveFailures, 3);
});

test("a remote draw settles, waits after the draw and dispatches once the wait is over", async () => {
  const { controller, adapter, clock } = await liveRunning();
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"]);

  controller.deferNextRemoteDispatch = true;
  adapter.roundStatus = openRound("1002");
  const ingested = await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(ingested.deduped, false);
  assert.deepEqual(ingested.settlements.map((entry) => entry.hit), [true, true]);
  assert.equal(controller.deferNextRemoteDispatch, false);
  const waitUntil = Date.parse(ingested.state.recovery.postDrawWaitUntil);
  assert.equal(waitUntil, clock.now + 8000);
  assert.equal(ingested.state.events[0].type, "post-draw-wait");
  assert.equal(adapter.submissions.length, 2);

  const again = await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(again.deduped, true);
  await controller.retryRemotePlans();
  assert.equal(adapter.submissions.length, 2);

  clock.now += 8001;
  const state = await controller.retryRemotePlans();
  assert.deepEqual(submittedIds(adapter).slice(2), ["a:1001", "b:1001"]);
  assert.equal(state.recovery.postDrawWaitUntil, null);
  assert.equal(pendingOf(state, "a").dispatchStatus, "confirmed");

  await controller.retryRemotePlans();
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(adapter.submissions.length, 4, "a confirmed plan is never sent again");
});

test("review reconciliation confirms late receipts and resumes only in the same open round", async () => {
  const cases = [
    { name: "same round open", round: openRound("1001"), resumed: true },
    { name: "round moved on", round: openRound("1002"), resumed: false },
  ];
  for (const { name, round, resumed } of cases) {
    const { controller, adapter } = await liveRunning({ results: [UNCERTAIN] });
    let state = controller.requireState();
    assert.deepEqual(submittedIds(adapter), ["a:1000"], name);
    assert.equal(state.offline.settings.engineRunning, false);
    assert.equal(state.offline.settings.liveExecutionAuthorized, false);
    assert.equal(state.recovery.autoResume.issue, "1001");
    assert.equal(pendingOf(state, "b").dispatchStatus, "planned");

    await controller.retryRemotePlans();
    assert.equal(adapter.submissions.length, 1, "an uncertain plan is never retried");

    adapter.reconcileResults.push(new Error("通道断开"), { status: "pending", reason: "未找到订单" });
    state = await controller.reconcileReviewPlans();
    assert.deepEqual([state.reconciled, state.pending, state.recovery.status], [0, 1, "reconciling"]);
    assert.match(pendingOf(state, "a").dispatchDetail, /^只读对账通道暂时不可用（自动核对第 1 次）$/);
    state = await controller.reconcileReviewPlans();
    assert.match(pendingOf(state, "a").dispatchDetail, /^未找到订单（自动核对第 2 次）$/);

    adapter.roundStatus = round;
    adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899 } });
    state = await controller.reconcileReviewPlans();
    assert.deepEqual([state.reconciled, state.pending], [1, 0], name);
    const plan = pendingOf(state, "a");
    assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.confirmedCost, plan.reconcileAttempts], ["confirmed", false, 1, 3]);
    assert.ok(state.dispatch.submittedPlanIds.includes("a:1000"));
    assert.equal(state.recovery.autoResume, null);
    assert.equal(state.offline.settings.engineRunning, resumed, name);
    assert.equal(state.offline.settings.liveExecutionAuthorized, resumed, name);
    assert.deepEqual(submittedIds(adapter), resumed ? ["a:1000", "b:1000"] : ["a:1000"], name);
    assert.equal(state.events.some((event) => event.status === "resumed"), resumed, name);
  }
});

test("the sending state is on disk before the adapter is called", async () => {
  const seen = [];
  const storage = new MemoryStorage();
  const adapter = new ScriptedPageAdapter({
    roundStatus: openRound("1001"),
    onSubmit: async (plan) => {
      const stored = await storage.get(STORE_KEY);
      seen.push([plan.id, pendingOf(stored, plan.strategyId)?.dispatchStatus]);
    },
  });
  const { controller } = setup({ adapter, storage });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  await controller.start();
  assert.deepEqual(seen, [["a:1000", "sending"], ["b:1000", "sending"]]);
});

test("a crash in the middle of a submission reloads into review: no resend, no silent skip", async () => {
  let disk = null;
  const storage = new MemoryStorage();
  const adapter = new ScriptedPageAdapter({
    roundStatus: openRound("1001"),
    onSubmit: async () => {
      if (!disk) disk = new MemoryStorage({ [STORE_KEY]: await storage.get(STORE_KEY) });
    },
  });
  const first = setup({ adapter, storage }).controller;
  await first.load("page-3", { strategies: [strategy("a", "甲")] });
  await first.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await first.unlockAutoAdvance(WORD);
  await first.start();

  const after = new ScriptedPageAdapter({ roundStatus: openRound("1001") });
  const { controller } = setup({ adapter: after, storage: disk });
  let state = await controller.load("page-3");
  const plan = pendingOf(state, "a");
  assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.uncertain], ["partial", true, true]);
  assert.ok(state.dispatch.submittedPlanIds.includes("a:1000"));
  assert.equal(state.offline.settings.engineRunning, false);
  assert.equal(state.offline.settings.liveExecutionAuthorized, false);
  assert.equal(state.recovery.status, "blocked");
  assert.equal((await disk.get(STORE_KEY)).offline.runtimes.a.pending.requiresReview, true);

  await controller.setAutoAdvance(false);
  await assert.rejects(controller.start(), /甲 的 1001 期真实计划可能已提交/);
  await controller.retryRemotePlans();
  state = (await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] })).state;
  assert.deepEqual(after.submissions, []);
  const held = pendingOf(state, "a");
  assert.equal(held.id, "a:1000");
  assert.equal(held.requiresReview, true);
  assert.equal(state.offline.runtimes.a.stopped, true);
});

test("a stop pressed while a start is queued wins: that start sends nothing", async () => {
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }) });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);

  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const busy = controller.enqueue(() => gate);
  const started = controller.start();
  const stopped = controller.stop("用户急停");
  assert.equal(adapter.stopRequest, "用户急停");
  release();
  await Promise.all([busy, started, stopped]);
  assert.deepEqual(adapter.submissions, []);
  assert.equal(controller.requireState().offline.settings.engineRunning, false);
  assert.equal(controller.stopPending, false);

  await controller.unlockAutoAdvance(WORD);
  await controller.start();
  assert.equal(adapter.submissions.length, 2, "a later start runs as usual");
});

test("rehearsal with the local draw source: ticks settle and plan, given draws join, a reload continues", async () => {
  const storage = new MemoryStorage();
  const controller = new DesktopController({ storage });
  await controller.load("page-1", { strategies: [strategy("h", "百位一", { codes: ["1"] })], rehearsalSeed: MOCK_SEED });
  await controller.start();
  assert.equal((await controller.nextMock()).draw.issue, "0001");
  const second = await controller.nextMock();
  assert.deepEqual(second.settlements.map((entry) => [entry.issue, entry.hit]), [["0002", true]]);
  assert.equal(pendingOf(second.state, "h").dispatchStatus, "simulated");

  const imported = await controller.importDraws([{ issue: "0002", digits: [1, 1, 1] }, { issue: "0003", digits: [3, 0, 0] }]);
  assert.deepEqual(imported.results.map((result) => result.deduped), [true, false]);
  assert.equal((await controller.nextMock()).draw.issue, "0004");

  const reloaded = new DesktopController({ storage });
  const state = await reloaded.load("page-1");
  assert.equal(state.offline.settings.engineRunning, true);
  assert.equal(state.events[0].type, "recovery");
  assert.equal((await reloaded.nextMock()).draw.issue, "0005");
});

test("each workspace draws its own local sequence, made with it and kept: a reload and a cleared record replay it", async () => {
  const drawsOf = async (controller, count) => {
    const digits = [];
    for (let index = 0; index < count; index += 1) digits.push((await controller.nextMock()).draw.digits.join(""));
    return digits;
  };
  const storage = new MemoryStorage();
  const first = new DesktopController({ storage });
  const second = new DesktopController({ storage: new MemoryStorage() });
  await first.load("page-1");
  await second.load("page-1");
  const seed = first.state.rehearsalSeed;
  assert.ok(Number.isInteger(seed) && Number.isInteger(second.state.rehearsalSeed));
  assert.notEqual(seed, second.state.rehearsalSeed, "two new workspaces get seeds of their own");
  const firstDraws = await drawsOf(first, 8);
  assert.notDeepEqual(firstDraws, await drawsOf(second, 8), "and meet different draws");
  assert.deepEqual(firstDraws, Array.from({ length: 8 }, (_, index) => generateMockDraw(seed, index).digits.join("")));

  const reloaded = new DesktopController({ storage });
  await reloaded.load("page-1");
  assert.equal(reloaded.state.rehearsalSeed, seed, "the seed is kept in the stored workspace");
  assert.deepEqual(await drawsOf(reloaded, 2), [8, 9].map((index) => generateMockDraw(seed, index).digits.join("")));
  await reloaded.importConfig({ strategies: [strategy("h", "百位一", { codes: ["1"] })] });
  assert.equal(reloaded.state.rehearsalSeed, seed, "an import keeps the workspace's seed");
  await reloaded.clearRecords();
  assert.deepEqual(await drawsOf(reloaded, 3), firstDraws.slice(0, 3), "from 0001 again, the same draws");
});

test("a workspace stored without a seed of its own keeps the fixed sequence it had", async () => {
  const storage = new MemoryStorage();
  const made = new DesktopController({ storage });
  await made.load("page-1");
  const stored = { ...made.state };
  delete stored.rehearsalSeed;
  await made.store.save(stored);
  const reloaded = new DesktopController({ storage });
  await reloaded.load("page-1");
  assert.equal(Object.hasOwn(reloaded.state, "rehearsalSeed"), false);
  assert.deepEqual((await reloaded.nextMock()).draw.digits, generateMockDraw(MOCK_SEED, 0).digits);
});

test("live authority switched off after a review stop is never restored by a later confirmation", async () => {
  const SAFE = { autoAdvance: false, autoAdvanceUnlocked: false, liveExecutionAuthorized: false, armed: false, dryRun: true, offlineOnly: true };
  const cases = {
    "real mode left": (controller) => controller.setAutoAdvance(false),
    "safe settings at start-up": (controller) => controller.setSettings(SAFE),
    "stopped by the user": (controller) => controller.stop(),
    "record left by an older save after real mode was left": async (controller, storage) => {
      const stored = await storage.get(STORE_KEY);
      stored.offline.settings = { ...stored.offline.settings, ...SAFE };
      await storage.set(STORE_KEY, stored);
      return controller.load("page-3", { deferRunningDispatch: true });
    },
  };
  for (const [name, switchOff] of Object.entries(cases)) {
    const { controller, adapter, storage } = await liveRunning({ results: [UNCERTAIN] });
    assert.equal(controller.requireState().recovery.autoResume.issue, "1001", name);
    await switchOff(controller, storage);
    if (!name.startsWith("record")) assert.equal(controller.requireState().recovery.autoResume, null, name);

    adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899 } });
    const state = await controller.reconcileReviewPlans();
    assert.equal(state.reconciled, 1, name);
    assert.equal(state.offline.settings.engineRunning, false, name);
    assert.equal(state.offline.settings.liveExecutionAuthorized, false, name);
    assert.equal(state.recovery.autoResume, null, name);
    assert.deepEqual(submittedIds(adapter), ["a:1000"], name);
    assert.equal(state.events.some((event) => event.status === "resumed"), false, name);
  }
});

test("live authority switched off while a reconciliation is under way is not restored by its confirmation", async () => {
  const cases = {
    "real mode left": (controller) => controller.setAutoAdvance(false),
    "offline only switched on": (controller) => controller.setSettings({ offlineOnly: true }),
    "stopped": (controller) => controller.stop(),
  };
  for (const [name, switchOff] of Object.entries(cases)) {
    const { controller, adapter } = await liveRunning({ results: [UNCERTAIN] });
    let confirm;
    adapter.reconcileResults.push(() => new Promise((resolve) => (confirm = resolve)));
    const reconciling = controller.reconcileReviewPlans();
    while (!confirm) await new Promise((resolve) => setImmediate(resolve));
    // The switch-off waits in the queue behind the reconciliation.
    const switched = switchOff(controller);
    confirm({ status: "confirmed", receipt: { deducted: 1, balance: 899 } });
    const state = await reconciling;
    await switched;
    assert.equal(state.reconciled, 1, name);
    assert.deepEqual(submittedIds(adapter), ["a:1000"], name);
    assert.equal(state.recovery.autoResume, null, name);
    assert.equal(state.events.some((event) => event.status === "resumed"), false, name);
    assert.equal(controller.requireState().offline.settings.liveExecutionAuthorized, false, name);
  }
});

test("an order confirmed after its draw is settled at once against the recorded draw", async () => {
  const cases = [
    { digits: [1, 0, 0], hit: true, wins: 1, losses: 0 },
    { digits: [5, 0, 0], hit: false, wins: 0, losses: 1 },
  ];
  for (const { digits, hit, wins, losses } of cases) {
    const { controller, adapter } = await liveRunning({ results: [UNCERTAIN] });
    adapter.roundStatus = openRound("1002");
    let state = (await controller.ingestRemoteDraw({ issue: "1001", digits })).state;
    assert.equal(pendingOf(state, "a").archiveStatus, "needs-review");
    assert.deepEqual([state.offline.liveSession.wins, state.offline.liveSession.losses], [0, 0]);

    adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899 } });
    state = await controller.reconcileReviewPlans();
    assert.equal(state.reconciled, 1);
    assert.equal(pendingOf(state, "a"), null, "settled, not left pending");
    const settlement = state.offline.runtimes.a.lastSettlement;
    assert.deepEqual([settlement.issue, settlement.hit, settlement.executionMode], ["1001", hit, "live"]);
    assert.deepEqual([state.offline.liveSession.wins, state.offline.liveSession.losses], [wins, losses]);
    assert.equal(state.offline.liveSession.net, settlement.net);
    assert.deepEqual([state.offline.runtimes.a.statistics.live.wins, state.offline.runtimes.a.stopped, state.offline.runtimes.a.stopReason], [wins, false, ""]);
    assert.match(state.events[0].detail, /1001 期迟到回执已只读对账确认.*已按 1001 期开奖结算/);

    await controller.setAutoAdvance(false);
    await controller.start({ dispatchPlans: false });
    state = (await controller.ingestRemoteDraw({ issue: "1002", digits: [0, 0, 0] })).state;
    assert.notEqual(state.offline.runtimes.a.stopCode, "receipt-review");
    assert.equal(state.offline.runtimes.a.settlementHistory.filter((entry) => entry.issue === "1001").length, 1, "settled once");
  }
});

test("live authority switched off during a batch stops its later plans even when the adapter answers as usual", async () => {
  const cases = {
    "emergency stop": (controller) => controller.stop("用户急停"),
    "real mode left": (controller) => controller.setAutoAdvance(false),
    "offline only switched on": (controller) => controller.setSettings({ offlineOnly: true }),
    // The screens put the rehearsal's adapter in the page's place first.
    "real mode left after the page's adapter was replaced": (controller) => {
      controller.adapters.set("page-3", new ScriptedPageAdapter());
      return controller.setAutoAdvance(false);
    },
    "stopped after the page's adapter was dropped": (controller) => {
      controller.adapters.delete("page-3");
      return controller.stop("管理后台已更新当前页面入口");
    },
  };
  for (const [name, switchOff] of Object.entries(cases)) {
    const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }) });
    await controller.load("page-3", { strategies: [...TWO_STRATEGIES, strategy("c", "丙")] });
    await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
    await controller.unlockAutoAdvance(WORD);
    let switching = null;
    let stopSeenInFlight = null;
    adapter.onSubmit = async (plan) => {
      if (plan.strategyId !== "a") return;
      switching = switchOff(controller);
      // The page's own batches of the plan in flight hear of it at once.
      stopSeenInFlight = adapter.stopRequest;
    };
    await controller.start();
    const state = await switching;
    assert.deepEqual(submittedIds(adapter), ["a:1000"], name);
    assert.ok(stopSeenInFlight, name);
    assert.equal(pendingOf(state, "a").dispatchStatus, "confirmed", `${name}: the plan in the page keeps its receipt`);
    for (const id of ["b", "c"]) {
      assert.deepEqual([pendingOf(state, id).dispatchStatus, pendingOf(state, id).dispatchDetail], ["cancelled", "因用户急停，本计划未发送"], `${name} ${id}`);
    }
    assert.equal(state.offline.settings.engineRunning, false, name);
    assert.equal(state.offline.settings.liveExecutionAuthorized, false, name);
    await controller.retryRemotePlans();
    assert.equal(adapter.submissions.length, 1, name);
    // Only a stop is kept by the page's adapter until the next start.
    if (!name.includes("stop")) assert.equal(adapter.stopRequest, null, `${name}: nothing left to stop the next real run`);
  }
});

test("real mode left with nothing in flight leaves no stop behind for the next real run", async () => {
  const { controller, adapter } = await liveRunning();
  await controller.setAutoAdvance(false);
  assert.equal(controller.stopPending, false);
  assert.equal(adapter.stopRequest, null);
  await controller.unlockAutoAdvance(WORD);
  adapter.roundStatus = openRound("1002");
  const state = (await controller.ingestRemoteDraw({ issue: "1001", digits: [5, 5, 5] })).state;
  await controller.start();
  assert.deepEqual(submittedIds(adapter).slice(-2), ["a:1001", "b:1001"], JSON.stringify(state.events.slice(0, 3)));
});

test("two switch-offs in quick succession leave no stop on the page's adapter, even one put aside between them", async () => {
  const { controller, adapter } = await liveRunning();
  // The first reaches the page's adapter; before it is in place the screens
  // put the rehearsal's adapter in its place and switch off again.
  const first = controller.setSettings({ offlineOnly: true });
  controller.adapters.set("page-3", new ScriptedPageAdapter());
  const second = controller.setAutoAdvance(false);
  await Promise.all([first, second]);
  assert.equal(controller.stopPending, false);
  assert.equal(adapter.stopRequest, null, "nothing left to stop the next real run");

  // Back to real mode on the page, the engine still running: the next round goes out.
  controller.adapters.set("page-3", adapter);
  await controller.setSettings({ offlineOnly: false });
  await controller.unlockAutoAdvance(WORD);
  adapter.roundStatus = openRound("1002");
  await controller.ingestRemoteDraw({ issue: "1001", digits: [5, 5, 5] });
  assert.deepEqual(submittedIds(adapter).slice(-2), ["a:1001", "b:1001"]);
});

test("a stop pressed while the sending checkpoint is written keeps that plan and the rest of its batch from the page", async () => {
  const storage = new MemoryStorage();
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }), storage });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  const write = storage.set.bind(storage);
  let stopping = null;
  storage.set = async (key, value) => {
    if (!stopping && value?.offline?.runtimes?.a?.pending?.dispatchStatus === "sending") stopping = controller.stop("用户急停");
    return write(key, value);
  };
  await controller.start();
  const state = await stopping;
  assert.deepEqual(adapter.submissions, []);
  for (const id of ["a", "b"]) assert.equal(pendingOf(state, id).dispatchStatus, "cancelled", id);
  assert.equal(pendingOf(await storage.get(STORE_KEY), "a").dispatchStatus, "cancelled", "the checkpoint's sending state is replaced on disk");
  assert.equal(state.offline.settings.liveExecutionAuthorized, false);
});

test("the sending checkpoint is announced before the page is asked, so the screens show the plan in flight", async () => {
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }) });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  const seen = [];
  controller.onCheckpoint = (state) => seen.push([adapter.submissions.length, pendingOf(state, "a").dispatchStatus]);
  await controller.start();
  assert.deepEqual(seen[0], [0, "sending"]);
});

test("a screen that fails on the sending checkpoint does not stop the plan going out", async () => {
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }) });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  controller.onCheckpoint = () => {
    throw new Error("render failed");
  };
  const state = await controller.start();
  assert.equal(adapter.submissions.length, 2);
  for (const id of ["a", "b"]) assert.notEqual(pendingOf(state, id).dispatchStatus, "failed", id);
});

test("a plan the platform took in part never books a win it cannot prove", async () => {
  // Three codes at one point each; the receipt says one was refused, not which.
  const partial = (plan) => ({
    ok: true,
    status: "confirmed",
    sentCount: 2,
    receipt: { issue: plan.targetIssue, groups: 2, deducted: 2, balance: 998, shortfall: { planned: 3, accepted: 2, rejected: 1 } },
  });
  const cases = [
    { name: "winning code may be the refused one", digits: [1, 0, 0] },
    { name: "a plain miss", digits: [5, 0, 0] },
  ];
  for (const { name, digits } of cases) {
    const { controller } = await liveRunning({ strategies: [strategy("a", "甲", { codes: ["1", "2", "3"] })], results: [partial] });
    const plan = pendingOf(controller.requireState(), "a");
    assert.deepEqual(plan.dispatchShortfall, { planned: 3, accepted: 2, rejected: 1 }, name);
    assert.match(plan.dispatchDetail, /受理 2\/3 注，被拒 1 注.*回执未列出被拒号码.*不计中奖/, name);

    const { settlements, state } = await controller.ingestRemoteDraw({ issue: "1001", digits });
    const [settlement] = settlements;
    assert.deepEqual([settlement.hit, settlement.gross, settlement.cost, settlement.net], [false, 0, 2, -2], name);
    assert.deepEqual([state.offline.liveSession.wins, state.offline.liveSession.losses, state.offline.liveSession.net], [0, 1, -2], name);
  }
});

test("live plans held while live authority is switched off in the settings are not sent when the page reads the draw again, a retry comes due or a new draw is taken in without a wait", async () => {
  // A draw new to the workspace that leaves the held plans for 1002 pending:
  // a late reading of an earlier round.
  const lateDraw = (controller, options) => controller.ingestRemoteDraw({ issue: "0999", digits: [5, 5, 5] }, options);
  const triggers = {
    "the same draw read again": (controller) => controller.ingestRemoteDraw({ issue: "1001", digits: [5, 5, 5] }),
    "a retry due": (controller) => controller.retryRemotePlans(),
    "a new draw taken in at once": (controller) => lateDraw(controller),
    "a new draw with the post-draw wait at 0": async (controller) => {
      await controller.setSettings({ postDrawDelaySeconds: 0 });
      return lateDraw(controller, { deferDispatch: true });
    },
  };
  for (const [name, trigger] of Object.entries(triggers)) {
    const { controller, adapter, clock } = await liveRunning();
    // The draw's plans wait out the post-draw wait, held in the workspace.
    adapter.roundStatus = openRound("1002");
    await controller.ingestRemoteDraw({ issue: "1001", digits: [5, 5, 5] }, { deferDispatch: true });
    assert.equal(pendingOf(controller.requireState(), "a").id, "a:1001", name);
    await controller.setSettings({ liveExecutionAuthorized: false });
    const settings = controller.requireState().offline.settings;
    assert.deepEqual([settings.engineRunning, settings.liveExecutionAuthorized], [true, false], `${name}: the run goes on without live authority`);
    clock.now += 8001;
    const state = await trigger(controller);
    assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"], name);
    // The held live plan waits unsent, or the new draw replaced it with a rehearsal plan.
    const plan = pendingOf(state.state ?? state, "a");
    assert.equal(plan.executionMode === "live" ? plan.dispatchStatus : "rehearsal", name.startsWith("a new draw") ? "rehearsal" : "planned", name);
  }
});

test("a confirmation resumes the run only with every review plan settled, real mode on, the same round open, the page connected and live authority in the saved record", async () => {
  const CONFIRMED = { status: "confirmed", receipt: { deducted: 1, balance: 899 } };
  const cases = {
    "another plan still in review": ({ controller, adapter }) => {
      const held = pendingOf(controller.state, "a");
      controller.state.offline.runtimes.b.pending = { ...held, id: "b:1000", strategyId: "b" };
      adapter.reconcileResults.push(CONFIRMED, { status: "pending", reason: "未找到订单" });
    },
    "real mode switched off": ({ controller }) => {
      controller.state.offline.settings.autoAdvance = false;
    },
    "offline only switched on": ({ controller }) => {
      controller.state.offline.settings.offlineOnly = true;
    },
    "the same round closed": ({ adapter }) => {
      adapter.roundStatus = { issue: "1001", phase: "closed", countdown: "00:00" };
    },
    "the page disconnected": ({ adapter }) => {
      adapter.connectionState = "disconnected";
    },
    "saved record without live authority": ({ controller }) => {
      controller.state.recovery.autoResume.settings.liveExecutionAuthorized = false;
    },
    "saved record of a stopped engine": ({ controller }) => {
      controller.state.recovery.autoResume.settings.engineRunning = false;
    },
  };
  for (const [name, change] of Object.entries(cases)) {
    const context = await liveRunning({ results: [UNCERTAIN] });
    const { controller, adapter } = context;
    assert.equal(controller.requireState().recovery.autoResume.issue, "1001", name);
    change(context);
    if (adapter.reconcileResults.length === 0) adapter.reconcileResults.push(CONFIRMED);
    const state = await controller.reconcileReviewPlans();
    assert.equal(pendingOf(state, "a").dispatchStatus, "confirmed", name);
    assert.deepEqual(submittedIds(adapter), ["a:1000"], name);
    assert.deepEqual([state.offline.settings.engineRunning, state.offline.settings.liveExecutionAuthorized], [false, false], name);
    assert.equal(state.events.some((event) => event.status === "resumed"), false, name);
  }
});

test("a hold on sending keeps every plan from the page until it is lifted; a switch-off settling meanwhile does not lift it", async () => {
  const { controller, adapter } = await liveRunning();
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"]);
  assert.equal(controller.holdSubmissions("用户急停确认中"), "用户急停确认中");
  assert.equal(adapter.stopRequest, "用户急停确认中", "a batch under way ends before its next plan");

  // The round is drawn while the hold lasts: the next round's plans stay.
  adapter.roundStatus = openRound("1002");
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  await controller.retryRemotePlans();
  await controller.start();
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"], "nothing sent while held");
  assert.equal(pendingOf(controller.requireState(), "a").id, "a:1001");

  controller.releaseSubmissionHold();
  assert.equal(adapter.stopRequest, null);
  await controller.retryRemotePlans();
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000", "a:1001", "b:1001"], "lifted: the held plans go once");

  controller.holdSubmissions();
  await controller.setSettings({ offlineOnly: true });
  assert.notEqual(adapter.stopRequest, null, "the switch-off's own clear leaves the page's adapter stopped");
  assert.equal(controller.sendingStopped(), true);
});

// 急停 pressed while a batch is under way; 停止 then takes over from the hold.
test("a hold asked for during a batch ends it before its next plan, and the stop that follows keeps the page's adapter stopped", async () => {
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }) });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  let stopSeenInFlight = null;
  adapter.onSubmit = async (plan) => {
    if (plan.strategyId !== "a") return;
    controller.holdSubmissions("用户按下急停，等待确认");
    stopSeenInFlight = adapter.stopRequest;
  };
  await controller.start();
  assert.deepEqual(submittedIds(adapter), ["a:1000"], "plan b is not sent");
  assert.equal(stopSeenInFlight, "用户按下急停，等待确认");

  // 停止 as the screens give it: the stop's request, then the hold lifted.
  const stopping = controller.stop("用户执行当前工作区急停");
  controller.releaseSubmissionHold();
  assert.equal(adapter.stopRequest, "用户执行当前工作区急停", "the page's adapter stays stopped");
  await stopping;
  await controller.retryRemotePlans();
  assert.deepEqual(submittedIds(adapter), ["a:1000"]);
});

test("a switch-off that settles after the user's stop leaves that stop's request on the page's adapter", async () => {
  const { controller, adapter } = await liveRunning();
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const busy = controller.enqueue(() => gate);
  const withdrawn = controller.setSettings({ offlineOnly: true });
  const stopped = controller.stop("用户急停");
  release();
  await Promise.all([busy, withdrawn, stopped]);
  assert.equal(adapter.stopRequest, "用户急停");
});

test("a reconciliation answer without a confirmed status leaves the plan in review", async () => {
  const answers = { "no answer": undefined, "an empty answer": {}, "failed": { status: "failed", receipt: { deducted: 1, balance: 899 } } };
  for (const [name, answer] of Object.entries(answers)) {
    const { controller, adapter } = await liveRunning({ results: [UNCERTAIN] });
    const before = pendingOf(controller.requireState(), "a");
    adapter.reconcileResults.push(answer);
    const state = await controller.reconcileReviewPlans();
    assert.deepEqual([state.reconciled, state.pending], [0, 1], name);
    const plan = pendingOf(state, "a");
    assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.reconcileStatus], [before.dispatchStatus, true, "waiting"], name);
    assert.notEqual(plan.dispatchStatus, "confirmed", name);
    assert.equal(state.recovery.autoResume.issue, "1001", `${name}: the resume record waits for a real confirmation`);
    assert.deepEqual(submittedIds(adapter), ["a:1000"], name);
  }
});

test("an empty authorisation word never unlocks real mode", async () => {
  const { controller } = setup({ authorizationWord: "" });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  for (const typed of ["", "  ", undefined]) {
    await assert.rejects(controller.unlockAutoAdvance(typed), /请输入授权口令以解锁自动演练/, JSON.stringify(typed));
  }
  const settings = controller.requireState().offline.settings;
  assert.deepEqual([settings.autoAdvance, settings.autoAdvanceUnlocked, settings.liveExecutionAuthorized], [false, false, false]);
});

test("a local rehearsal never takes the platform's issues: real mode plans from the page's draws and takes in every one of them", async () => {
  const storage = new MemoryStorage();
  const adapter = new ScriptedPageAdapter({ roundStatus: openRound("1001") });
  const mock = new MockAdapter({ profileId: "page-3" });
  const controller = new DesktopController({ storage, adapterFactory: () => mock });
  await controller.load("page-3", { strategies: TWO_STRATEGIES, rehearsalSeed: MOCK_SEED });
  // A draw the page showed earlier, then a local rehearsal.
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.start();
  const issues = [];
  const settled = [];
  for (let index = 0; index < 5; index += 1) {
    const tick = await controller.nextMock();
    issues.push(tick.draw.issue);
    settled.push(...tick.settlements.filter((entry) => entry.strategyId === "a").map((entry) => entry.issue));
  }
  assert.deepEqual(issues, ["0001", "0002", "0003", "0004", "0005"], "the rehearsal counts its own issues");
  // Its plans settle on its own draws: the plan made for the platform's 1001
  // gives way at the first made-up draw, and each later one settles.
  assert.deepEqual(settled, ["0002", "0003", "0004", "0005"]);
  assert.equal(pendingOf(controller.requireState(), "a").targetIssue, "0006");
  await controller.stop();

  // Real mode: the made-up draws are gone from the history it reads, and
  // the plans are for the page's next round.
  controller.adapters.set("page-3", adapter);
  await controller.unlockAutoAdvance(WORD);
  await controller.start();
  const state = controller.requireState();
  assert.deepEqual(state.offline.drawHistory.map((draw) => draw.issue), ["1000"]);
  assert.deepEqual([pendingOf(state, "a").targetIssue, pendingOf(state, "a").executionMode], ["1001", "live"]);
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"]);

  // The page's draws of those issues are taken in and settle the live plans.
  adapter.roundStatus = openRound("1002");
  const ingested = await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(ingested.deduped, false);
  assert.deepEqual(ingested.settlements.map((entry) => [entry.issue, entry.executionMode, entry.hit]), [["1001", "live", true], ["1001", "live", true]]);
});

test("the wait after a draw is measured on the monotonic clock: a system clock set back does not hold the round", async () => {
  const adapter = new ScriptedPageAdapter({ roundStatus: openRound("1001") });
  const clock = { now: Date.parse("2026-05-01T08:00:00.000Z"), monotonic: 1000 };
  const controller = new DesktopController({
    storage: new MemoryStorage(),
    adapterFactory: () => adapter,
    now: () => clock.now,
    monotonicNow: () => clock.monotonic,
  });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  await controller.start();
  controller.deferNextRemoteDispatch = true;
  adapter.roundStatus = openRound("1002");
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(controller.postDrawWaitRemainingMs(), 8000);

  // The system clock goes back an hour during the wait.
  clock.now -= 3_600_000;
  clock.monotonic += 4000;
  assert.equal(controller.postDrawWaitRemainingMs(), 4000);
  await controller.retryRemotePlans();
  assert.equal(adapter.submissions.length, 2, "the wait still runs");
  clock.monotonic += 4001;
  assert.equal(controller.postDrawWaitRemainingMs(), 0);
  const state = await controller.retryRemotePlans();
  assert.deepEqual(submittedIds(adapter).slice(2), ["a:1001", "b:1001"]);
  assert.equal(state.recovery.postDrawWaitUntil, null);

  // A clock put forward ends the wait no later than the wall clock says.
  controller.deferNextRemoteDispatch = true;
  adapter.roundStatus = openRound("1003");
  await controller.ingestRemoteDraw({ issue: "1002", digits: [1, 0, 0] });
  clock.now += 9000;
  assert.equal(controller.postDrawWaitRemainingMs(), 0);
});

test("outside an enabled run window no live plan is sent: it is held with the reason, and goes out once the window opens", async () => {
  const adapter = new ScriptedPageAdapter({ roundStatus: openRound("1001") });
  // 20:00 in Beijing, outside 09:00-18:00.
  const clock = { now: Date.parse("2026-05-01T12:00:00.000Z") };
  const controller = new DesktopController({ storage: new MemoryStorage(), adapterFactory: () => adapter, now: () => clock.now });
  const liveSchedule = { enabled: true, startTime: "09:00", stopTime: "18:00" };
  await controller.load("page-3", { strategies: TWO_STRATEGIES, settings: { liveSchedule } });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  let state = await controller.start();
  const reason = "当前在运行时间窗口（北京时间 09:00-18:00）外，真实计划暂不发送";
  assert.deepEqual(adapter.submissions, []);
  assert.deepEqual([pendingOf(state, "a").dispatchStatus, pendingOf(state, "a").dispatchDetail], ["planned", reason]);
  assert.ok(state.events.some((event) => event.type === "submit" && event.status === "waiting" && event.detail === reason));
  await controller.retryRemotePlans();
  assert.deepEqual(adapter.submissions, [], "still outside");

  // 10:00 in Beijing.
  clock.now = Date.parse("2026-05-02T02:00:00.000Z");
  state = await controller.retryRemotePlans();
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"]);

  // A window that cannot hold anything holds every live plan.
  await controller.setSettings({ liveSchedule: { enabled: true, startTime: "09:00", stopTime: "09:00" } });
  adapter.roundStatus = openRound("1002");
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(adapter.submissions.length, 2);
  assert.equal(pendingOf(controller.state, "a").dispatchDetail, "运行时间窗口无效（开始时间和停止时间不能相同），真实计划暂不发送");
});

test("an order that proved one plan proves no other, after a restart too; a plan confirmed without an order number keeps listed orders from proving its twin", async () => {
  // Plans a and b of the same issue, codes and cost: a confirmed by order Z1, b left open.
  const numbered = (orderNo) => (plan) => ({ ...confirmedResult(plan), receipt: { ...confirmedResult(plan).receipt, orderNo } });
  const storage = new MemoryStorage();
  const { controller } = await liveRunning({ results: [numbered("Z1"), UNCERTAIN], storage });
  let state = controller.requireState();
  assert.deepEqual([pendingOf(state, "a").dispatchStatus, pendingOf(state, "b").requiresReview], ["confirmed", true]);
  assert.deepEqual(state.dispatch.provenOrders, [{ orderNo: "Z1", planId: "a:1000", issue: "1001" }]);

  // After a restart the page finds Z1 for plan b: the ledger still binds it to plan a.
  const adapter = new ScriptedPageAdapter({ roundStatus: openRound("1001") });
  const restarted = setup({ adapter, storage }).controller;
  await restarted.load("page-3", { deferRunningDispatch: true });
  adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899, orderNo: "Z1" } });
  state = await restarted.reconcileReviewPlans();
  assert.deepEqual([state.reconciled, state.pending], [0, 1]);
  assert.deepEqual(adapter.reconcileOptions[0].boundOrders, [{ orderNo: "Z1", planId: "a:1000" }]);
  assert.equal(adapter.reconcileOptions[0].unnumberedTwin, false);
  const b = pendingOf(state, "b");
  assert.deepEqual([b.dispatchStatus === "confirmed", b.requiresReview], [false, true]);
  assert.match(b.dispatchDetail, /^订单 Z1 已是另一计划（a:1000）的受理证据/);

  // Plan a confirmed without an order number: plan b's reconciliation is told so.
  const unnumbered = await liveRunning({ results: [numbered(""), UNCERTAIN] });
  await unnumbered.controller.reconcileReviewPlans();
  assert.deepEqual([unnumbered.adapter.reconcileOptions[0].unnumberedTwin, unnumbered.adapter.reconcileOptions[0].boundOrders], [true, []]);
});

test("order numbers that repeat across issues: order 1 of issue 1002 proves its plan although order 1 of 1001 proved another", async () => {
  const numbered = (orderNo) => (plan) => ({ ...confirmedResult(plan), receipt: { ...confirmedResult(plan).receipt, orderNo } });
  const { controller, adapter } = await liveRunning({ results: [numbered("1"), numbered("2")] });
  assert.deepEqual(controller.requireState().dispatch.provenOrders.map((order) => [order.issue, order.orderNo]), [["1001", "2"], ["1001", "1"]]);
  // The platform numbers its orders per issue: 1002 starts again at 1.
  adapter.results.push(numbered("1"), numbered("2"));
  adapter.roundStatus = openRound("1002");
  await controller.ingestRemoteDraw({ issue: "1001", digits: [9, 9, 9] });
  const state = controller.requireState();
  assert.deepEqual(adapter.submissions.map((entry) => entry.options.boundOrders), [[], [{ orderNo: "1", planId: "a:1000" }], [], [{ orderNo: "1", planId: "a:1001" }]]);
  assert.deepEqual(["a", "b"].map((id) => [pendingOf(state, id).targetIssue, pendingOf(state, id).dispatchStatus, Boolean(pendingOf(state, id).requiresReview)]), [
    ["1002", "confirmed", false],
    ["1002", "confirmed", false],
  ]);
  assert.deepEqual(
    state.dispatch.provenOrders.map((order) => [order.issue, order.orderNo, order.planId]),
    [["1002", "2", "b:1001"], ["1002", "1", "a:1001"], ["1001", "2", "b:1000"], ["1001", "1", "a:1000"]],
  );
  // A plan still in review is confirmed by order 1 of its own issue, never refused for order 1 of another.
  const held = await liveRunning({ results: [numbered("1"), UNCERTAIN] });
  held.adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899, orderNo: "1", issue: "1001" } });
  assert.equal((await held.controller.reconcileReviewPlans()).pending, 1, "order 1 of 1001 is a's");
});

test("clearing the records or the session keeps the order bindings: an order that proved a settled plan proves no plan still awaiting review", async () => {
  for (const clear of ["clearRecords", "resetSession"]) {
    // Plans a and b of 1001, both left open; a is confirmed read-only by order Z1 and settles with the draw.
    const { controller, adapter } = await liveRunning({ results: [UNCERTAIN, UNCERTAIN] });
    adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899, orderNo: "Z1" } });
    await controller.reconcileReviewPlans();
    await controller.ingestRemoteDraw({ issue: "1001", digits: [5, 5, 5] });
    assert.deepEqual([pendingOf(controller.requireState(), "a"), pendingOf(controller.requireState(), "b").requiresReview], [null, true], clear);
    await controller[clear]();
    assert.deepEqual(controller.requireState().dispatch.provenOrders, [{ orderNo: "Z1", planId: "a:1000", issue: "1001" }], clear);

    // After a restart the page finds Z1 for plan b.
    adapter.reconcileResults.push({ status: "confirmed", receipt: { deducted: 1, balance: 899, orderNo: "Z1" } });
    const state = await controller.reconcileReviewPlans();
    assert.deepEqual([state.reconciled, state.pending], [0, 1], clear);
    assert.match(pendingOf(state, "b").dispatchDetail, /^订单 Z1 已是另一计划（a:1000）的受理证据/, clear);
  }
});

test("a plan confirmed read-only without an order number keeps listed orders from proving its twin still awaiting review", async () => {
  // Plans a and b of 1001, the same codes and cost, both left open; a is found read-only without an order number.
  const { controller, adapter } = await liveRunning({ results: [UNCERTAIN, UNCERTAIN] });
  adapter.reconcileResults.push({ status: "confirmed", receipt: { issue: "1001", groups: 1, deducted: 1, balance: 899, orderNo: "" } });
  await controller.reconcileReviewPlans();
  assert.equal(pendingOf(controller.requireState(), "b").requiresReview, true);
  await controller.reconcileReviewPlans();
  assert.equal(adapter.reconcileOptions.at(-1).unnumberedTwin, true);
});

test("the cap on order bindings never drops one of an issue whose plan still awaits review", async () => {
  // Plans a, b and c of 1001, the same codes and cost, each left open in turn; a is found by order Z1.
  const strategies = [strategy("a", "甲"), strategy("b", "乙"), strategy("c", "丙")];
  const { controller, adapter } = await liveRunning({ strategies, results: [UNCERTAIN, UNCERTAIN, UNCERTAIN] });
  const found = (orderNo) => ({ status: "confirmed", receipt: { issue: "1001", groups: 1, deducted: 1, balance: 899, orderNo } });
  adapter.reconcileResults.push(found("Z1"));
  await controller.reconcileReviewPlans();
  // Many orders of later plans were bound since: Z1 is now the oldest binding the cap allows.
  await controller.edit((state) => {
    const later = Array.from({ length: 499 }, (_, index) => ({ orderNo: `L${index}`, planId: `x:${2000 + index}`, issue: String(2001 + index) }));
    state.dispatch.provenOrders = [...later, ...state.dispatch.provenOrders];
  });
  adapter.reconcileResults.push(found("Y1"));
  await controller.reconcileReviewPlans();
  assert.equal(pendingOf(controller.requireState(), "c").requiresReview, true);
  assert.ok(controller.requireState().dispatch.provenOrders.some((order) => order.orderNo === "Z1"), "Z1 is kept while plan c of 1001 awaits review");

  // The page finds Z1 for plan c.
  adapter.reconcileResults.push(found("Z1"));
  const state = await controller.reconcileReviewPlans();
  assert.deepEqual([state.reconciled, state.pending], [0, 1]);
});

test("made-up rehearsal draws never make a live order on the platform look like one of a past round", async () => {
  const { controller, adapter } = await liveRunning();
  assert.deepEqual(submittedIds(adapter), ["a:1000", "b:1000"]);
  // The page goes away; the running workspace goes on as a local rehearsal.
  await controller.setAutoAdvance(false);
  controller.adapters.set("page-3", new MockAdapter({ profileId: "page-3" }));
  await controller.nextMock();
  await controller.nextMock();
  await controller.stop();
  const before = controller.requireState();
  assert.deepEqual([pendingOf(before, "a").targetIssue, pendingOf(before, "a").dispatchStatus], ["1001", "confirmed"]);

  // Neither clearing the past rounds' review items nor a new start takes
  // them: the orders for 1001 still wait for 1001's draw.
  await controller.clearReviewPlans();
  await assert.rejects(controller.start(), /1001 期真实计划可能已提交/);
  const state = controller.requireState();
  assert.deepEqual(["a", "b"].map((id) => pendingOf(state, id)?.targetIssue), ["1001", "1001"]);
  assert.deepEqual(state.legacyImport?.historicalPlans ?? [], []);
  // The page's draw of 1001 settles them.
  controller.adapters.set("page-3", adapter);
  adapter.roundStatus = openRound("1002");
  const ingested = await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.deepEqual(ingested.settlements.map((entry) => [entry.issue, entry.executionMode, entry.hit]), [["1001", "live", true], ["1001", "live", true]]);
});

test("a page's draw takes the place of the local rehearsal's made-up draw of the same issue and settles the live orders of that issue", async () => {
  // The platform counts its issues from 0001, as the rehearsal does.
  const page = new ScriptedPageAdapter({ roundStatus: openRound("0002") });
  const { controller } = setup({ adapter: page });
  await controller.load("page-3", { strategies: TWO_STRATEGIES });
  await controller.ingestRemoteDraw({ issue: "0001", digits: [0, 0, 0] });
  await controller.unlockAutoAdvance(WORD);
  await controller.start();
  assert.deepEqual(submittedIds(page), ["a:0001", "b:0001"]);

  // The page goes away; the running workspace goes on as a local rehearsal,
  // whose made-up draw takes the issue of the orders on the platform.
  await controller.setAutoAdvance(false);
  const mock = new MockAdapter({ profileId: "page-3" });
  mock.restoreHistory(controller.requireState().offline.drawHistory);
  controller.adapters.set("page-3", mock);
  const madeUp = await controller.nextMock();
  assert.deepEqual([madeUp.draw.issue, madeUp.deduped, madeUp.settlements], ["0002", false, []]);

  controller.adapters.set("page-3", page);
  page.roundStatus = openRound("0003");
  const ingested = await controller.ingestRemoteDraw({ issue: "0002", digits: [1, 0, 0] });
  assert.equal(ingested.deduped, false);
  assert.deepEqual(ingested.settlements.map((entry) => [entry.issue, entry.executionMode, entry.hit]), [["0002", "live", true], ["0002", "live", true]]);
  const state = controller.requireState();
  assert.deepEqual(state.offline.drawHistory.map((draw) => [draw.issue, draw.rehearsal === true]), [["0002", false], ["0001", false]]);
});
