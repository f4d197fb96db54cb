// The page adapter's submission half with a scripted command executor: each
// test counts the calls that would have reached the page.
import test from "node:test";
import assert from "node:assert/strict";
import {
  ManualPlatformAdapter,
  batchContentFingerprint,
  chunkSelections,
  normalizeVerifiedReceipt,
  parseLiveReceipt,
} from "../../../src/adapters/manual-platform-adapter.js";
import { createPlatformAdapter } from "../../../src/adapters/platform-adapter-factory.js";
import { getPlatformProfile } from "../../../src/core/platform-registry.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD as WORD } from "../../../src/shared/live-authorization.js";
import { APP_BUILD_VERSION } from "../../../src/shared/version.js";
import { dispatchPendingWorkspacePlans } from "../../../src/core/workspace.js";
import { receiptShortfall } from "../../../src/shared/dispatch.js";
import { createUnifiedState, startWorkspace } from "../../../src/core/workspace.js";
import { addOfflineDraw } from "../../../src/offline/engine.js";
import { loadSnapshot } from "./snapshot-fixtures.js";

const TARGET = "20261217";
const signedIn = loadSnapshot("shell-signed-in-open");
const HANG = Symbol("hang");

// Answers each payload from the script: a result, a function of the payload,
// an Error to reject with, or HANG (a call that only the test ends, through
// `release`). With the script used up every batch is confirmed.
function scriptedExecutor(script = []) {
  const steps = [...script];
  const calls = [];
  let release = null;
  const executor = async (payload) => {
    calls.push(structuredClone(payload));
    const step = steps.length > 0 ? steps.shift() : confirmBatch;
    if (step instanceof Error) throw step;
    if (step === HANG) return new Promise((resolve, reject) => (release = { resolve, reject }));
    return typeof step === "function" ? step(payload) : step;
  };
  executor.calls = calls;
  executor.release = () => release;
  return executor;
}

function confirmBatch(payload, { balance = 900, evidence = "order-response" } = {}) {
  const selections = payload.execution?.selections ?? [];
  const groups = selections.length || payload.commands.length;
  const receipt = {
    issue: payload.targetIssue,
    groups,
    deducted: payload.expectedCost,
    balance,
    orderNo: `O-${payload.planId}`,
    rawMessage: "下注成功",
    evidence,
    planId: payload.planId,
    route: payload.execution?.route ?? "",
    codes: selections.map((selection) => selection.code),
  };
  return { ok: true, sentCount: groups, evidence, receipt, responseDelta: `[${payload.targetIssue}]期 组${groups}扣${payload.expectedCost}余:${balance}` };
}

function profileWithHost(profileId) {
  return getPlatformProfile(profileId);
}

// An adapter whose page is signed in and open for the target issue.
function readyAdapter(executor, { profileId = "page-3", round = {}, snapshot = {} } = {}) {
  const profile = profileWithHost(profileId);
  const adapter = createPlatformAdapter({ profile, slot: "main", commandExecutor: executor });
  adapter.ingestPageSnapshot({
    ...signedIn,
    url: profile.loginUrl,
    roundStatus: { ...signedIn.roundStatus, ...round },
    ...snapshot,
  });
  return adapter;
}

function codes(count) {
  return Array.from({ length: count }, (_, index) => String(index).padStart(3, "0"));
}

function threePlan(count, extra = {}) {
  return {
    id: "plan-3",
    strategyId: "s1",
    targetIssue: TARGET,
    play: "three",
    codes: codes(count),
    commands: ["三定 1"],
    unitStake: 0.1,
    roundCost: roundCents(count * 0.1),
    ...extra,
  };
}

function onePlan(extra = {}) {
  return {
    id: "plan-1",
    strategyId: "s1",
    targetIssue: TARGET,
    play: "one",
    position: 1,
    betPositions: [0, 1, 2],
    codes: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"],
    commands: ["一定 1"],
    unitStake: 1,
    roundCost: 30,
    ...extra,
  };
}

function roundCents(value) {
  return Math.round(value * 100) / 100;
}

const LIVE = { authorization: WORD, requireOpen: true };

