// Pure rules that decide what a pending plan is worth along the round
// pipeline: the failure class of a refused submission, what happens to a plan
// at its draw, and which plans are untouched, awaiting review or left over
// from an earlier round. The reason texts below are the page executor's and
// the platforms' wording; they are the contract with those layers.
import { sameIssue } from "./issue.js";
import { toFiniteNumber } from "./math.js";
import { textOf, isObject } from "./values.js";

const REVIEW = Object.freeze({ status: "partial", requiresReview: true });

// Words that appear in this order, each one of its alternatives, at least
// `gap` characters apart. Each is searched once, from where the one before it
// ends; the pattern with "[\s\S]*" between the words would backtrack through
// a long text once per word and stall the console on a long reason.
function wordsInOrder(words, gap = 0) {
  const searches = words.map((alternatives) => new RegExp(alternatives.join("|"), "g"));
  return {
    test(text) {
      let from = 0;
      for (const search of searches) {
        search.lastIndex = from;
        const found = search.exec(text);
        if (!found) return false;
        from = found.index + found[0].length + gap;
      }
      return true;
    },
  };
}

export const UNCLEAR_RESULT_REASON = "页面未返回明确结果，本笔计划未确认，稍后自动重试";

const DUPLICATE_PATTERNS = [
  /请勿重复提交|请勿重复下注|重复提交|重复下注|重复订单|重复注单|重复投注|相同注单|同一注单/,
  /同一计划已在本页面提交过/,
  /该期已(?:经)?(?:下注|投注|受理)|已下注过|已投注过|已受理过/,
  /注单已?存在|订单已?存在|已存在(?:相同|该)?(?:注单|订单)/,
];

const PAGE_NOT_READY_PATTERNS = [
  /当前仍在登录|入口页面/,
  /页面路由[\s\S]{0,30}未加载|页面模块[\s\S]{0,30}未加载/,
  /页面未找到选号|页面未激活选号|页面实际选号与计划不一致/,
  /实际选号\s*\d+\s*与计划\s*\d+\s*不一致/,
  /TXT\s*(?:号码预览未完成|预览数量异常|导入失败)/,
  /号码预览未完成，已取消提交|预览数量异常|导入控件未加载|当前页面仍有上一次选号/,
  /未找到提交按钮|未找到下注按钮|金额输入框未加载|选号控件未/,
  /模块[\s\S]{0,20}未加载完成|二定[\s\S]{0,20}未(?:加载|切换)/,
];

const PAGE_BUSY_PATTERNS = [
  /已有(?:页面)?(?:提交|发送)任务(?:正在|尚在)执行/,
  /上一笔页面提交任务尚未结束|页面任务尚未结束/,
];

const SERVER_BUSY_PATTERNS = [
  /网络繁忙|系统繁忙|服务器繁忙|请稍后再试|稍后重试|请重试/,
  /请求超时|操作超时|提交超时|下注失败请|投注失败请/,
];

const ISSUE_NOT_READ_PATTERNS = [
  /(?:尚未读取到|正在读取|等待读取|等待识别)[\s\S]{0,8}(?:游戏)?期次/,
  /期次接口[\s\S]{0,8}(?:等待|同步)/,
];

// A number is read from the start of its run of digits: tried from inside
// the run, it would take quadratic time on a long run of digits.
const ROUND_NOT_OPEN_PATTERNS = [
  /未识别到开盘状态|(?<!\d)\d+\s*期已封盘/,
  wordsInOrder([["页面当前为"], ["计划目标为"]], 1),
  /当前期已封盘或无法确认开盘状态|当前期未到开盘时间|未到开盘时间|尚未到开盘/,
  wordsInOrder([["当前期"], ["未开盘", "不可下注"]]),
];

const PAGE_BROKEN_PATTERNS = [
  /未找到输入框|未找到发送按钮|发送按钮不可用|游戏页面脚本|页面已断开/i,
  /Could not establish connection|Receiving end does not exist|message port closed/i,
];

function matchesAny(patterns, text) {
  return patterns.some((pattern) => pattern.test(text));
}

