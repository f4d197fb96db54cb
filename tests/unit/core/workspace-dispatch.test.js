import test from "node:test";
import assert from "node:assert/strict";
import {
  createUnifiedState,
  dispatchPendingWorkspacePlans,
  recoverWorkspace,
  REVIEW_STOP_REASON,
  reviewInterruptedSubmissions,
  summarizeDiagnostics,
} from "../../../src/core/workspace.js";
import { countdownSeconds, getRecipeSubmitGate } from "../../../src/shared/round-timing.js";
import { UNCLEAR_RESULT_REASON } from "../../../src/shared/dispatch.js";
import { normalizeSavedWorkspace } from "../../../src/shared/state.js";
import { releasePlanIds } from "../../../src/core/workspace-editing.js";
import {
  OPEN_PAGE,
  START_MS,
  ScriptedPageAdapter,
  clock,
  liveWorkspace,
  planOf,
  plansOf,
  strategy,
} from "./workspace-fixtures.js";

const CONFIRMED = { ok: true, status: "confirmed", sentCount: 1, receipt: { groups: 1 } };

function liveOptions(extra = {}) {
  const checkpoints = [];
  return {
    checkpoints,
    options: { liveAuthorized: true, now: clock, persistCheckpoint: async (state) => checkpoints.push(state), ...extra },
  };
}

function waitedMs(state) {
  return state.recovery.postDrawWaitUntil === null ? null : Date.parse(state.recovery.postDrawWaitUntil) - START_MS;
}

test("the preflight holds the whole batch, sends nothing and lists each hold once", async () => {
  const withErrors = (issue) => {
    const state = liveWorkspace();
    state.offline.planErrors = { c: { issue, message: "坏计划" } };
    return state;
  };
  const cases = [
    // [name, state, page, requireOpen, expected hold or "" when the batch goes out]
    ["page shows another issue", liveWorkspace(), { ...OPEN_PAGE, roundStatus: { issue: "100", phase: "open", countdown: "00:30" } }, true, "等待 101 期开盘（页面当前为 100 期）"],
    ["countdown at 00:00", liveWorkspace(), { ...OPEN_PAGE, roundStatus: { issue: "101", phase: "open", countdown: "00:00" } }, true, "等待 101 期开盘"],
    ["no round status", liveWorkspace(), { latestAccount: { balance: 1000 } }, true, "等待 101 期开盘"],
    ["closed round without requireOpen", liveWorkspace(), { ...OPEN_PAGE, roundStatus: { issue: "101", phase: "closed" } }, false, ""],
    ["account without a balance", liveWorkspace(), { ...OPEN_PAGE, latestAccount: { user: "x" } }, true, "等待读取当前游戏页可用余额，计划尚未发送"],
    ["balance not trusted", liveWorkspace(), { ...OPEN_PAGE, latestAccount: { balance: 500, balanceTrusted: false } }, true, "等待读取当前游戏页可用余额，计划尚未发送"],
    ["surplus stands in for balance", liveWorkspace(), { ...OPEN_PAGE, latestAccount: { surplus: "1.5" } }, true, "本期合计成本 2 超过页面可用额度 1.5，已暂停发送；请降低注数或先补充额度"],
    ["zero balance is never short", liveWorkspace(), { ...OPEN_PAGE, latestAccount: { balance: 0 } }, true, ""],
    ["plan error of the latest draw", withErrors("100"), OPEN_PAGE, true, "存在策略计划生成错误，已阻止本批发送"],
    ["plan error of an earlier draw", withErrors("99"), OPEN_PAGE, true, ""],
  ];
  for (const [name, state, page, requireOpen, hold] of cases) {
    const adapter = new ScriptedPageAdapter({ page, script: [CONFIRMED, CONFIRMED] });
    const { options, checkpoints } = liveOptions({ requireOpen });
    const first = await dispatchPendingWorkspacePlans(state, adapter, options);
    if (!hold) {
      assert.equal(adapter.calls.length, 2, name);
      continue;
    }
    assert.equal(adapter.calls.length, 0, name);
    assert.equal(checkpoints.length, 0, name);
    assert.deepEqual(plansOf(first.state).map((plan) => [plan.dispatchStatus, plan.dispatchDetail]), [["planned", hold], ["planned", hold]], name);
    const again = await dispatchPendingWorkspacePlans(first.state, adapter, options);
    const waiting = again.state.events.filter((event) => event.type === "submit" && event.status === "waiting");
    assert.deepEqual(waiting.map((event) => event.strategyId).sort(), ["a", "b"], name);
    assert.equal(adapter.calls.length, 0, name);
  }
});