test("refusals before anything is sent throw, record their own operation and leave the connection as it was", async () => {
  const cases = [
    ["wrong word", {}, onePlan(), { authorization: "不对" }, "真实页面提交需要输入授权口令解锁", "submitAction-authorization"],
    ["page not signed in", { snapshot: { loginState: "login-required", loggedIn: false } }, onePlan(), LIVE, "真实页面未连接、未登录或 DOM 不可读，拒绝提交", "submitAction-page-state"],
    ["no target issue", {}, onePlan({ targetIssue: "12345678901" }), LIVE, "真实提交计划缺少目标期号或命令", "submitAction-validation"],
    ["no commands", {}, onePlan({ commands: [" ", ""] }), LIVE, "真实提交计划缺少目标期号或命令", "submitAction-validation"],
    ["page on another issue", {}, onePlan({ targetIssue: "20261218" }), LIVE, "页面当前为 20261217 期，计划目标为 20261218 期", "submitAction-round-state"],
    ["round closing", { round: { countdown: "00:00" } }, onePlan(), LIVE, "当前期已封盘或无法确认开盘状态", "submitAction-round-state"],
    ["stake below the minimum", {}, onePlan({ unitStake: 0.05 }), LIVE, "Zarn 最低投注金额为 0.1", "submitAction-mapping"],
  ];
  for (const [name, setup, plan, options, message, operation] of cases) {
    const executor = scriptedExecutor();
    const adapter = readyAdapter(executor, setup);
    const before = adapter.connectionState;
    await assert.rejects(adapter.submitAction(plan, options), { message }, name);
    assert.equal(executor.calls.length, 0, name);
    assert.equal(adapter.connectionState, before, `${name}: never left reading "submitting"`);
    assert.equal(adapter.getLastError().operation, operation, name);
    assert.equal(adapter.externalRequestCount, 0, name);
    assert.ok(!JSON.stringify(adapter.getLogs()).includes(WORD), `${name}: the word is never logged`);
  }
  const bare = createPlatformAdapter({ profile: getPlatformProfile("page-3") });
  bare.ingestPageSnapshot({ ...signedIn, url: getPlatformProfile("page-3").loginUrl });
  await assert.rejects(bare.submitAction(onePlan(), LIVE), { message: `${bare.profile.name} 尚未配置真实页面执行通道` });
  assert.equal(bare.getLastError().operation, "submitAction-channel", "not the operation of a rejected executor call");
  // requireOpen off: a closed round is the page executor's to judge.
  const executor = scriptedExecutor();
  assert.equal((await readyAdapter(executor, { round: { phase: "closed" } }).submitAction(onePlan(), { authorization: ` ${WORD} ` })).status, "confirmed");
  assert.equal(executor.calls.length, 1);
});

test("one batch: the payload the page executor gets and the verified result", async () => {
  const executor = scriptedExecutor();
  const adapter = readyAdapter(executor);
  const result = await adapter.submitAction(onePlan({ recipeSubmitDelaySeconds: 3.7 }), {
    ...LIVE,
    sendDelayMs: 1200,
    selectors: { input: "#amount", send: "" },
  });
  assert.equal(executor.calls.length, 1);
  const [payload] = executor.calls;
  const { execution, ...fields } = payload;
  assert.deepEqual(fields, {
    profileId: "page-3",
    slot: "main",
    planId: "plan-1",
    strategyId: "s1",
    play: "one",
    position: 1,
    pair: "front",
    targetIssue: TARGET,
    commands: ["一定 1"],
    requireOpen: true,
    waitForResponse: true,
    responseTimeoutMs: 12500,
    sendDelayMs: 1200,
    expectedCost: 30,
    allowEnterFallback: false,
    recipeSubmitDelaySeconds: 3,
    recipePreparationLeadSeconds: 0,
    inputSelector: "#amount",
    sendSelector: signedIn.detectedSelectors.send ?? "",
    authorization: WORD,
    buildVersion: APP_BUILD_VERSION,
  });
  assert.equal(execution.route, "set-o");
  assert.equal(execution.selections.length, 30);
  assert.equal(result.status, "confirmed");
  assert.equal(result.sentCount, 30);
  assert.equal(result.batchProgress, null);
  assert.deepEqual([result.receipt.issue, result.receipt.groups, result.receipt.deducted, result.receipt.balance, result.receipt.evidence], [TARGET, 30, 30, 900, "order-response"]);
  assert.equal(adapter.connectionState, "connected");
  assert.equal(adapter.submissionCount, 1);
  assert.equal(adapter.externalRequestCount, 1);
  assert.equal(adapter.getLogs()[0].type, "receipt");
});

test("response time grows 50 ms per code up to a minute; page-1 always takes the text path", async () => {
  for (const [count, options, expected] of [[950, {}, 59500], [1000, {}, 60000], [10, { responseTimeoutMs: 70000 }, 70000], [10, { responseTimeoutMs: "x" }, 12500]]) {
    const executor = scriptedExecutor();
    await readyAdapter(executor).submitAction(threePlan(count), { ...LIVE, ...options, maxCodesPerSubmit: 1000 });
    assert.equal(executor.calls[0].responseTimeoutMs, expected, String(count));
  }
  const executor = scriptedExecutor([
    (payload) => ({ ok: true, sentCount: 1, responseTail: `近期消息 [${payload.targetIssue}]期 一定 组3扣3余:97` }),
  ]);
  const adapter = readyAdapter(executor, { profileId: "page-1" });
  const result = await adapter.submitAction(onePlan({ commands: ["一定 123/1"], roundCost: 3 }), LIVE);
  assert.equal(executor.calls[0].execution, null);
  assert.equal(executor.calls[0].expectedCost, 3);
  assert.deepEqual([result.status, result.receipt.issue, result.receipt.groups, result.receipt.deducted, result.receipt.balance], ["confirmed", TARGET, 3, 3, 97]);
});

