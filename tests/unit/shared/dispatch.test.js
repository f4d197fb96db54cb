import { test } from "node:test";
import assert from "node:assert/strict";
import {
  UNCLEAR_RESULT_REASON,
  classifyDispatchFailure,
  classifyPendingSettlement,
  classifySubmissionResult,
  isHistoricalReviewPlan,
  isPlanAwaitingReview,
  isUntouchedLivePlan,
  orderMayBeOnPlatform,
  partitionPendingPlansForDisplay,
  planRequiresReceipt,
  summarizeBatchProgress,
  summarizeReviewPlans,
} from "../../../src/shared/dispatch.js";
import { runOnWorker } from "../../fixtures/guarded-worker.js";

const DUPLICATE = { scope: "strategy", status: "partial", requiresReview: true, duplicate: true };
const STOPPED = { scope: "global", status: "failed", requiresReview: false };
const STOPPED_SENT = { scope: "global", status: "partial", requiresReview: true };
const PARTLY_SENT = { scope: "strategy", status: "partial", requiresReview: true };
const TRANSIENT = { scope: "transient", status: "planned", requiresReview: false };
const SERVER_BUSY = { scope: "strategy", status: "planned", requiresReview: false };
const ROUND = { scope: "round", status: "planned", requiresReview: false };
const BROKEN = { scope: "global", status: "planned", requiresReview: false };
const OTHER = { scope: "strategy", status: "failed", requiresReview: false };

test("reason texts fall into their classes, in priority order", () => {
  const cases = [
    // duplicate, before everything else
    ["请勿重复提交", 0, DUPLICATE], ["该期已经投注", 0, DUPLICATE], ["该期已受理", 0, DUPLICATE],
    ["注单已存在", 0, DUPLICATE], ["已存在相同订单", 0, DUPLICATE], ["同一计划已在本页面提交过", 0, DUPLICATE],
    ["重复下注，已急停", 3, DUPLICATE], ["请稍后再试：重复订单", 0, DUPLICATE],
    // emergency stop, before the sent count
    ["已急停", 0, STOPPED], ["页面已急停", 3, STOPPED_SENT],
    // anything sent
    ["请稍后再试", 3, PARTLY_SENT], ["", 1, PARTLY_SENT], ["当前期未开盘", "2", PARTLY_SENT],
    // page not ready
    ["当前仍在登录页", 0, TRANSIENT], ["页面路由 #/bet 仍未加载", 0, TRANSIENT], ["实际选号 12 与计划 13 不一致", 0, TRANSIENT],
    ["TXT号码预览未完成", 0, TRANSIENT], ["TXT 导入失败", 0, TRANSIENT], ["未找到下注按钮", 0, TRANSIENT],
    ["二定 前二 玩法未切换", 0, TRANSIENT], ["号码模块尚未加载完成", 0, TRANSIENT],
    ["页面路由" + "x".repeat(30) + "未加载", 0, TRANSIENT], ["页面路由" + "x".repeat(31) + "未加载", 0, OTHER],
    ["二定" + "x".repeat(20) + "未切换", 0, TRANSIENT], ["二定" + "x".repeat(21) + "未切换", 0, OTHER],
    // page task busy
    ["已有页面发送任务尚在执行", 0, TRANSIENT], ["页面任务尚未结束", 0, TRANSIENT],
    // server busy
    ["请稍后再试", 0, SERVER_BUSY], ["提交超时", 0, SERVER_BUSY], ["投注失败请联系客服", 0, SERVER_BUSY],
    // issue not read yet
    ["尚未读取到当前游戏期次", 0, TRANSIENT], ["期次接口仍在同步", 0, TRANSIENT],
    ["等待识别" + "x".repeat(8) + "期次", 0, TRANSIENT], ["等待识别" + "x".repeat(9) + "期次", 0, OTHER],
    // round not open
    ["当前期已封盘或无法确认开盘状态", 0, ROUND], ["页面当前为 0102 期，计划目标为 0103 期", 0, ROUND],
    ["0102 期已封盘", 0, ROUND], ["当前期 0102 暂不可下注", 0, ROUND], ["未到开盘时间", 0, ROUND],
    // page broken, letter case ignored
    ["Receiving End Does Not Exist", 0, BROKEN], ["the message port closed before a response", 0, BROKEN],
    ["页面已断开", 0, BROKEN], ["发送按钮不可用", 0, BROKEN],
    // everything else, and the empty reason
    ["", 0, OTHER], [null, 0, OTHER], ["余额不足", 0, OTHER], ["请重试", Number.NaN, SERVER_BUSY],
  ];
  for (const [reason, sent, expected] of cases) {
    assert.deepEqual(classifyDispatchFailure(reason, sent), expected, `${reason} / ${sent}`);
  }
});