test("countdowns and the recipe submit window", () => {
  const countdowns = [[95, 95], [-3, 0], [12.9, 12], ["01:20", 80], ["距封盘 2 : 05", 125], ["100:5", 6005], ["按官网", null], [null, null], [Number.NaN, null]];
  for (const [value, seconds] of countdowns) assert.equal(countdownSeconds(value), seconds, String(value));

  const recipe = (delay, lead) => ({ strategyType: "recipe-rotation", recipeSubmitDelaySeconds: delay, recipePreparationLeadSeconds: lead });
  const gates = [
    // [plan, countdown, required, waiting, prepare]
    [recipe(3, 45), "01:20", true, true, 45],
    [recipe(3, 45), "00:40", true, false, 45],
    [recipe(3, 0), "00:50", true, true, 45],
    [recipe(60, 45), "00:59", true, false, 60],
    [recipe(3, 45), undefined, true, true, 45],
    [recipe(0, 45), undefined, false, false, 0],
    [{ strategyType: "custom-set", recipeSubmitDelaySeconds: 3 }, undefined, false, false, 0],
  ];
  for (const [plan, countdown, required, waiting, prepareSeconds] of gates) {
    const gate = getRecipeSubmitGate(plan, countdown === undefined ? null : { countdown });
    assert.deepEqual([gate.required, gate.waiting, gate.prepareSeconds], [required, waiting, prepareSeconds], `${countdown}`);
  }
});

test("recipe plans wait for their window while the other plans go out", async () => {
  const cases = [
    // [countdown, recipe plan sent, wait in ms]
    ["01:20", false, 35000],
    ["00:40", true, null],
    [undefined, false, 1000],
  ];
  for (const [countdown, sent, wait] of cases) {
    const state = liveWorkspace();
    Object.assign(planOf(state, "a"), { strategyType: "recipe-rotation", recipeSubmitDelaySeconds: 3, recipePreparationLeadSeconds: 45 });
    const roundStatus = { issue: "101", phase: "open", ...(countdown ? { countdown } : {}) };
    const adapter = new ScriptedPageAdapter({ page: { ...OPEN_PAGE, roundStatus } });
    const { state: next } = await dispatchPendingWorkspacePlans(state, adapter, liveOptions().options);
    assert.deepEqual(adapter.calls.map((call) => call.plan.strategyId), sent ? ["a", "b"] : ["b"], `${countdown}`);
    assert.equal(waitedMs(next), wait, `${countdown}`);
    if (!sent) assert.match(planOf(next, "a").dispatchDetail, /等待/);
  }
});

test("a failing plan never aborts the batch; round and page-busy failures hold the rest", async () => {
  const fail = (reason) => ({ ok: false, status: "failed", sentCount: 0, reason });
  const cases = [
    // [second plan's result, statuses of the four plans, wait in ms, detail of plans three and four]
    [fail("当前期已封盘或无法确认开盘状态"), ["confirmed", "planned", "planned", "planned"], 8000, "当前期已封盘或无法确认开盘状态"],
    [fail("已有页面提交任务正在执行"), ["confirmed", "planned", "planned", "planned"], 6000, "已有页面提交任务正在执行"],
    [fail("系统繁忙，请稍后再试"), ["confirmed", "planned", "confirmed", "confirmed"], 5000, null],
    [fail(""), ["confirmed", "planned", "confirmed", "confirmed"], 5000, null],
    [{ ...fail("注单格式错误"), touchedServer: false, diagnostics: { phase: "validate" } }, ["confirmed", "planned", "confirmed", "confirmed"], 5000, null],
  ];
  for (const [result, statuses, wait, heldDetail] of cases) {
    const state = liveWorkspace(["a", "b", "c", "d"].map((id) => strategy(id)));
    const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [CONFIRMED, result, CONFIRMED, CONFIRMED] });
    const { state: next } = await dispatchPendingWorkspacePlans(state, adapter, liveOptions().options);
    assert.deepEqual(plansOf(next).map((plan) => plan.dispatchStatus), statuses, result.reason);
    assert.equal(waitedMs(next), wait, result.reason);
    assert.equal(next.offline.settings.engineRunning, true, result.reason);
    if (heldDetail) assert.equal(planOf(next, "c").dispatchDetail, heldDetail);
    if (result.reason === "") assert.match(planOf(next, "b").dispatchDetail, new RegExp(UNCLEAR_RESULT_REASON));
    assert.deepEqual(next.dispatch.submittedPlanIds.sort(), plansOf(next).filter((plan) => plan.dispatchStatus === "confirmed").map((plan) => plan.id).sort());
  }
});