test("large plans go in balanced batches, each checkpoint awaited before the next batch", async () => {
  assert.deepEqual(chunkSelections(codes(1000)).map((batch) => batch.length), [500, 500]);
  assert.deepEqual(chunkSelections(Array(1001).fill(0)).map((batch) => batch.length), [334, 334, 333]);
  assert.deepEqual(chunkSelections(Array(501).fill(0)).map((batch) => batch.length), [251, 250]);
  assert.deepEqual(chunkSelections([], 5), []);
  assert.deepEqual(chunkSelections([1, 2, 3], 0).map((batch) => batch.length), [3]);
  assert.deepEqual(chunkSelections([1, 2, 3], -2).map((batch) => batch.length), [1, 1, 1]);

  const executor = scriptedExecutor();
  const adapter = readyAdapter(executor);
  const checkpoints = [];
  let releaseCheckpoint;
  const result = adapter.submitAction(threePlan(1000), {
    ...LIVE,
    onBatchProgress: (progress, position) => {
      checkpoints.push({ progress, position, callsSoFar: executor.calls.length });
      return new Promise((resolve) => (releaseCheckpoint = resolve));
    },
  });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(executor.calls.length, 1, "batch 2 waits for batch 1's checkpoint");
  releaseCheckpoint();
  await new Promise((resolve) => setImmediate(resolve));
  releaseCheckpoint();
  const done = await result;
  assert.deepEqual(executor.calls.map((call) => [call.planId, call.execution.selections.length, call.expectedCost]), [["plan-3#1", 500, 50], ["plan-3#2", 500, 50]]);
  assert.deepEqual(checkpoints.map((c) => [c.position, c.callsSoFar, c.progress.receipts.map(Boolean)]), [
    [{ batch: 1, batches: 2 }, 1, [true, false]],
    [{ batch: 2, batches: 2 }, 2, [true, true]],
  ]);
  const progress = checkpoints[1].progress;
  assert.deepEqual([progress.version, progress.planId, progress.targetIssue, progress.batches, progress.selectionCounts], [1, "plan-3", TARGET, 2, [500, 500]]);
  assert.equal(progress.fingerprints[0], batchContentFingerprint(TARGET, executor.calls[0].execution));
  // The stored form, worked out apart from this code: "<length>:<FNV-1a 32>" of
  // "20261217|import|:000:0.1|…|:499:0.1" and of ":500:0.1" to ":999:0.1". A
  // checkpoint saved by an earlier build must still match its batches.
  assert.deepEqual(progress.fingerprints, ["4515:56dad963", "4515:0ba4222b"]);
  assert.equal(done.status, "confirmed");
  assert.equal(done.sentCount, 1000);
  assert.equal(done.responseDelta, `[${TARGET}]期 组1000扣100余:900`);
  assert.deepEqual([done.receipt.groups, done.receipt.deducted, done.receipt.evidence, done.receipt.orderNo], [1000, 100, "chunked-order-response", "O-plan-3#2"]);
  assert.equal(adapter.batchProgress.size, 0, "the plan's entry goes once every batch is accepted");

  // Batches proven by the order list, which shows no balance: confirmed, the balance unknown.
  const fromOrderList = (payload) => confirmBatch(payload, { balance: null, evidence: "spa-orders-lorder" });
  const listed = scriptedExecutor([fromOrderList, fromOrderList]);
  const fromLists = await readyAdapter(listed).submitAction(threePlan(1000), LIVE);
  assert.equal(listed.calls.length, 2);
  assert.deepEqual([fromLists.status, fromLists.receipt.balance, fromLists.receipt.groups], ["confirmed", null, 1000]);
  assert.equal(fromLists.responseDelta, `[${TARGET}]期 组1000扣100余:未知`);
});

