import test from "node:test";
import assert from "node:assert/strict";
import { MemoryStorage } from "../../../src/core/desktop-controller.js";
import { STORE_KEY, TWO_STRATEGIES, WORD, liveRunning, openRound, pendingOf, setup, strategy } from "./desktop-controller-helpers.js";
import { ScriptedPageAdapter } from "../../fixtures/scripted-page-adapter.js";

const LIVE_FLAGS = { engineRunning: true, liveExecutionAuthorized: true, armed: true, autoAdvanceUnlocked: true, dryRun: false, offlineOnly: false };
const SAFE_FLAGS = { engineRunning: false, liveExecutionAuthorized: false, armed: false, autoAdvanceUnlocked: false, dryRun: true, offlineOnly: true };

function flagsOf(settings) {
  return Object.fromEntries(Object.keys(SAFE_FLAGS).map((key) => [key, settings[key]]));
}

async function loaded(strategies = TWO_STRATEGIES, storage = new MemoryStorage()) {
  const context = setup({ storage });
  await context.controller.load("page-3", { strategies });
  return context;
}

// A rehearsal workspace that has seen draw 1000 and is running, with a
// rehearsal plan per strategy for 1001.
async function rehearsalRunning() {
  const context = await loaded();
  await context.controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await context.controller.start({ dispatchPlans: false, preserveAdapterTelemetry: true });
  return context;
}

test("saving strategies: new ones first, edited ones keep their place and statistics, bad input refused", async () => {
  const { controller } = await rehearsalRunning();
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  assert.equal(controller.requireState().offline.runtimes.a.statistics.rehearsal.wins, 1);

  let state = await controller.saveStrategies([strategy("b", "乙改", { codes: ["2"] }), strategy("c", "丙")]);
  assert.deepEqual(state.offline.strategies.map((entry) => [entry.id, entry.name]), [["c", "丙"], ["a", "甲"], ["b", "乙改"]]);
  assert.equal(state.offline.runtimes.b.statistics.rehearsal.wins, 1);
  assert.deepEqual(pendingOf(state, "b").codes, ["2"], "the running engine plans the edited strategy again");
  assert.equal(state.offline.session.wins, 2);

  state = await controller.saveStrategies([strategy("d", "丁")], ["c"]);
  assert.deepEqual(state.offline.strategies.map((entry) => entry.id), ["d", "a", "b"]);
  assert.equal(state.offline.runtimes.c, undefined);

  const refusals = [
    [() => controller.saveStrategies([]), /没有可保存的策略/],
    [() => controller.saveStrategy({ id: "x", type: "custom-set" }), /策略数据不完整/],
    [() => controller.toggleStrategy("nope", true), /没有找到策略/],
    [() => controller.setStrategyExecutionMode("nope", "rehearsal"), /没有找到策略/],
    [() => controller.clearStrategyData("nope"), /没有找到策略记录/],
  ];
  for (const [operation, message] of refusals) await assert.rejects(operation(), message);
  const unchanged = await controller.deleteStrategy("nope");
  assert.deepEqual(unchanged.offline.strategies.map((entry) => entry.id), ["d", "a", "b"]);
  state = await controller.deleteStrategy("a");
  assert.deepEqual(state.offline.strategies.map((entry) => entry.id), ["d", "b"]);
  state = await controller.deleteStrategies(["d", "nope", "b"]);
  assert.deepEqual([state.offline.strategies, state.offline.runtimes], [[], {}]);
});

test("toggling, execution mode and clearing one strategy's data", async () => {
  const { controller } = await rehearsalRunning();
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  let state = await controller.toggleStrategy("a", false);
  assert.equal(state.offline.strategies.find((entry) => entry.id === "a").enabled, false);
  assert.equal(pendingOf(state, "a"), null);
  state = await controller.toggleStrategy("a", true);
  assert.equal(pendingOf(state, "a").targetIssue, "1002");
  assert.equal(state.offline.runtimes.a.statistics.rehearsal.wins, 1);

  state = await controller.setStrategyExecutionMode("a", "rehearsal");
  assert.equal(state.offline.strategies.find((entry) => entry.id === "a").executionMode, "rehearsal");

  state = await controller.clearStrategyData("a");
  assert.equal(state.offline.runtimes.a.statistics.rehearsal.wins, 0);
  assert.equal(state.offline.session.wins, 1);
  assert.equal(pendingOf(state, "a").targetIssue, "1002");
});