test("words that must follow one another are found in order, and long texts are read at once", async () => {
  const failedWith = (dispatchDetail) => ({ executionMode: "live", dispatchStatus: "failed", dispatchDetail });
  const details = [
    ["等待服务器的订单响应，最终超时", true], ["订单回执未确认", true], ["未取得有效回执", true],
    ["回执订单超时", false], ["订单超时，响应已到", false], ["订单已受理", false],
  ];
  for (const [detail, expected] of details) assert.equal(orderMayBeOnPlatform(failedWith(detail)), expected, detail);
  const reasons = [["页面当前为计划目标为", OTHER], ["不可下注，当前期", OTHER], ["当前期：不可下注", ROUND], ["第 0102 期已封盘", ROUND]];
  for (const [reason, expected] of reasons) assert.deepEqual(classifyDispatchFailure(reason), expected, reason);

  // A reason is the page's text: whatever its length it must not stall the
  // console, whose script thread also runs the emergency stop.
  const calls = [
    ["classifyDispatchFailure", `${"1".repeat(120_000)}期已封`],
    ["classifyDispatchFailure", "当前期".repeat(100_000)],
    ["classifyDispatchFailure", "页面当前为".repeat(60_000)],
    ["orderMayBeOnPlatform", failedWith("订单响应".repeat(30_000))],
    ["orderMayBeOnPlatform", failedWith(`${"订单响应".repeat(30_000)}超时`)],
  ];
  const module = new URL("../../../src/shared/dispatch.js", import.meta.url).href;
  const answers = await runOnWorker(new URL("../../fixtures/call-worker.js", import.meta.url), { module, calls }, "reading long reasons");
  assert.deepEqual(answers, [OTHER, OTHER, OTHER, false, true]);
});

test("a result that may have landed is never retried", () => {
  for (const flags of [{ uncertain: true }, { touchedServer: true }]) {
    const cases = [
      ["提交超时", PARTLY_SENT], ["请稍后再试", PARTLY_SENT], ["页面已断开", { ...BROKEN, ...PARTLY_SENT, scope: "global" }],
      ["当前期已封盘或无法确认开盘状态", { ...ROUND, status: "partial", requiresReview: true }],
      ["页面任务尚未结束", { ...TRANSIENT, status: "partial", requiresReview: true }],
      ["已急停", STOPPED], ["余额不足", OTHER], ["重复下注", DUPLICATE],
    ];
    for (const [reason, expected] of cases) {
      assert.deepEqual(classifyDispatchFailure(reason, 0, flags), expected, `${reason} ${JSON.stringify(flags)}`);
    }
  }
  assert.deepEqual(classifyDispatchFailure("提交超时", 0, { uncertain: false, touchedServer: false }), SERVER_BUSY);
});

test("submission results: success, downgrades to a retry, and review", () => {
  const cases = [
    [{ status: "confirmed" }, null],
    [{ status: "simulated", simulated: true }, null],
    [{ status: "failed", sentCount: 0, reason: "" }, { ...SERVER_BUSY, reason: UNCLEAR_RESULT_REASON }],
    [{ status: "failed", sentCount: 0, reason: "余额不足" }, { ...SERVER_BUSY, reason: "余额不足" }],
    [{ status: "failed", sentCount: 0, reason: "已急停" }, { ...SERVER_BUSY, reason: "已急停" }],
    [{ status: "failed", sentCount: 0, reason: "未到开盘时间", retryable: true }, { ...SERVER_BUSY, reason: "未到开盘时间" }],
    [{ status: "failed", sentCount: 0, reason: "未到开盘时间" }, { ...ROUND, reason: "未到开盘时间" }],
    // partly sent or refused as a duplicate: review, whatever the retryable mark says
    [{ status: "failed", sentCount: 2, reason: "x", retryable: true }, { ...PARTLY_SENT, reason: "x" }],
    [{ status: "failed", sentCount: 0, reason: "请勿重复提交", retryable: true }, { ...DUPLICATE, reason: "请勿重复提交" }],
    [{ status: "failed", sentCount: 2, reason: "x" }, { ...PARTLY_SENT, reason: "x" }],
    [{ status: "failed", sentCount: 0, reason: "提交超时", retryable: true, uncertain: true }, { ...PARTLY_SENT, reason: "提交超时" }],
    [{ status: "failed", sentCount: 0, reason: "", touchedServer: true, diagnostics: { phase: "input" } }, { ...OTHER, reason: "" }],
    [{ status: "failed", sentCount: 0, reason: "", uncertain: true }, { ...OTHER, reason: "" }],
    [{ status: "failed", sentCount: 0, reason: "已急停", touchedServer: true, retryable: true }, { ...STOPPED, reason: "已急停" }],
  ];
  for (const [result, expected] of cases) assert.deepEqual(classifySubmissionResult(result), expected, JSON.stringify(result));
});