test("a failing checkpoint stops further batches and reports the plan touched and uncertain", async () => {
  const executor = scriptedExecutor();
  const result = await readyAdapter(executor).submitAction(threePlan(1000), {
    ...LIVE,
    onBatchProgress: async () => {
      throw new Error("磁盘已满");
    },
  });
  assert.equal(executor.calls.length, 1);
  assert.deepEqual(
    [result.status, result.sentCount, result.touchedServer, result.uncertain, result.checkpointError, result.reason],
    ["failed", 500, true, true, "磁盘已满", "第 1/2 批已受理，但本地检查点保存失败；为避免重复投注已停止发送"],
  );
  assert.deepEqual(result.batchProgress.receipts.map(Boolean), [true, false]);
});

test("a retryable failure of batch 2 of 3 reports nothing sent; the retry and a restart send only the rest", async () => {
  const plan = onePlan();
  const options = { ...LIVE, maxCodesPerSubmit: 10 };
  const retryable = { ok: false, sentCount: 0, reason: "页面未找到选号控件", retryable: true, diagnostics: { phase: "selection" } };
  const executor = scriptedExecutor([confirmBatch, retryable]);
  const adapter = readyAdapter(executor);
  const failed = await adapter.submitAction(plan, options);
  assert.deepEqual([failed.status, failed.sentCount, failed.touchedServer, failed.uncertain, failed.retryable], ["failed", 0, false, false, true]);
  assert.equal(failed.reason, "页面未找到选号控件（第 2/3 批）");
  assert.deepEqual(failed.diagnostics, { phase: "selection", batch: 2, batches: 3 });
  assert.deepEqual(failed.batchProgress.receipts.map(Boolean), [true, false, false]);

  const retried = await adapter.submitAction(plan, options);
  assert.deepEqual(executor.calls.map((call) => call.planId), ["plan-1#1", "plan-1#2", "plan-1#2", "plan-1#3"]);
  assert.deepEqual([retried.status, retried.sentCount, retried.receipt.groups], ["confirmed", 30, 30]);

  // After a restart only the plan's stored checkpoint knows batch 1.
  const later = scriptedExecutor();
  const restarted = await readyAdapter(later).submitAction({ ...plan, batchProgress: failed.batchProgress }, options);
  assert.deepEqual(later.calls.map((call) => call.planId), ["plan-1#2", "plan-1#3"]);
  assert.equal(restarted.receipt.groups, 30);
});

test("batch progress that does not match the batches never sends an accepted batch again", async () => {
  const options = { ...LIVE, maxCodesPerSubmit: 10 };
  const first = scriptedExecutor([confirmBatch, { ok: false, sentCount: 0, reason: "请稍后再试", retryable: true }]);
  const adapter = readyAdapter(first);
  const stored = (await adapter.submitAction(onePlan(), options)).batchProgress;
  const changed = onePlan({ codes: ["1", "2", "3", "4", "5", "6", "7", "8", "9"] });
  const cases = [
    ["stored checkpoint, codes changed", readyAdapter(scriptedExecutor()), { ...changed, batchProgress: stored }, options],
    ["stored checkpoint, other split", readyAdapter(scriptedExecutor()), { ...onePlan(), batchProgress: stored }, { ...options, maxCodesPerSubmit: 15 }],
    ["stored checkpoint, now one batch", readyAdapter(scriptedExecutor()), { ...onePlan(), batchProgress: stored }, LIVE],
    ["stored receipt no longer verifies", readyAdapter(scriptedExecutor()), { ...onePlan(), batchProgress: { ...stored, receipts: [{ ...stored.receipts[0], issue: "1" }, null, null] } }, options],
    ["the adapter's own record, codes changed", adapter, changed, options],
  ];
  for (const [name, owner, plan, given] of cases) {
    const calls = owner === adapter ? first.calls.length : 0;
    const result = await owner.submitAction(plan, given);
    const executorCalls = owner === adapter ? first.calls.length - calls : owner.commandExecutor.calls.length;
    assert.equal(executorCalls, 0, name);
    assert.deepEqual([result.status, result.touchedServer, result.uncertain, result.retryable, result.sentCount], ["failed", true, true, false, 10], name);
    assert.match(result.reason, /已受理的批次不会重复发送/, name);
    assert.equal(owner.connectionState, "connected", name);
  }
  // A checkpoint without an accepted batch holds nothing back.
  const fresh = scriptedExecutor();
  const empty = { ...stored, receipts: [null, null, null] };
  assert.equal((await readyAdapter(fresh).submitAction({ ...changed, batchProgress: empty }, options)).status, "confirmed");
  assert.equal(fresh.calls.length, 3);
});