function submittingError(message, flags = {}) {
  return Object.assign(new Error(message), flags);
}

test("whatever may have reached the page stops for review and is never sent again", async () => {
  const cases = [
    // [name, scripted answer of the first plan]
    ["thrown while submitting", submittingError("页面脚本执行中断", { submitting: true })],
    ["thrown with the uncertain flag", submittingError("桥接失败", { uncertain: true })],
    ["no result at all", () => undefined],
    ["an unreadable result", () => {
      const result = { ok: false, status: "failed", sentCount: 0, reason: "系统繁忙" };
      result.self = result;
      return result;
    }],
    ["bridge rejected the executor call", (plan, options, adapter) => {
      adapter.setError(new Error("执行结果轮询超时"), "submitAction-executor");
      return { ok: false, status: "failed", sentCount: 0, reason: "页面执行通道异常", touchedServer: false, uncertain: false, retryable: true };
    }],
    ["time-out marked retryable", { ok: false, status: "failed", sentCount: 0, reason: "等待服务器回执超时", retryable: true }],
    ["uncertain marked retryable", { ok: false, status: "failed", sentCount: 0, reason: "系统繁忙", uncertain: true, retryable: true }],
    ["touched the server, partly sent", { ok: false, status: "failed", sentCount: 2, reason: "部分注单未受理", touchedServer: true }],
    ["partly sent marked retryable", { ok: false, status: "failed", sentCount: 1, reason: "网络繁忙", retryable: true }],
    ["duplicate marked retryable", { ok: false, status: "failed", sentCount: 0, reason: "请勿重复提交", retryable: true }],
  ];
  for (const [name, answer] of cases) {
    const state = liveWorkspace();
    const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [answer, CONFIRMED] });
    const { options } = liveOptions();
    const { state: next } = await dispatchPendingWorkspacePlans(state, adapter, options);
    const plan = planOf(next, "a");
    assert.equal(adapter.calls.length, 1, name);
    assert.deepEqual([plan.requiresReview, plan.uncertain, plan.touchedServer], [true, true, true], name);
    assert.notEqual(plan.dispatchStatus, "planned", name);
    assert.ok(next.dispatch.submittedPlanIds.includes(plan.id), name);
    const settings = next.offline.settings;
    assert.deepEqual([settings.engineRunning, settings.liveExecutionAuthorized, settings.armed, settings.dryRun], [false, false, false, true], name);
    assert.equal(next.offline.engineStopReason, REVIEW_STOP_REASON, name);
    assert.deepEqual(next.recovery.autoResume, {
      issue: "101",
      strategyId: "a",
      settings: { engineRunning: true, dryRun: false, armed: true, liveExecutionAuthorized: true, autoAdvanceUnlocked: true },
    }, name);
    assert.equal(next.recovery.status, "blocked", name);
    assert.deepEqual([planOf(next, "b").dispatchStatus, planOf(next, "b").dispatchDetail], ["planned", REVIEW_STOP_REASON], name);
    assert.equal(next.events.filter((event) => event.type === "dispatch-review").length, 1, name);

    // Even with the run flags switched back on, the plan is not sent again.
    Object.assign(next.offline.settings, { engineRunning: true, liveExecutionAuthorized: true, dryRun: false });
    const retried = await dispatchPendingWorkspacePlans(next, adapter, options);
    assert.deepEqual(adapter.calls.map((call) => call.plan.strategyId), ["a", "b"], name);
    assert.equal(planOf(retried.state, "a").dispatchStatus, plan.dispatchStatus, name);
  }
});