test("run settings from outside never switch live execution on", async () => {
  const sources = {
    setSettings: (controller) => controller.setSettings({ ...LIVE_FLAGS, bankroll: 77 }),
    importConfig: (controller) => controller.importConfig({ settings: { ...LIVE_FLAGS, bankroll: 77 }, strategies: TWO_STRATEGIES }),
    setRunMode: (controller) => controller.setRunMode("live-auto"),
  };
  for (const [name, operation] of Object.entries(sources)) {
    const { controller } = await loaded();
    const state = await operation(controller);
    assert.deepEqual(flagsOf(state.offline.settings), SAFE_FLAGS, name);
  }

  const storage = new MemoryStorage();
  const { controller } = await loaded(TWO_STRATEGIES, storage);
  await controller.unlockAutoAdvance(WORD);
  const created = await controller.createProfile("page-5", { sourceProfileId: "page-3" });
  assert.deepEqual(flagsOf(created.offline.settings), SAFE_FLAGS, "createProfile");
  assert.deepEqual(created.offline.strategies.map((entry) => entry.id), ["a", "b"]);
  assert.equal(created.events.length, 1);
  assert.match(created.events[0].detail, /^已从 .+ 复制配置参数和策略，运行数据未复制$/);

  let state = await controller.setSettings({ bankroll: 5, ...SAFE_FLAGS, engineRunning: true, dryRun: true });
  assert.equal(state.offline.settings.liveExecutionAuthorized, false, "switching off is allowed");
  assert.equal(state.offline.settings.bankroll, 5);
  await controller.unlockAutoAdvance(WORD);
  state = await controller.setSettings({ bankroll: 6 });
  assert.equal(state.offline.settings.liveExecutionAuthorized, true, "other settings leave real mode alone");
});

test("the switch to real mode takes the word, and no message spells it out", async () => {
  const { controller, storage } = await loaded();
  const messages = [];
  for (const attempt of [() => controller.unlockAutoAdvance("错误"), () => controller.unlockAutoAdvance(""), () => controller.setAutoAdvance(true)]) {
    await assert.rejects(attempt(), (error) => messages.push(error.message) > 0);
  }
  assert.deepEqual(messages, ["请输入授权口令以解锁自动演练", "请输入授权口令以解锁自动演练", "自动演练尚未解锁；请输入授权口令后继续"]);
  assert.equal(controller.requireState().offline.settings.liveExecutionAuthorized, false);

  let state = await controller.unlockAutoAdvance(`  ${WORD} `);
  const settings = state.offline.settings;
  assert.deepEqual(
    [settings.engineRunning, settings.liveExecutionAuthorized, settings.armed, settings.dryRun, settings.requireOpen, settings.receiptTimeoutMs],
    [false, true, true, false, true, 12000],
  );
  state = await controller.setAutoAdvance(false);
  assert.deepEqual([state.offline.settings.autoAdvance, state.offline.settings.autoAdvanceUnlocked, state.offline.settings.liveExecutionAuthorized], [false, false, false]);

  await controller.setSettings({ autoAdvance: true });
  await assert.rejects(controller.start(), (error) => messages.push(error.message) > 0);
  assert.match(messages.at(-1), /自动演练尚未解锁/);
  for (const text of [...messages, JSON.stringify(await storage.get(STORE_KEY)), JSON.stringify(controller)]) {
    assert.ok(!text.includes(WORD), text);
  }
});

test("a configured word goes with every live submission, re-plans and ticks included", async () => {
  const word = "另一口令";
  const strategies = [...TWO_STRATEGIES, strategy("c", "丙", { enabled: false })];
  const { controller, adapter } = await liveRunning({ strategies, word });
  await controller.toggleStrategy("c", true);
  await controller.applyDraw({ issue: "1001", digits: [1, 0, 0] });
  const sent = adapter.submissions.map((entry) => `${entry.plan.id}=${entry.options.authorization}`);
  assert.deepEqual(sent, ["a:1000", "b:1000", "c:1000", "a:1001", "b:1001", "c:1001"].map((id) => `${id}=${word}`));
});