test("the emergency stop is honoured between batches; a batch in flight runs to its end", async () => {
  const options = { ...LIVE, maxCodesPerSubmit: 15 };
  // Stopped while batch 1 of 2 is with the page: its receipt counts, batch 2 is not sent.
  const executor = scriptedExecutor([HANG]);
  const adapter = readyAdapter(executor);
  const running = adapter.submitAction(onePlan(), options);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(adapter.requestSubmissionStop("  "), "用户急停");
  executor.release().resolve(confirmBatch(executor.calls[0]));
  const stopped = await running;
  assert.equal(executor.calls.length, 1);
  assert.deepEqual(
    [stopped.status, stopped.sentCount, stopped.touchedServer, stopped.uncertain, stopped.stoppedByUser, stopped.reason],
    ["stopped", 15, true, false, true, "用户已急停；第 1/2 批前停止发送，已受理 15 注需要核对"],
  );
  assert.equal(adapter.getLogs().find((entry) => entry.type === "submission-stop").detail, "已向页面提交器发出急停：用户急停");

  // A stop that is still in force sends nothing.
  const none = await adapter.submitAction(onePlan({ id: "plan-9" }), options);
  assert.deepEqual([none.status, none.sentCount, none.touchedServer, none.reason], ["stopped", 0, false, "用户已急停；第 1/2 批尚未发送"]);
  assert.equal(executor.calls.length, 1);

  // Stopped while batch 1 is with the page, which then rejects: its outcome is unknown.
  const rejecting = scriptedExecutor([HANG]);
  const other = readyAdapter(rejecting);
  const pending = other.submitAction(onePlan(), options);
  await new Promise((resolve) => setImmediate(resolve));
  other.requestSubmissionStop("急停按钮");
  rejecting.release().reject(new Error("读取真实页面执行结果超时"));
  const unknown = await pending;
  assert.deepEqual([unknown.status, unknown.touchedServer, unknown.uncertain, unknown.stoppedByUser], ["stopped", true, true, true]);
  assert.equal(rejecting.calls.length, 1);
  other.clearSubmissionStop();
  assert.equal(other.submissionStopReason, "");
});

test("what may have reached the platform stays touched and uncertain, whatever else the result says", async () => {
  const cases = [
    // [name, executor answer, expected {sentCount, touchedServer, uncertain, retryable}, reason]
    ["rejected after the hand-over", new Error("真实页面执行脚本超时，未返回结果"), [0, true, true, false], "真实页面执行脚本超时，未返回结果", "submitAction-executor"],
    ["refused before the page", new Error("真实页面窗口未打开"), [0, false, false, true], "真实页面窗口未打开", "submitAction-refused"],
    ["no record: null", null, [0, true, true, false], "真实页面返回的执行结果无法识别，订单可能已到达平台", "submitAction-receipt"],
    ["no record: empty text", "", [0, true, true, false], "真实页面返回的执行结果无法识别，订单可能已到达平台", "submitAction-receipt"],
    ["no record: plain text", "下注成功", [0, true, true, false], "真实页面返回的执行结果无法识别，订单可能已到达平台", "submitAction-receipt"],
    ["retryable but touched", { ok: false, sentCount: 0, reason: "等待服务器回执超时", retryable: true, touchedServer: true, uncertain: true }, [0, true, true, false], "等待服务器回执超时", "submitAction-receipt"],
    ["retryable with a sent count", { ok: false, sentCount: 30, reason: "请勿重复提交", retryable: true, uncertain: true }, [30, false, true, false], "请勿重复提交", "submitAction-receipt"],
    ["accepted without a receipt to check", { ok: true, sentCount: 30, receipt: { issue: "1", groups: 30, deducted: 30, balance: 1 } }, [30, true, true, false], "真实页面未返回可核验的投注回执", "submitAction-receipt"],
    ["definite refusal", { ok: false, sentCount: 0, reason: "余额不足" }, [0, false, false, false], "余额不足", "submitAction-receipt"],
  ];
  for (const [name, answer, [sentCount, touchedServer, uncertain, retryable], reason, operation] of cases) {
    const executor = scriptedExecutor([answer]);
    const adapter = readyAdapter(executor);
    const result = await adapter.submitAction(onePlan(), LIVE);
    assert.equal(executor.calls.length, 1, name);
    assert.equal(result.status, "failed", name);
    assert.deepEqual([result.sentCount, result.touchedServer, result.uncertain, result.retryable], [sentCount, touchedServer, uncertain, retryable], name);
    assert.equal(result.reason, reason, name);
    assert.equal(adapter.getLastError().operation, operation, name);
    assert.equal(adapter.connectionState, "connected", name);
  }
  // Batches accepted before count in what was sent.
  const executor = scriptedExecutor([confirmBatch, new Error("真实页面执行状态丢失，页面可能已刷新")]);
  const result = await readyAdapter(executor).submitAction(onePlan(), { ...LIVE, maxCodesPerSubmit: 15 });
  assert.deepEqual([result.sentCount, result.touchedServer, result.uncertain, result.reason], [15, true, true, "真实页面执行状态丢失，页面可能已刷新（第 2/2 批）"]);
});