test("a refusal before anything was sent is retried, not reviewed", async () => {
  const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [new Error("真实页面提交需要输入授权口令"), CONFIRMED] });
  const { state: next } = await dispatchPendingWorkspacePlans(liveWorkspace(), adapter, liveOptions().options);
  const plan = planOf(next, "a");
  assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.uncertain], ["planned", undefined, false]);
  assert.equal(plan.dispatchDiagnostics.phase, "adapter");
  assert.equal(planOf(next, "b").dispatchStatus, "confirmed");
  assert.equal(next.offline.settings.engineRunning, true);
  assert.equal(waitedMs(next), 5000);
});

test("the sending state is checkpointed before the adapter is called; a crash reloads into review", async () => {
  const { options, checkpoints } = liveOptions();
  let seenAtCall = null;
  const adapter = new ScriptedPageAdapter({
    page: OPEN_PAGE,
    script: [() => {
      seenAtCall = checkpoints.at(-1);
      throw new Error("进程在提交中退出");
    }],
  });
  await dispatchPendingWorkspacePlans(liveWorkspace(), adapter, options);
  assert.equal(planOf(seenAtCall, "a").dispatchStatus, "sending");

  const reloaded = recoverWorkspace(seenAtCall, { now: clock });
  const plan = planOf(reloaded, "a");
  assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.uncertain, plan.touchedServer], ["partial", true, true, true]);
  assert.equal(reloaded.offline.settings.engineRunning, false);
  assert.equal(reloaded.recovery.status, "blocked");
  assert.ok(reloaded.dispatch.submittedPlanIds.includes("a:100"));
  assert.equal(reloaded.recovery.autoResume.settings.engineRunning, true);
  const fresh = new ScriptedPageAdapter({ page: OPEN_PAGE });
  await dispatchPendingWorkspacePlans(reloaded, fresh, { ...options, liveAuthorized: true });
  assert.equal(fresh.calls.length, 0);

  // Loaded while stopped, an earlier resume record is kept.
  const stopped = structuredClone(seenAtCall);
  stopped.offline.settings.engineRunning = false;
  stopped.recovery.autoResume = { issue: "101", strategyId: "b", settings: { engineRunning: true } };
  const reviewed = reviewInterruptedSubmissions(stopped, { now: clock });
  assert.equal(planOf(reviewed, "a").requiresReview, true);
  assert.deepEqual(reviewed.recovery.autoResume, stopped.recovery.autoResume);
});

test("without a saved sending state nothing is sent", async () => {
  const cases = [
    ["checkpoint fails", async () => { throw new Error("存储空间已满"); }, /本地状态保存失败，真实计划未发送：存储空间已满/],
    ["no checkpoint given", undefined, /缺少本地检查点保存/],
  ];
  for (const [name, persistCheckpoint, detail] of cases) {
    const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE });
    const { state: next } = await dispatchPendingWorkspacePlans(liveWorkspace(), adapter, { liveAuthorized: true, now: clock, persistCheckpoint });
    assert.equal(adapter.calls.length, 0, name);
    for (const plan of plansOf(next)) {
      assert.equal(plan.dispatchStatus, "planned", name);
      assert.match(plan.dispatchDetail, detail, name);
    }
  }
});