test("records, logs, sessions and review items", async () => {
  const running = (await liveRunning()).controller;
  await assert.rejects(running.clearLiveSessionTotals(), /工作区运行或真实授权期间不能清除真实总数据/);
  await running.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  await running.stop();
  let state = await running.clearLiveSessionTotals();
  assert.deepEqual([state.offline.liveSession.wins, state.offline.liveSession.net, state.offline.session.wins], [0, 0, 2]);
  assert.equal(state.events[0].type, "live-session");

  const { controller, adapter } = await liveRunning({ results: [{ ok: false, status: "failed", sentCount: 0, reason: "提交超时", uncertain: true }] });
  state = await controller.clearLogs();
  assert.deepEqual([state.offline.logs, state.events], [[], []]);

  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  state = controller.requireState();
  assert.equal(pendingOf(state, "a").archiveStatus, "needs-review");
  state = await controller.clearReviewPlans();
  assert.equal(pendingOf(state, "a"), null);
  assert.equal(state.offline.runtimes.a.stopped, true, "the strategy stays stopped");
  assert.equal(state.events[0].detail, "已清除 1 项历史待核对记录，真实回执保留");

  state = await controller.resetSession();
  assert.deepEqual([state.offline.session.net, state.offline.session.startedAt, state.events.length], [0, null, 0]);
  assert.equal(state.offline.runtimes.a.stopped, false);

  state = await controller.clearRecords();
  assert.deepEqual([state.offline.drawHistory, state.dispatch.submittedPlanIds], [[], []]);
  assert.equal(adapter.submissions.length, 1);

  // Clearing the records keeps a plan held for review, and its strategy stopped.
  const held = (await liveRunning({ results: [{ ok: false, status: "failed", sentCount: 0, reason: "提交超时", uncertain: true }] })).controller;
  await held.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  state = await held.clearRecords();
  assert.deepEqual([pendingOf(state, "a")?.id, pendingOf(state, "a")?.requiresReview], ["a:1000", true]);
  assert.deepEqual([state.offline.runtimes.a.stopped, state.offline.runtimes.a.stopCode], [true, "receipt-review"]);
  assert.deepEqual(state.dispatch.submittedPlanIds, ["a:1000"]);
});

// Every edit that resets or replaces strategy "a"'s runtime.
const EDITS_OF_A = {
  saveStrategy: (controller) => controller.saveStrategy(strategy("a", "甲改")),
  toggleOffOn: async (controller) => {
    await controller.toggleStrategy("a", false);
    return controller.toggleStrategy("a", true);
  },
  clearStrategyData: (controller) => controller.clearStrategyData("a"),
  modeRoundTrip: async (controller) => {
    await controller.setStrategyExecutionMode("a", "rehearsal");
    return controller.setStrategyExecutionMode("a", "inherit");
  },
  resetSession: (controller) => controller.resetSession(),
  clearRecords: (controller) => controller.clearRecords(),
};

test("editing never sends a confirmed live plan twice nor drops it unsettled", async () => {
  for (const [name, edit] of Object.entries(EDITS_OF_A)) {
    const { controller, adapter } = await liveRunning();
    assert.equal(pendingOf(controller.requireState(), "a").dispatchStatus, "confirmed");
    const state = await edit(controller);
    assert.equal(adapter.submissions.filter((entry) => entry.plan.strategyId === "a").length, 1, name);
    const plan = pendingOf(state, "a");
    assert.deepEqual([plan?.id, plan?.dispatchStatus], ["a:1000", "confirmed"], name);
    assert.ok(state.dispatch.submittedPlanIds.includes("a:1000"), name);
  }

  const { controller } = await liveRunning();
  const refusals = [
    [() => controller.deleteStrategy("a"), /甲 的 1001 期真实计划可能已提交，结算或核对前不能删除该策略/],
    [() => controller.saveStrategies([strategy("z", "新")], ["a"]), /不能替换该策略/],
    [() => controller.importConfig({ strategies: TWO_STRATEGIES }), /不能导入配置/],
    [() => controller.createProfile("page-3", { overwrite: true }), /不能覆盖该配置/],
  ];
  for (const [operation, message] of refusals) await assert.rejects(operation(), message);
  assert.equal(pendingOf(controller.requireState(), "a").dispatchStatus, "confirmed");

  // Deleting several strategies deletes all or none.
  await assert.rejects(controller.deleteStrategies(["nope", "a"]), /不能删除该策略/);
  assert.deepEqual(controller.requireState().offline.strategies.map((entry) => entry.id), ["a", "b"]);
});