test("the workspace keeps a rejected batch for review and never sends it again", async () => {
  const created = createUnifiedState({
    profileId: "page-3",
    settings: { liveExecutionAuthorized: true, autoAdvanceUnlocked: true, armed: true, dryRun: false, offlineOnly: false },
    strategies: [{ id: "a", name: "策略a", type: "custom-set", play: "one", position: 0, codes: ["1", "2"], baseStake: 1, ladder: [1, 2], enabled: true }],
  });
  created.offline = addOfflineDraw(created.offline, { issue: "20261216", digits: [3, 5, 8] });
  const state = startWorkspace(created);
  const executor = scriptedExecutor([new Error("读取真实页面执行结果超时")]);
  const adapter = readyAdapter(executor);
  const options = { liveAuthorized: true, persistCheckpoint: async () => {} };
  const first = await dispatchPendingWorkspacePlans(state, adapter, options);
  const plan = first.state.offline.runtimes.a.pending;
  assert.deepEqual([plan.dispatchStatus, plan.requiresReview, plan.uncertain, plan.touchedServer], ["failed", true, true, true]);
  assert.equal(first.state.offline.settings.liveExecutionAuthorized, false, "the engine stopped for review");
  const again = await dispatchPendingWorkspacePlans({ ...first.state, offline: { ...first.state.offline, settings: { ...first.state.offline.settings, engineRunning: true, liveExecutionAuthorized: true, dryRun: false } } }, adapter, options);
  assert.equal(again.submissions.length, 0);
  assert.equal(executor.calls.length, 1);
});

test("receipts: what proves a batch", () => {
  const base = { issue: TARGET, groups: 3, deducted: 3, balance: 97, evidence: "order-response", orderNo: "A1" };
  const cases = [
    ["order answer", base, TARGET, { issue: TARGET, groups: 3, deducted: 3, balance: 97 }],
    ["texts and full-width digits", { ...base, issue: "２０２６１２１７期", deducted: "0.2元", balance: "余额：100.50" }, TARGET, { issue: TARGET, groups: 3, deducted: 0.2, balance: 100.5 }],
    ["issue from the target", { ...base, issue: "" }, TARGET, { issue: TARGET, groups: 3, deducted: 3, balance: 97 }],
    ["another issue", { ...base, issue: "20261216" }, TARGET, null],
    ["no groups", { ...base, groups: 0 }, TARGET, null],
    ["cart receipt without an order number", { ...base, evidence: "page-cart-receipt", orderNo: " " }, TARGET, null],
    ["order answer without a balance", { ...base, balance: null }, TARGET, null],
    ["shell order list without a balance", { ...base, evidence: "spa-orders-lorder", balance: null }, TARGET, { issue: TARGET, groups: 3, deducted: 3, balance: null }],
    ["legacy order list without a balance", { ...base, evidence: "legacy-orders-kd", balance: null }, TARGET, { issue: TARGET, groups: 3, deducted: 3, balance: null }],
    ["legacy answer without a balance", { ...base, evidence: "legacy-order-response", balance: null }, TARGET, { issue: TARGET, groups: 3, deducted: 3, balance: null }],
    ["reconciled without a balance", { ...base, evidence: "read-only-reconciliation", balance: null }, TARGET, { issue: TARGET, groups: 3, deducted: 3, balance: null }],
    ["not a record", "组3扣3", TARGET, null],
  ];
  for (const [name, receipt, target, expected] of cases) {
    const verified = normalizeVerifiedReceipt(receipt, target);
    assert.deepEqual(verified && { issue: verified.issue, groups: verified.groups, deducted: verified.deducted, balance: verified.balance }, expected, name);
  }
  const partial = normalizeVerifiedReceipt({ ...base, shortfall: { planned: "5", rejected: 2 } }, TARGET);
  assert.deepEqual(partial.shortfall, { planned: 5, accepted: 3, rejected: 2 });
  assert.equal(normalizeVerifiedReceipt({ ...base, shortfall: { planned: 5, rejected: 0 } }, TARGET).shortfall, undefined);
  assert.equal(normalizeVerifiedReceipt({ ...base, rawMessage: "", message: "" }, TARGET).text, "页面订单接口已核验");

  assert.deepEqual(parseLiveReceipt("[123]期 一定 组3扣3余:97", "123"), { issue: "123", groups: 3, deducted: 3, balance: 97, text: "[123]期 一定 组3扣3余:97" });
  assert.deepEqual(parseLiveReceipt("[123] 期 組 2 扣 0.2 餘：99.8", ""), { issue: "123", groups: 2, deducted: 0.2, balance: 99.8, text: "[123] 期 組 2 扣 0.2 餘：99.8" });
  assert.equal(parseLiveReceipt("[123]期 一定 组3扣3余:97", "124"), null);
  assert.equal(parseLiveReceipt(`[123]期 ${"x".repeat(601)}组3扣3余:97`, "123"), null);
  assert.equal(parseLiveReceipt("[123]期 一定 [124]期 组3扣3余:97", "123"), null, "a line never borrows the next issue's figures");
  assert.equal(parseLiveReceipt("[123]期 组3扣3余:未知", "123"), null);
});