function failureClass(scope, status, requiresReview) {
  return { scope, status, requiresReview };
}

function countOf(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function classifyByReason(reason, sentCount) {
  const text = textOf(reason).trim() || "发送失败";
  const sent = countOf(sentCount) > 0;
  if (matchesAny(DUPLICATE_PATTERNS, text)) return { ...failureClass("strategy", "partial", true), duplicate: true };
  if (text.includes("已急停")) {
    return sent ? failureClass("global", "partial", true) : failureClass("global", "failed", false);
  }
  if (sent) return failureClass("strategy", "partial", true);
  if (matchesAny(PAGE_NOT_READY_PATTERNS, text)) return failureClass("transient", "planned", false);
  if (matchesAny(PAGE_BUSY_PATTERNS, text)) return failureClass("transient", "planned", false);
  if (matchesAny(SERVER_BUSY_PATTERNS, text)) return failureClass("strategy", "planned", false);
  if (matchesAny(ISSUE_NOT_READ_PATTERNS, text)) return failureClass("transient", "planned", false);
  if (matchesAny(ROUND_NOT_OPEN_PATTERNS, text)) return failureClass("round", "planned", false);
  if (matchesAny(PAGE_BROKEN_PATTERNS, text)) return failureClass("global", "planned", false);
  return failureClass("strategy", "failed", false);
}

function resultMayHaveLanded(flags) {
  return Boolean(flags && (flags.uncertain === true || flags.touchedServer === true));
}

// The failure class of a refused submission. `flags` carries the result's
// `uncertain` and `touchedServer`: when either is set the order may be on the
// platform, so a class that would retry the plan holds it for review instead,
// whatever the reason text says (a time-out after the click reads like
// "提交超时" but may have landed). Final classes stay as they are.
export function classifyDispatchFailure(reason, sentCount = 0, flags = {}) {
  const found = classifyByReason(reason, sentCount);
  return resultMayHaveLanded(flags) && found.status === "planned" ? { ...found, ...REVIEW } : found;
}

// The whole classification of one submission result, with the workspace's
// downgrades to a plain retry; `reason` is the text to record with it. Null
// when the result is a success. A result that may have reached the platform
// (uncertain, server touched, partly sent, refused as a duplicate) is never
// downgraded: not for the page's retryable mark, not for a pre-submit phase;
// it keeps its class, which holds it for review. What remains is that a
// "failed" class with nothing sent is retried.
export function classifySubmissionResult(result = {}) {
  if (!result || result.status === "confirmed" || result.simulated === true) return null;
  const sentCount = countOf(result.sentCount);
  const reason = textOf(result.reason).trim();
  const found = classifyDispatchFailure(reason, sentCount, result);
  if (resultMayHaveLanded(result) || sentCount > 0 || found.duplicate === true) return { ...found, reason };
  const retry = { scope: "strategy", status: "planned", requiresReview: false, reason };
  if (result.retryable === true) return retry;
  if (found.status === "failed" && sentCount === 0) {
    return found.scope === "strategy" && !reason ? { ...retry, reason: UNCLEAR_RESULT_REASON } : retry;
  }
  return { ...found, reason };
}

function isNonEmptyList(value) {
  return Array.isArray(value) && value.length > 0;
}

function statusOf(plan) {
  return textOf(plan?.dispatchStatus).trim();
}

// A receipt that says the platform took fewer codes than planned, without
// saying which it refused, proves the cost of the codes it took but no win:
// the winning code may be a refused one.
export const SHORTFALL_SETTLEMENT_NOTE = "回执未列出被拒号码，结算只计受理注数的成本，命中无法证实时不计中奖";

// The receipt's partial acceptance {planned, accepted, rejected}, or null
// when nothing was refused.
export function receiptShortfall(receipt) {
  const shortfall = isObject(receipt) ? receipt.shortfall : null;
  if (!isObject(shortfall) || !(Number(shortfall.rejected) > 0)) return null;
  return { planned: Number(shortfall.planned) || 0, accepted: Number(shortfall.accepted) || 0, rejected: Number(shortfall.rejected) };
}

export function isLivePlan(plan) {
  return isObject(plan) && textOf(plan.executionMode).trim() === "live";
}

// Flags that say the plan's order may already be on the platform.
export function hasPossibleSubmissionFlag(plan) {
  return Boolean(plan && (plan.requiresReview || plan.uncertain === true || plan.touchedServer === true));
}

export function summarizeBatchProgress(plan) {
  const progress = plan?.batchProgress;
  if (!isObject(progress) || !isNonEmptyList(progress.receipts)) return null;
  const receipts = progress.receipts.filter((receipt) => isObject(receipt) && Object.keys(receipt).length > 0);
  if (receipts.length === 0) return null;
  const plannedBatches = Math.max(receipts.length, Math.floor(countOf(progress.batches)));
  return {
    acceptedGroups: receipts.reduce((sum, receipt) => sum + countOf(receipt.groups), 0),
    acceptedCost: receipts.reduce((sum, receipt) => sum + countOf(receipt.deducted), 0),
    plannedGroups: Array.isArray(plan.codes) ? plan.codes.length : 0,
    plannedBatches,
    acceptedBatches: receipts.length,
    complete: plannedBatches > 0 && receipts.length >= plannedBatches,
  };
}

// A live plan that never reached the platform. A plan flagged as possibly
// submitted is never untouched, whatever its status.
export function isUntouchedLivePlan(plan) {
  if (!isLivePlan(plan)) return false;
  if (!["planned", "cancelled"].includes(statusOf(plan))) return false;
  if (plan.sentAt || countOf(plan.confirmedCost) > 0 || isNonEmptyList(plan.receipts)) return false;
  return summarizeBatchProgress(plan) === null && !hasPossibleSubmissionFlag(plan);
}

// A live plan that still waits to go to the page: planned, never sent and not
// held for review.
export function isLivePlanWaitingToSend(plan) {
  return isUntouchedLivePlan(plan) && statusOf(plan) === "planned" && !isPlanAwaitingReview(plan);
}

export function planRequiresReceipt(plan, fallback = true) {
  if (!plan) return false;
  if (typeof plan.receiptRequired === "boolean") return plan.receiptRequired;
  if (statusOf(plan) === "confirmed" || countOf(plan.confirmedCost) > 0 || isNonEmptyList(plan.receipts)) return true;
  return Boolean(fallback);
}

// "ignore", "skip", "settle" or "isolate" for a pending plan at its draw.
// requiresReview and uncertain isolate the plan whatever its status;
// touchedServer does too unless a verified receipt has confirmed the plan
// (what a read-only reconciliation leaves behind), which settles normally.
export function classifyPendingSettlement(plan, receiptFallback = true) {
  if (!plan) return "ignore";
  const status = statusOf(plan);
  if (plan.requiresReview || plan.uncertain === true) return "isolate";
  if (plan.touchedServer === true && status !== "confirmed") return "isolate";
  if (isUntouchedLivePlan(plan)) return "skip";
  if (["failed", "cancelled", "rejected"].includes(status)) return "isolate";
  if (!isLivePlan(plan)) return "settle";
  const settles = planRequiresReceipt(plan, receiptFallback) ? ["confirmed"] : ["sent", "confirmed"];
  return settles.includes(status) ? "settle" : "isolate";
}

export function isPlanAwaitingReview(plan) {
  return plan?.requiresReview === true || plan?.archiveStatus === "needs-review";
}

// A failed plan whose detail reports an order or server response that timed
// out or stayed unconfirmed may have been accepted all the same.
const RECEIPT_UNCONFIRMED_DETAIL = wordsInOrder([["订单", "服务器"], ["响应", "回执"], ["超时", "未确认"]]);
const NO_VALID_RECEIPT = /未取得有效回执/;
const MAY_HAVE_REACHED_STATUSES = ["sending", "sent", "partial"];

// Whether the plan's order may be on the platform, so that it must be kept
// for review rather than dropped or reset: the review and uncertainty flags,
// batch progress, a status that says it was on its way, a failure that reads
// like a lost receipt; and for a live plan a confirmation or any trace of a
// submission (a sent time, a deducted amount, receipts, a reconciled receipt).
// The round engine's review at the draw, the clearing of records and the
// preparation of a new run all ask this one question.
export function orderMayBeOnPlatform(plan) {
  if (!isObject(plan)) return false;
  if (hasPossibleSubmissionFlag(plan) || isPlanAwaitingReview(plan) || summarizeBatchProgress(plan) !== null) return true;
  const status = statusOf(plan);
  if (MAY_HAVE_REACHED_STATUSES.includes(status)) return true;
  if (status === "failed") {
    const detail = textOf(plan.dispatchDetail);
    if (RECEIPT_UNCONFIRMED_DETAIL.test(detail) || NO_VALID_RECEIPT.test(detail)) return true;
  }
  if (!isLivePlan(plan)) return false;
  return (
    status === "confirmed" ||
    Boolean(plan.sentAt) ||
    toFiniteNumber(plan.confirmedCost, 0) > 0 ||
    (Array.isArray(plan.receipts) && plan.receipts.length > 0) ||
    isObject(plan.receipt)
  );
}

// A live plan whose order may be on the platform: it is kept for review,
// never dropped, reset or replaced, and it blocks a new run. The one rule of
// the round engine, the start of a run and every edit.
export function livePlanMayBeOnPlatform(plan) {
  return isLivePlan(plan) && orderMayBeOnPlatform(plan);
}

function targetOf(plan) {
  return textOf(plan?.targetIssue).trim();
}

export function isHistoricalReviewPlan(plan, currentIssue, latestDrawIssue = "") {
  if (!isLivePlan(plan)) return false;
  const target = targetOf(plan);
  const activeIssues = [currentIssue, latestDrawIssue].map((issue) => textOf(issue).trim()).filter(Boolean);
  if (!target || activeIssues.length === 0) return false;
  if (activeIssues.some((issue) => sameIssue(target, issue))) return false;
  return !isUntouchedLivePlan(plan);
}

function hasArchiveStatus(plan) {
  return textOf(plan.archiveStatus).trim() !== "";
}

export function partitionPendingPlansForDisplay(plans, currentIssue = "", latestDrawIssue = "") {
  const list = (Array.isArray(plans) ? plans : []).filter(isObject);
  const current = textOf(currentIssue).trim();
  const isHistorical = (plan) =>
    plan.archiveStatus === "needs-review" ||
    (!hasArchiveStatus(plan) && isHistoricalReviewPlan(plan, currentIssue, latestDrawIssue));
  const historicalPlans = list.filter(isHistorical);
  const executablePlans = list.filter(
    (plan) => !hasArchiveStatus(plan) && !isHistorical(plan) && (!current || sameIssue(targetOf(plan), current)),
  );
  return { executablePlans, historicalPlans, visiblePlans: [...executablePlans, ...historicalPlans] };
}

function reviewGroupKey(plan, index) {
  const strategyId = textOf(plan.strategyId).trim();
  const target = targetOf(plan) || textOf(plan.issue).trim();
  if (strategyId && target) return `strategy-issue:${strategyId}:${target}`;
  const id = textOf(plan.id).trim();
  return id ? `plan:${id}` : `fallback:${index}`;
}

export function summarizeReviewPlans(plans, strategyId = null) {
  const onlyStrategy = textOf(strategyId).trim();
  const groups = new Map();
  (Array.isArray(plans) ? plans : []).forEach((plan, index) => {
    if (!isObject(plan) || plan.executionMode === "dry-run") return;
    const needsReview =
      plan.archiveStatus === "needs-review" || (!hasArchiveStatus(plan) && plan.requiresReview === true);
    if (!needsReview) return;
    if (onlyStrategy && textOf(plan.strategyId).trim() !== onlyStrategy) return;
    const key = reviewGroupKey(plan, index);
    const cost = Number.isFinite(Number(plan.roundCost)) ? Math.max(0, Number(plan.roundCost)) : 0;
    groups.set(key, Math.max(groups.get(key) ?? 0, cost));
  });
  let totalCost = 0;
  for (const cost of groups.values()) totalCost += cost;
  return { count: groups.size, totalCost };
}