test("imports: a plain configuration, a former extension save, and export then import", async () => {
  const { controller } = await rehearsalRunning();
  await controller.ingestRemoteDraw({ issue: "1001", digits: [1, 0, 0] });
  await controller.setSettings({ bankroll: 4321 });
  await assert.rejects(controller.importConfig({ strategies: [] }), /配置缺少策略列表/);

  const saveOfExtension = {
    version: "2.0",
    settings: { dryRun: true, bankroll: 900 },
    strategies: [strategy("old", "旧策略")],
    runtimes: { old: { rounds: 4, wins: 1 } },
    drawHistory: [{ issue: "0777", digits: [7, 7, 7] }],
    accountHistory: [{ balance: 1 }],
  };
  let state = await controller.importConfig(saveOfExtension);
  assert.deepEqual(state.offline.strategies.map((entry) => [entry.id, entry.executionMode]), [["old", "rehearsal"]]);
  assert.equal(state.offline.runtimes.old.statistics.rehearsal.rounds, 4);
  assert.deepEqual([state.offline.drawHistory.length, state.offline.page.latestDraw.issue, state.offline.accountHistory.length], [1, "0777", 1]);
  assert.deepEqual([state.offline.settings.bankroll, state.offline.settings.engineRunning], [900, false]);
  assert.deepEqual(state.events.map((event) => event.type), ["legacy-import"]);
  assert.equal(state.legacyImport.sourceVersion, "2.0");

  state = await controller.importConfig({ settings: { stopLoss: 12 }, strategies: TWO_STRATEGIES });
  assert.deepEqual(state.offline.strategies.map((entry) => entry.id), ["a", "b"]);
  assert.deepEqual([state.offline.drawHistory, state.dispatch.submittedPlanIds, state.events], [[], [], []]);
  assert.equal(state.offline.settings.stopLoss, 12);
  assert.equal(state.legacyImport.sourceVersion, "2.0", "a plain import keeps the archive");

  await controller.ingestRemoteDraw({ issue: "1002", digits: [3, 4, 5] });
  const exported = controller.exportWorkspaceData();
  assert.deepEqual([exported.schemaVersion, exported.profile.id, exported.profile.slot, exported.source], [37, "page-3", "main", "local-mock"]);
  const fresh = (await loaded([strategy("q", "其他")])).controller;
  state = await fresh.importConfig(JSON.parse(JSON.stringify(exported)));
  assert.deepEqual(state.offline.strategies.map((entry) => [entry.id, entry.name, entry.codes]), [["a", "甲", ["1"]], ["b", "乙", ["1"]]]);
  assert.deepEqual(state.offline.drawHistory.map((draw) => draw.issue), ["1002"]);
  assert.deepEqual([state.offline.settings.stopLoss, state.offline.settings.engineRunning], [12, false]);
});

test("creating a profile: existing ones need overwrite, a source must exist", async () => {
  const storage = new MemoryStorage();
  const { controller } = await loaded(TWO_STRATEGIES, storage);
  await controller.persist();
  await assert.rejects(controller.createProfile("page-3"), /page-3 配置已经存在，请勾选允许覆盖后重建/);
  await assert.rejects(controller.createProfile("page-5", { sourceProfileId: "page-1" }), /来源配置 page-1 尚未创建/);
  const created = await controller.createProfile("page-5");
  assert.deepEqual([created.offline.strategies, created.events[0].detail], [[], "已使用默认策略模板创建配置"]);
  assert.deepEqual((await controller.getProfileList()).map((workspace) => workspace.profileId), ["page-3", "page-5"]);
  assert.equal(controller.requireState().profileId, "page-3");
});

test("an import withdraws live authority: nothing it brings is sent live", async () => {
  const saveOfExtension = { version: "2.0", settings: { dryRun: false }, strategies: [strategy("old", "旧策略")], runtimes: {}, drawHistory: [] };
  const imports = {
    // Its strategies come over rehearsal-only; the user then lets one follow the workspace.
    "former extension save": [saveOfExtension, (controller) => controller.setStrategyExecutionMode("old", "inherit")],
    "plain configuration": [{ settings: { bankroll: 5 }, strategies: TWO_STRATEGIES }, () => {}],
  };
  for (const [name, [config, afterwards]] of Object.entries(imports)) {
    const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }) });
    await controller.load("page-3", { strategies: TWO_STRATEGIES });
    await controller.unlockAutoAdvance(WORD);
    let state = await controller.importConfig(config);
    assert.deepEqual(flagsOf(state.offline.settings), SAFE_FLAGS, name);
    assert.equal(state.offline.settings.autoAdvance, false, name);
    await afterwards(controller);
    await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
    state = await controller.start();
    await controller.retryRemotePlans();
    assert.deepEqual(adapter.submissions, [], name);
    assert.ok(Object.values(state.offline.runtimes).every((runtime) => runtime.pending?.executionMode !== "live"), name);
  }
});