const live = (fields = {}) => ({ id: "s1:0102", strategyId: "s1", executionMode: "live", targetIssue: "0102", codes: ["1", "2"], ...fields });
const batch = (receipts, batches = 2) => ({ batchProgress: { version: 1, batches, receipts } });

test("settlement decision over status, receipt requirement and review flags", () => {
  const flags = [{}, { requiresReview: true }, { uncertain: true }, { touchedServer: true }];
  const expectations = {
    // status: [no flags with receipt not required, ... with receipt required]
    planned: ["skip", "skip"],
    cancelled: ["skip", "skip"],
    sending: ["isolate", "isolate"],
    sent: ["settle", "isolate"],
    partial: ["isolate", "isolate"],
    confirmed: ["settle", "settle"],
    failed: ["isolate", "isolate"],
    rejected: ["isolate", "isolate"],
  };
  for (const [status, [notRequired, required]] of Object.entries(expectations)) {
    for (const receiptRequired of [false, true]) {
      for (const flag of flags) {
        const plan = live({ dispatchStatus: status, receiptRequired, ...flag });
        let expected = receiptRequired ? required : notRequired;
        if (flag.requiresReview || flag.uncertain) expected = "isolate";
        if (flag.touchedServer && status !== "confirmed") expected = "isolate";
        assert.equal(classifyPendingSettlement(plan), expected, `${status} ${receiptRequired} ${JSON.stringify(flag)}`);
      }
    }
  }
  const others = [
    [null, true, "ignore"],
    [live({ dispatchStatus: "sent" }), true, "isolate"],
    [live({ dispatchStatus: "sent" }), false, "settle"],
    [live({ dispatchStatus: "sent", receipts: [{ issue: "0102" }] }), false, "isolate"],
    [live({ dispatchStatus: "planned", ...batch([{ groups: 1 }]) }), true, "isolate"],
    [live({ dispatchStatus: "planned", sentAt: "2026-01-01T00:00:00.000Z" }), true, "isolate"],
    [{ executionMode: "dry-run", dispatchStatus: "simulated" }, true, "settle"],
    [{ executionMode: "dry-run", dispatchStatus: "simulated", requiresReview: true }, true, "isolate"],
    [{ executionMode: "dry-run", dispatchStatus: "failed" }, true, "isolate"],
  ];
  for (const [plan, fallback, expected] of others) assert.equal(classifyPendingSettlement(plan, fallback), expected, JSON.stringify(plan));
});

test("receipt requirement", () => {
  const cases = [
    [null, true, false],
    [{ receiptRequired: false, dispatchStatus: "confirmed" }, true, false],
    [{ receiptRequired: true }, false, true],
    [{ dispatchStatus: "confirmed" }, false, true],
    [{ confirmedCost: 5 }, false, true],
    [{ receipts: [] }, false, false],
    [{}, 1, true],
  ];
  for (const [plan, fallback, expected] of cases) assert.equal(planRequiresReceipt(plan, fallback), expected, JSON.stringify(plan));
});

test("batch progress summary", () => {
  assert.equal(summarizeBatchProgress(live()), null);
  assert.equal(summarizeBatchProgress(live(batch([]))), null);
  assert.equal(summarizeBatchProgress(live(batch([null, {}]))), null);
  assert.deepEqual(summarizeBatchProgress(live(batch([{ groups: 20, deducted: 40 }, null, { groups: -3, deducted: "x" }], 4))), {
    acceptedGroups: 20, acceptedCost: 40, plannedGroups: 2, plannedBatches: 4, acceptedBatches: 2, complete: false,
  });
  assert.equal(summarizeBatchProgress(live(batch([{ groups: 1 }, { groups: 1 }], 1))).complete, true);
});