test("the page text proves a plan only with its newest line for the issue, and only once", async () => {
  const line = (balance) => `[${TARGET}]期 一定 组3扣3余:${balance}`;
  const tail = (...lines) => () => ({ ok: true, sentCount: 1, responseTail: lines.join("\n") });
  const executor = scriptedExecutor([
    tail("[20261216]期 一定 组3扣3余:103", line(100), line(97)),
    tail(line(100), line(97)),
    tail(line(100), line(97), line(94)),
  ]);
  const adapter = readyAdapter(executor, { profileId: "page-1" });
  const first = await adapter.submitAction(onePlan({ id: "p1" }), LIVE);
  assert.equal(first.receipt.balance, 97, "the newest line");
  const second = await adapter.submitAction(onePlan({ id: "p2" }), LIVE);
  assert.deepEqual([second.status, second.touchedServer, second.uncertain], ["failed", true, true], "only lines an earlier plan used");
  const third = await adapter.submitAction(onePlan({ id: "p3" }), LIVE);
  assert.equal(third.receipt.balance, 94);
  assert.equal(executor.calls.length, 3);
});

test("reconciliation asks the page read-only for each batch without a receipt", async () => {
  const options = { ...LIVE, maxCodesPerSubmit: 15 };
  const executor = scriptedExecutor([confirmBatch, { ok: false, sentCount: 15, reason: "等待服务器回执超时", uncertain: true, touchedServer: true }]);
  const adapter = readyAdapter(executor);
  const plan = onePlan();
  const failed = await adapter.submitAction(plan, options);
  assert.equal(failed.uncertain, true);

  // Found in the shell's order list: the order list shows no balance.
  executor.calls.length = 0;
  const found = (payload) => ({
    ...confirmBatch(payload, { balance: null, evidence: "read-only-reconciliation" }),
    responseDelta: `[${TARGET}]期 组15扣15余:未知`,
  });
  const answers = [new Error("真实页面执行状态丢失，页面可能已刷新"), { ok: false, pending: true, sentCount: 0, reason: "只读对账暂未找到" }, found];
  const reconcile = scriptedExecutor(answers);
  adapter.commandExecutor = reconcile;
  const first = await adapter.reconcileAction(plan, { maxCodesPerSubmit: 15 });
  assert.equal(first.status, "pending");
  assert.equal(first.reason, "只读对账尚未找到全部批次的服务器订单证据");
  assert.deepEqual(first.diagnostics, [{ batch: 2, found: false, reason: "只读对账通道暂时不可用", error: "真实页面执行状态丢失，页面可能已刷新" }]);
  const second = await adapter.reconcileAction(plan, { maxCodesPerSubmit: 15 });
  assert.deepEqual(second.diagnostics, [{ batch: 2, found: false, reason: "只读对账暂未找到", error: "" }]);
  const third = await adapter.reconcileAction(plan, { maxCodesPerSubmit: 15 });
  assert.equal(reconcile.calls.length, 3, "batch 1's receipt was never asked for");
  const { execution, ...fields } = reconcile.calls[0];
  assert.deepEqual(fields, { action: "reconcile", profileId: "page-3", slot: "main", planId: "plan-1#2", targetIssue: TARGET, play: "one", position: 1, pair: "front", expectedCost: 15, authorization: WORD });
  assert.equal(execution.selections.length, 15);
  assert.equal(third.status, "confirmed");
  assert.deepEqual(third.receipt, { issue: TARGET, groups: 30, deducted: 30, balance: null, rawMessage: "只读对账确认 2 批，合计 组30扣30", evidence: "read-only-reconciliation", orderNo: "O-plan-1#2", batches: 2 });
  assert.equal(third.sentCount, 30);
  assert.equal(adapter.batchProgress.size, 0);

  // A plan sent in one batch, restored from nothing: one read-only call.
  const single = scriptedExecutor([found]);
  const confirmed = await readyAdapter(single).reconcileAction(onePlan(), {});
  assert.deepEqual([confirmed.status, confirmed.receipt.groups, confirmed.receipt.balance, single.calls.length], ["confirmed", 30, null, 1]);
  assert.equal(single.calls[0].planId, "plan-1");

  // Never throws: no channel, or a plan that cannot be mapped.
  const bare = new ManualPlatformAdapter({ profileId: "page-3" });
  assert.deepEqual(await bare.reconcileAction(onePlan(), {}), { status: "pending", reason: "当前页面没有可用的只读对账通道" });
  const unmapped = scriptedExecutor();
  const refused = await readyAdapter(unmapped).reconcileAction(onePlan({ unitStake: 0 }), {});
  assert.deepEqual([refused.status, refused.reason, unmapped.calls.length], ["pending", "Zarn 最低投注金额为 0.1", 0]);
});