test("an emergency stop cancels the rest and keeps accepted orders for review", async () => {
  const cases = [
    // [sent count, uncertain, first plan's status, recovery status, review]
    [0, false, "cancelled", "stopped", false],
    [2, false, "partial", "blocked", true],
    // The stop met a batch already in the page: it may be on the platform.
    [0, true, "partial", "blocked", true],
  ];
  for (const [sentCount, uncertain, status, recovery, review] of cases) {
    const stop = { ok: false, status: "failed", stoppedByUser: true, sentCount, uncertain, reason: "用户已急停" };
    const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [stop, CONFIRMED] });
    const { state: next } = await dispatchPendingWorkspacePlans(liveWorkspace([strategy("a", ["1", "2", "3"]), strategy("b")]), adapter, liveOptions().options);
    const plan = planOf(next, "a");
    assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.touchedServer], [status, review, review]);
    assert.equal(next.recovery.status, recovery);
    assert.deepEqual([planOf(next, "b").dispatchStatus, planOf(next, "b").dispatchDetail], ["cancelled", "因用户急停，本计划未发送"]);
    assert.equal(adapter.calls.length, 1);
    assert.equal(next.offline.settings.engineRunning, false);
    assert.equal(next.dispatch.submittedPlanIds.includes(plan.id), review);
    if (review) assert.match(plan.dispatchDetail, new RegExp(`已受理 ${sentCount}/3 注.*待核对`));
  }
});

test("an emergency stop never calls a plan with an accepted batch unsent: it is kept, partly sent, for review", async () => {
  // Plan a's first batch was taken; its second waits for a retry.
  const withAcceptedBatch = () => {
    const state = liveWorkspace([strategy("a", ["1", "2", "3", "4"]), strategy("b")]);
    planOf(state, "a").batchProgress = { version: 1, planId: planOf(state, "a").id, batches: 2, receipts: [{ groups: 2, deducted: 2 }, null] };
    return state;
  };
  const stop = { ok: false, status: "failed", stoppedByUser: true, sentCount: 0, uncertain: false, reason: "用户已急停；第 1/1 批尚未发送" };
  const cases = [
    // [how the stop meets plan a, the state, the adapter's script, the option]
    ["between plans, before plan a", withAcceptedBatch, [], { stopRequested: () => true }],
    ["after plan b's own stop", () => {
      const state = withAcceptedBatch();
      const runtimes = state.offline.runtimes;
      state.offline.runtimes = { b: runtimes.b, a: runtimes.a };
      return state;
    }, [stop], {}],
  ];
  for (const [name, build, script, extra] of cases) {
    const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script });
    const { state: next } = await dispatchPendingWorkspacePlans(build(), adapter, liveOptions(extra).options);
    const plan = planOf(next, "a");
    assert.deepEqual(
      [plan.dispatchStatus, plan.requiresReview, plan.touchedServer, plan.dispatchDetail],
      ["partial", true, true, "用户急停：已受理 2/4 注，剩余批次未发送；已保留计划待核对"],
      name,
    );
    assert.ok(next.dispatch.submittedPlanIds.includes(plan.id), name);
    assert.equal(next.recovery.status, "blocked", name);
    assert.equal(next.offline.settings.engineRunning, false, name);
    assert.equal(adapter.calls.some((call) => call.plan.id === plan.id), false, `${name}: plan a is not sent`);
    assert.equal(planOf(next, "b").dispatchStatus, "cancelled", `${name}: plan b, never sent, is cancelled`);
  }
});

test("a confirmed receipt joins the ledger once and records a shortfall", async () => {
  const shortfall = { ...CONFIRMED, receipt: { groups: 2, shortfall: { planned: 3, accepted: 2, rejected: 1 } } };
  const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [shortfall, CONFIRMED] });
  const { options } = liveOptions({ authorization: "口令" });
  const first = await dispatchPendingWorkspacePlans(liveWorkspace(), adapter, options);
  const plan = planOf(first.state, "a");
  assert.deepEqual(plan.dispatchShortfall, { planned: 3, accepted: 2, rejected: 1 });
  assert.equal(plan.dispatchDetail, "真实页面回执已核验（本期受理 2/3 注，被拒 1 注；回执未列出被拒号码，结算只计受理注数的成本，命中无法证实时不计中奖）");
  assert.deepEqual(first.state.dispatch.receipts.map((receipt) => receipt.planId), ["b:100", "a:100"]);
  assert.equal(adapter.calls[0].options.authorization, "口令");
  assert.equal(first.state.events.find((event) => event.status === "confirmed").sound, "success");
  await dispatchPendingWorkspacePlans(first.state, adapter, options);
  assert.equal(adapter.calls.length, 2);
});