test("untouched and awaiting-review predicates", () => {
  const cases = [
    [live({ dispatchStatus: "planned" }), true],
    [live({ dispatchStatus: "cancelled" }), true],
    [live({ dispatchStatus: "cancelled", uncertain: true }), false],
    [live({ dispatchStatus: "planned", touchedServer: true }), false],
    [live({ dispatchStatus: "planned", requiresReview: true }), false],
    [live({ dispatchStatus: "planned", confirmedCost: 3 }), false],
    [live({ dispatchStatus: "planned", receipts: [{}] }), false],
    [live({ dispatchStatus: "planned", ...batch([{ groups: 1 }]) }), false],
    [live({ dispatchStatus: "planned", ...batch([null]) }), true],
    [live({ dispatchStatus: "sending" }), false],
    [live({ dispatchStatus: "failed" }), false],
    [{ executionMode: "dry-run", dispatchStatus: "planned" }, false],
  ];
  for (const [plan, untouched] of cases) assert.equal(isUntouchedLivePlan(plan), untouched, JSON.stringify(plan));
  assert.equal(isPlanAwaitingReview({ archiveStatus: "needs-review" }), true);
  assert.equal(isPlanAwaitingReview({ requiresReview: 1 }), false);
  assert.equal(isPlanAwaitingReview(null), false);
});

test("historical review plans and the display partition", () => {
  const sent = (target, fields = {}) => live({ id: `p${target}`, targetIssue: target, dispatchStatus: "sending", ...fields });
  const historicalCases = [
    [sent("0101"), "0103", "0102", true],
    [sent("0103"), "0103", "0102", false],
    [sent("0102"), "0103", " 0102 ", false],
    [sent("0101"), "", "", false],
    [sent("0101"), " ", "0102", true],
    [sent(""), "0103", "", false],
    [sent("0101", { dispatchStatus: "planned" }), "0103", "", false],
  ];
  for (const [plan, current, latest, expected] of historicalCases) {
    assert.equal(isHistoricalReviewPlan(plan, current, latest), expected, `${plan.targetIssue} ${current} ${latest}`);
  }
  const now = live({ id: "now", targetIssue: "0103", dispatchStatus: "planned" });
  const old = sent("0101");
  const archived = sent("0100", { archiveStatus: "needs-review" });
  const confirmedArchive = sent("0099", { archiveStatus: "confirmed" });
  const other = live({ id: "later", targetIssue: "0104", dispatchStatus: "planned" });
  const parts = partitionPendingPlansForDisplay([now, null, old, archived, confirmedArchive, other], "0103", "0102");
  assert.deepEqual(parts.executablePlans.map((p) => p.id), ["now"]);
  assert.deepEqual(parts.historicalPlans.map((p) => p.id), ["p0101", "p0100"]);
  assert.deepEqual(parts.visiblePlans.map((p) => p.id), ["now", "p0101", "p0100"]);
  assert.deepEqual(partitionPendingPlansForDisplay([now, other]).executablePlans.map((p) => p.id), ["now", "later"]);
});

test("review summary groups by strategy and target", () => {
  const plans = [
    { id: "a", strategyId: "s1", targetIssue: "0101", requiresReview: true, roundCost: 40 },
    { id: "b", strategyId: "s1", targetIssue: "0101", archiveStatus: "needs-review", roundCost: 60 },
    { id: "c", strategyId: "s2", issue: "0101", requiresReview: true, roundCost: -5 },
    { id: "d", requiresReview: true, roundCost: 10 },
    { requiresReview: true, roundCost: 7 },
    { id: "e", strategyId: "s1", targetIssue: "0102", requiresReview: true, executionMode: "dry-run", roundCost: 99 },
    { id: "f", strategyId: "s1", targetIssue: "0103", archiveStatus: "confirmed", requiresReview: true, roundCost: 99 },
    { id: "g", strategyId: "s3", targetIssue: "0103", roundCost: 99 },
    null,
  ];
  assert.deepEqual(summarizeReviewPlans(plans), { count: 4, totalCost: 77 });
  assert.deepEqual(summarizeReviewPlans(plans, " s1 "), { count: 1, totalCost: 60 });
  assert.deepEqual(summarizeReviewPlans("nope"), { count: 0, totalCost: 0 });
});