test("a plan sent in batches keeps each batch's partial acceptance in its combined receipt, sent or reconciled", async () => {
  // Batch 1 of 500 codes: the platform took 450 without saying which.
  const partly = (payload) => {
    const answer = confirmBatch(payload);
    const receipt = { ...answer.receipt, groups: 450, deducted: 45, shortfall: { planned: 500, accepted: 450, rejected: 50 } };
    return { ...answer, sentCount: 450, receipt };
  };
  const executor = scriptedExecutor([partly]);
  const sent = await readyAdapter(executor).submitAction(threePlan(1000), LIVE);
  assert.equal(executor.calls.length, 2);
  assert.deepEqual(
    [sent.status, sent.sentCount, sent.receipt.groups, sent.receipt.deducted, sent.receipt.shortfall],
    ["confirmed", 950, 950, 95, { planned: 1000, accepted: 950, rejected: 50 }],
  );
  assert.deepEqual(receiptShortfall(sent.receipt), { planned: 1000, accepted: 950, rejected: 50 });

  // The same plan found read-only, batch 2 taken in part.
  const found = (payload) => ({ ...partly(payload), evidence: "read-only-reconciliation" });
  const reconciled = await readyAdapter(scriptedExecutor([confirmBatch, found])).reconcileAction(threePlan(1000), {});
  assert.deepEqual(
    [reconciled.status, reconciled.receipt.groups, reconciled.receipt.deducted, reconciled.receipt.shortfall],
    ["confirmed", 950, 95, { planned: 1000, accepted: 950, rejected: 50 }],
  );

  // Every batch taken whole: no shortfall.
  const whole = await readyAdapter(scriptedExecutor()).submitAction(threePlan(1000), LIVE);
  assert.equal(whole.receipt.shortfall, undefined);
});

test("the ledger's bound orders go to the page with each batch; a receipt of an order bound to another plan proves nothing", async () => {
  const boundOrders = [{ orderNo: "O-plan-1", planId: "plan-0" }];
  const executor = scriptedExecutor();
  const taken = await readyAdapter(executor).submitAction(onePlan(), { ...LIVE, boundOrders, unnumberedTwin: true });
  assert.deepEqual([executor.calls[0].boundOrders, executor.calls[0].unnumberedTwin], [boundOrders, true]);
  assert.deepEqual([taken.status, taken.touchedServer, taken.uncertain], ["failed", true, true]);

  // Its own order is bound to it: confirmed, with the orders it proved.
  const own = await readyAdapter(scriptedExecutor()).submitAction(onePlan(), { ...LIVE, boundOrders: [{ orderNo: "O-plan-1", planId: "plan-1" }] });
  assert.deepEqual([own.status, own.provenOrders], ["confirmed", [{ orderNo: "O-plan-1", planId: "plan-1", issue: TARGET }]]);
  const batches = await readyAdapter(scriptedExecutor()).submitAction(threePlan(1000), LIVE);
  assert.deepEqual(batches.provenOrders.map((order) => [order.orderNo, order.planId]), [["O-plan-3#1", "plan-3#1"], ["O-plan-3#2", "plan-3#2"]]);

  // Read-only: a bound order is not found for another plan, and a twin confirmed
  // without an order number keeps the plan pending without asking the page.
  const found = (payload) => ({ ...confirmBatch(payload, { balance: null, evidence: "read-only-reconciliation" }) });
  const reconcile = scriptedExecutor([found]);
  const notFound = await readyAdapter(reconcile).reconcileAction(onePlan(), { boundOrders });
  assert.deepEqual([notFound.status, reconcile.calls[0].boundOrders], ["pending", boundOrders]);
  const asked = scriptedExecutor([found]);
  const twin = await readyAdapter(asked).reconcileAction(onePlan(), { unnumberedTwin: true });
  assert.deepEqual([twin.status, twin.reason, asked.calls.length], ["pending", "同期已有号码和成本相同、但没有订单号的已确认计划，订单记录无法区分归属，本计划保留待人工核对", 0]);
});