test("the ledger binds each proving order to its plan: the next plans get the issue's bound orders, and an order bound once proves no other plan", async () => {
  const withOrder = (orderNo) => ({ ...CONFIRMED, receipt: { issue: "101", groups: 1, deducted: 1, orderNo } });
  // Plan b's page reports plan a's order Z1 as its own.
  const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [withOrder("Z1"), withOrder("Z1")] });
  const { state: next } = await dispatchPendingWorkspacePlans(liveWorkspace(), adapter, liveOptions().options);
  assert.deepEqual(next.dispatch.provenOrders, [{ orderNo: "Z1", planId: "a:100", issue: "101" }]);
  assert.deepEqual(adapter.calls.map((call) => call.options.boundOrders), [[], [{ orderNo: "Z1", planId: "a:100" }]]);
  const b = planOf(next, "b");
  assert.deepEqual([b.dispatchStatus === "confirmed", b.requiresReview, b.uncertain], [false, true, true]);
  assert.match(b.dispatchDetail, /^订单 Z1 已是另一计划（a:100）的受理证据/);
  assert.deepEqual(next.dispatch.receipts.map((receipt) => receipt.planId), ["a:100"]);

  // Plan a confirmed without an order number: plan b of the same codes and cost is told so.
  const unnumbered = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [withOrder(""), withOrder("Z2")] });
  const { state: after } = await dispatchPendingWorkspacePlans(liveWorkspace(), unnumbered, liveOptions().options);
  assert.deepEqual(unnumbered.calls.map((call) => call.options.unnumberedTwin), [false, true]);
  assert.deepEqual(after.dispatch.provenOrders, [{ orderNo: "Z2", planId: "b:100", issue: "101" }]);
});

test("a plan sent in batches, one of them confirmed without an order number, keeps listed orders from proving its twin", async () => {
  // Plan a's two batches: the first proven by a page cue without a number, the second by order Z2.
  const inBatches = {
    ...CONFIRMED,
    receipt: { issue: "101", groups: 1, deducted: 1, orderNo: "Z2", batches: 2 },
    provenOrders: [{ orderNo: "Z2", planId: "a:100#2", issue: "101" }],
  };
  const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [inBatches, CONFIRMED] });
  await dispatchPendingWorkspacePlans(liveWorkspace(), adapter, liveOptions().options);
  assert.deepEqual(adapter.calls.map((call) => call.options.unnumberedTwin), [false, true]);
});

test("failure texts carry a short summary of the page diagnostics", () => {
  const cases = [
    [null, ""],
    [{ other: 1 }, ""],
    [{ phase: "submit", route: "a", selectionCount: 3, hasSubmit: false }, "（phase=submit，route=a/，选号=0/3，submit=无）"],
    [{ responseUrls: [], responseEvents: [{ status: 200, code: 1, message: "余额不足" }], error: "x".repeat(130) }, `（response=无，status=200，code=1，message=余额不足，error=${"x".repeat(120)}）`],
    [{ confirmation: "ok", responseUrls: ["https://h/" + "p".repeat(200)] }, `（confirm=ok，response=${"p".repeat(120)}）`],
  ];
  for (const [diagnostics, summary] of cases) assert.equal(summarizeDiagnostics(diagnostics), summary);
});