test("switching to real mode during a rehearsal plans again from a fresh ladder, never sends the rehearsal plan", async () => {
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1002") }) });
  await controller.load("page-3", { strategies: [strategy("a", "甲", { ladder: [1, 2, 4] })] });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [0, 0, 0] });
  await controller.start({ dispatchPlans: false, preserveAdapterTelemetry: true });
  let state = (await controller.ingestRemoteDraw({ issue: "1001", digits: [0, 0, 0] })).state;
  const rehearsal = pendingOf(state, "a");
  assert.deepEqual([rehearsal.executionMode, rehearsal.step, rehearsal.targetIssue], ["dry-run", 1, "1002"]);

  state = await controller.unlockAutoAdvance(WORD);
  const replanned = pendingOf(state, "a");
  assert.deepEqual([replanned.executionMode, replanned.step, replanned.targetIssue], ["live", 0, "1002"]);
  assert.deepEqual(adapter.submissions, [], "the switch itself sends nothing");
  assert.equal(state.offline.runtimes.a.statistics.rehearsal.losses, 1, "the rehearsal's record stays");

  await controller.retryRemotePlans();
  assert.deepEqual(adapter.submissions.map((entry) => [entry.plan.id, entry.plan.step, entry.plan.unitStake]), [["a:1001", 0, 1]]);
});

test("switching to real mode during a rehearsal starts every strategy afresh, also one waiting without a plan", async () => {
  // An A/B set that missed on side A: it switched to side B at ladder step 1
  // and waits for B's omission, holding no plan.
  const alternate = strategy("ab", "交替", {
    type: "alternate-set", alternateCodesA: ["1"], alternateCodesB: ["2"], alternateSwitchLossesA: 1, alternateSwitchLossesB: 1,
    alternateOmissionWait: 2, ladder: [1, 2, 4], onLadderEnd: "reset",
  });
  const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1002") }) });
  await controller.load("page-3", { strategies: [alternate] });
  await controller.ingestRemoteDraw({ issue: "1000", digits: [2, 0, 0] });
  await controller.start({ dispatchPlans: false, preserveAdapterTelemetry: true });
  let state = (await controller.ingestRemoteDraw({ issue: "1001", digits: [5, 0, 0] })).state;
  const waiting = state.offline.runtimes.ab;
  assert.deepEqual([waiting.pending, waiting.step, waiting.alternateSide, waiting.alternateAwaitingOmission], [null, 1, "b", true]);

  state = await controller.unlockAutoAdvance(WORD);
  const fresh = state.offline.runtimes.ab;
  assert.deepEqual(
    [fresh.step, fresh.alternateSide, fresh.alternateLossStreak, fresh.alternateWinStreak, fresh.consecutiveLosses, fresh.alternateAwaitingOmission],
    [0, "a", 0, 0, 0, false],
  );
  assert.equal(fresh.statistics.rehearsal.losses, 1, "the rehearsal's record stays");
  await controller.retryRemotePlans();
  assert.deepEqual(
    adapter.submissions.map(({ plan }) => [plan.targetIssue, plan.step, plan.codes, plan.unitStake]),
    [["1002", 0, ["1"], 1]],
  );
});

test("editing keeps a failed live plan whose order may be on the platform, as the engine and start do", async () => {
  // An older save: the plan failed with a lost order answer and carries no flag.
  const failed = { dispatchStatus: "failed", dispatchDetail: "订单响应超时", touchedServer: false, uncertain: false, requiresReview: false };
  for (const [name, edit] of Object.entries(EDITS_OF_A)) {
    const { storage } = await liveRunning();
    const stored = await storage.get(STORE_KEY);
    Object.assign(stored.offline.runtimes.a.pending, failed);
    stored.dispatch.receipts = stored.dispatch.receipts.filter((receipt) => receipt.planId !== "a:1000");
    await storage.set(STORE_KEY, stored);

    const { controller, adapter } = setup({ adapter: new ScriptedPageAdapter({ roundStatus: openRound("1001") }), storage });
    await controller.load("page-3", { deferRunningDispatch: true });
    const state = await edit(controller);
    assert.deepEqual(adapter.submissions, [], name);
    const plan = pendingOf(state, "a");
    assert.deepEqual([plan?.id, plan?.dispatchStatus], ["a:1000", "failed"], name);
    assert.ok(state.dispatch.submittedPlanIds.includes("a:1000"), name);
    await assert.rejects(controller.deleteStrategy("a"), /的 1001 期真实计划可能已提交，结算或核对前不能删除该策略/, name);
  }
});