test("a dispatch is live only with live authority and neither dry run nor offline-only on", async () => {
  const cases = [
    // [settings laid over a live workspace, live dispatch option, live]
    [{}, true, true],
    [{ dryRun: true }, true, false],
    [{ offlineOnly: true }, true, false],
    [{ dryRun: true, offlineOnly: true }, false, false],
  ];
  for (const [settings, liveAuthorized, live] of cases) {
    const name = JSON.stringify(settings);
    const state = liveWorkspace([strategy("a"), strategy("b")], settings);
    assert.deepEqual(plansOf(state).map((plan) => plan.executionMode), live ? ["live", "live"] : ["dry-run", "dry-run"], name);
    const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [CONFIRMED, CONFIRMED] });
    const { state: next } = await dispatchPendingWorkspacePlans(state, adapter, liveOptions({ liveAuthorized }).options);
    assert.deepEqual(adapter.calls.map((call) => call.plan.executionMode), live ? ["live", "live"] : ["dry-run", "dry-run"], name);
    assert.equal(adapter.calls.every((call) => call.options === undefined), !live, `${name}: live options only for live plans`);
    assert.deepEqual(plansOf(next).map((plan) => plan.executionMode), live ? ["live", "live"] : ["dry-run", "dry-run"], name);
  }

  // A dry-run plan left pending when live authority came is never sent live.
  const mixed = liveWorkspace([strategy("a"), strategy("b")], { dryRun: true });
  mixed.offline.settings.dryRun = false;
  const adapter = new ScriptedPageAdapter({ page: OPEN_PAGE });
  const { state: after } = await dispatchPendingWorkspacePlans(mixed, adapter, liveOptions().options);
  assert.deepEqual(adapter.calls, []);
  assert.deepEqual(plansOf(after).map((plan) => [plan.executionMode, plan.dispatchStatus]), [["dry-run", "simulated"], ["dry-run", "simulated"]]);
});

test("a plan only simulated in rehearsal is not simulated twice and never keeps the real plan of the same id off the page", async () => {
  const rehearsal = liveWorkspace([strategy("a")], { dryRun: true });
  const mock = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [{ ok: true, status: "simulated", simulated: true, sentCount: 0 }] });
  const { state: rehearsed } = await dispatchPendingWorkspacePlans(rehearsal, mock, liveOptions({ liveAuthorized: false }).options);
  assert.equal(planOf(rehearsed, "a").dispatchStatus, "simulated");
  await dispatchPendingWorkspacePlans(rehearsed, mock, liveOptions({ liveAuthorized: false }).options);
  assert.equal(mock.calls.length, 1, "simulated once");
  // Nor after a restart: the stored workspace keeps the simulated plans apart.
  const reloaded = normalizeSavedWorkspace(JSON.parse(JSON.stringify(rehearsed)), { profileId: rehearsed.profileId, createWorkspace: createUnifiedState });
  await dispatchPendingWorkspacePlans(reloaded, mock, liveOptions({ liveAuthorized: false }).options);
  assert.equal(mock.calls.length, 1, "simulated once after a reload");

  // Real mode, with the rehearsal's ledger: the real plan of the same
  // strategy and source issue has the same id, and goes out once.
  const live = liveWorkspace([strategy("a")]);
  live.dispatch = structuredClone(rehearsed.dispatch);
  assert.equal(planOf(live, "a").id, planOf(rehearsed, "a").id);
  const page = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [CONFIRMED] });
  const { state: sent } = await dispatchPendingWorkspacePlans(live, page, liveOptions().options);
  assert.deepEqual([page.calls.length, planOf(sent, "a").dispatchStatus], [1, "confirmed"]);
  await dispatchPendingWorkspacePlans(sent, page, liveOptions().options);
  assert.equal(page.calls.length, 1, "sent once");
});

test("a live plan whose page answer claims a simulation is held for review as possibly sent and never goes out again", async () => {
  const page = new ScriptedPageAdapter({ page: OPEN_PAGE, script: [{ ok: true, status: "simulated", simulated: true, sentCount: 0 }, CONFIRMED] });
  const { state: first } = await dispatchPendingWorkspacePlans(liveWorkspace([strategy("a")]), page, liveOptions().options);
  assert.equal(page.calls.length, 1);
  assert.ok(first.dispatch.submittedPlanIds.includes(planOf(first, "a").id));
  assert.equal(planOf(first, "a").requiresReview, true);
  await dispatchPendingWorkspacePlans(first, page, liveOptions().options);
  assert.equal(page.calls.length, 1, "sent once");
  // A re-plan's release of the plan id leaves a plan that may be on the platform alone.
  releasePlanIds(first, [planOf(first, "a").id]);
  await dispatchPendingWorkspacePlans(first, page, liveOptions().options);
  assert.equal(page.calls.length, 1, "sent once after a release");
});
