// The submission half of the manual platform adapter: a live plan is checked,
// mapped onto page selections, split into balanced batches and sent batch by
// batch through the console's command executor to the page executor; a batch
// counts only with a verified receipt, accepted batches are remembered so that
// a retry sends only the rest, and the batches are summed into one result.
// `reconcilePlan` asks the page, read-only, for the orders of the batches
// still without a receipt.
//
// A wager must never be placed twice: whatever may have reached the platform
// (a rejected executor call, a result that cannot be read, a page that says
// it took the order without a receipt the adapter can check, a checkpoint
// that does not match the batches) is reported touched and uncertain, so the
// workspace stops for review instead of sending again.
import { APP_BUILD_VERSION } from "../shared/version.js";
import { roundToCents } from "../shared/math.js";
import { copyJson, errorText, isObject, listOf, textOf } from "../shared/values.js";
import { boundToAnother } from "../shared/proven-orders.js";
import { buildZarnExecution } from "./zarn-live-execution.js";
import {
  acceptedCost,
  acceptedGroups,
  batchProgressSnapshot,
  batchShape,
  batchSize,
  chunkSelections,
  holdsAcceptedBatch,
  liveReceiptLines,
  normalizeVerifiedReceipt,
  parseLiveReceipt,
  restoredBatchReceipts,
  sameBatchShape,
  summedShortfall,
} from "./batch-receipts.js";

export const STRUCTURED_ZARN_KINDS = Object.freeze(
  new Set(["legacy-new-home", "legacy-page-2", "legacy-page-3", "legacy-page-4", "legacy-page-5"]),
);

// Never spells out the word itself.
export const LIVE_UNLOCK_MESSAGE = "真实页面提交需要输入授权口令解锁";
export const RECEIPT_MISSING = "真实页面未返回可核验的投注回执";
export const UNREADABLE_RESULT = "真实页面返回的执行结果无法识别，订单可能已到达平台";
export const UNNUMBERED_TWIN =
  "同期已有号码和成本相同、但没有订单号的已确认计划，订单记录无法区分归属，本计划保留待人工核对";
export const PROGRESS_MISMATCH =
  "计划的分批进度与当前批次不一致；已受理的批次不会重复发送，请先核对订单和余额";

const ISSUE_TEXT = /^\d{1,8}$/;
const DEFAULT_RESPONSE_TIMEOUT_MS = 12000;
const MAX_RESPONSE_TIMEOUT_MS = 60000;
const RESPONSE_TIME_PER_CODE_MS = 50;
const DEFAULT_SEND_DELAY_MS = 900;
const MAX_PROGRESS_ENTRIES = 50;
const MAX_USED_PAGE_RECEIPTS = 200;

// What the native bridge (or the console without a host) answers before any
// script reaches the page: such a call sent nothing.
const REFUSED_BEFORE_PAGE = [
  "请先阅读并同意最终用户许可协议",
  "页面配置或窗口标识无效",
  "前端版本与当前客户端不一致",
  LIVE_UNLOCK_MESSAGE,
  "真实页面窗口未打开",
  "执行参数编码失败",
  "执行标识编码失败",
  "无法注入真实页面执行脚本",
  "当前运行环境没有 Quend 页面执行通道",
];

function refusedBeforePage(reason) {
  return REFUSED_BEFORE_PAGE.some((text) => reason.startsWith(text));
}

function countOf(value) {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function wholeSeconds(value) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) && number > 0 ? number : 0;
}

function planCommands(plan) {
  return listOf(plan.commands).map((command) => textOf(command).trim()).filter(Boolean);
}

function planPosition(plan) {
  const number = Number(plan.position);
  return Number.isInteger(number) && number >= 0 && number <= 2 ? number : 0;
}

// The order answer may take longer for a large plan: 50 ms more per code,
// up to a minute, never less than configured.
function responseTimeoutMs(plan, options) {
  const given = Math.floor(Number(options.responseTimeoutMs));
  const configured = Number.isFinite(given) && given > 0 ? given : DEFAULT_RESPONSE_TIMEOUT_MS;
  const codes = listOf(plan.codes).length;
  const size = codes > 0 ? codes : planCommands(plan).length;
  return Math.max(configured, Math.min(MAX_RESPONSE_TIMEOUT_MS, configured + RESPONSE_TIME_PER_CODE_MS * size));
}

function sendDelayMs(options) {
  const given = Number(options.sendDelayMs);
  return options.sendDelayMs !== undefined && options.sendDelayMs !== null && Number.isFinite(given) ? given : DEFAULT_SEND_DELAY_MS;
}

function batchCost(batch) {
  return roundToCents(listOf(batch.selections).reduce((sum, selection) => sum + (Number(selection?.amount) || 0), 0));
}

function textPathCost(plan, commands) {
  const cost = Number(plan.roundCost);
  return commands.length === 1 && plan.roundCost !== null && plan.roundCost !== "" && Number.isFinite(cost) ? cost : null;
}

function batchLabel(index, count) {
  return count > 1 ? `（第 ${index + 1}/${count} 批）` : "";
}

function batchPlanId(plan, index, count) {
  const id = textOf(plan.id);
  return count > 1 ? `${id}#${index + 1}` : id;
}

// ---- what the adapter holds ----

function pageReady(adapter) {
  return adapter.source === "remote-page" && adapter.connectionState === "connected" && adapter.loggedIn === true && adapter.domReadable === true;
}

function roundRefusal(adapter, targetIssue) {
  const round = isObject(adapter.roundStatus) ? adapter.roundStatus : null;
  const issue = textOf(round?.issue).trim();
  if (round && issue === targetIssue && round.phase === "open" && textOf(round.countdown).trim() !== "00:00") return "";
  if (issue && issue !== targetIssue) return `页面当前为 ${issue} 期，计划目标为 ${targetIssue} 期`;
  return "当前期已封盘或无法确认开盘状态";
}

function selector(adapter, options, role) {
  const calibrated = textOf(isObject(options.selectors) ? options.selectors[role] : "").trim();
  if (calibrated) return calibrated;
  return textOf(adapter.lastPageSnapshot?.detectedSelectors?.[role]).trim();
}

// Records the refusal and throws it; the connection state stays as it was.
function refuse(adapter, message, operation) {
  const state = adapter.connectionState;
  adapter.setError(new Error(message), operation);
  adapter.connectionState = state;
  throw new Error(message);
}

// The plan's batches: the structured execution split into balanced parts,
// or one batch without an execution on the text-command path.
function planBatches(adapter, plan, targetIssue, options) {
  const structured = STRUCTURED_ZARN_KINDS.has(adapter.kind) && textOf(plan.play) !== "" && listOf(plan.codes).length > 0;
  if (!structured) return [null];
  const execution = buildZarnExecution(plan, { targetIssue, profileId: adapter.profile.id, adapterKind: adapter.kind });
  const size = batchSize(options.maxCodesPerSubmit);
  if (execution.selections.length <= size) return [execution];
  return chunkSelections(execution.selections, size).map((selections) => ({ ...execution, selections }));
}

function progressKey(plan, targetIssue) {
  return `${textOf(plan.id)}:${targetIssue}`;
}

// Keeps the adapter's record of a plan's batches, newest last, at most 50.
function rememberProgress(adapter, key, entry) {
  adapter.batchProgress.delete(key);
  adapter.batchProgress.set(key, entry);
  while (adapter.batchProgress.size > MAX_PROGRESS_ENTRIES) {
    const oldest = adapter.batchProgress.keys().next().value;
    adapter.batchProgress.delete(oldest);
  }
}

// The receipts already held for the plan's batches: from the plan's stored
// checkpoint, else from the adapter's own record of these very batches.
// `conflict` when a record holds an accepted batch but does not match the
// batches now (the codes, the split or the plan changed): sending would
// repeat accepted orders.
function heldReceipts(adapter, plan, targetIssue, batches, { readOnly = false } = {}) {
  const key = progressKey(plan, targetIssue);
  const stored = plan.batchProgress;
  const own = adapter.batchProgress.get(key);
  const conflict = (record) => ({ conflict: !readOnly && holdsAcceptedBatch(record), record });
  if (batches.length < 2) {
    const found = conflict(holdsAcceptedBatch(stored) ? stored : own);
    return found.conflict ? found : { receipts: [null] };
  }
  const shape = batchShape(targetIssue, batches);
  let receipts = restoredBatchReceipts(stored, plan.id, targetIssue, batches);
  if (!receipts && conflict(stored).conflict) return conflict(stored);
  if (!receipts && sameBatchShape(own, shape) && listOf(own.receipts).length === batches.length) receipts = [...own.receipts];
  if (!receipts && conflict(own).conflict) return conflict(own);
  const entry = { ...shape, receipts: receipts ?? batches.map(() => null) };
  rememberProgress(adapter, key, entry);
  return { receipts: entry.receipts };
}

function checkpoint(plan, targetIssue, batches, receipts) {
  return batches.length > 1 ? batchProgressSnapshot(plan.id, targetIssue, batches, receipts) : null;
}

// A receipt line of the page text: the newest one for the target issue, and
// only when no earlier plan or batch used it as proof (a line older than
// that one cannot be this plan's either).
function pageTailReceipt(adapter, text, targetIssue) {
  const newest = liveReceiptLines(text).filter((line) => line.issue === targetIssue).at(-1);
  if (!newest) return null;
  const proofKey = `${targetIssue}|${newest.text}`;
  return adapter.usedPageReceipts.includes(proofKey) ? null : { ...newest, proofKey };
}

// The batch's receipt: the executor's receipt verified, else the receipt line
// the executor wrote, else the page text's newest unused line. A receipt of
// an order the ledger binds to another plan or batch proves nothing.
function batchReceipt(adapter, result, targetIssue, bound = { orders: [], planId: "" }) {
  const verified = normalizeVerifiedReceipt(result.receipt, targetIssue);
  if (verified && boundToAnother(bound.orders, verified.orderNo, bound.planId)) return null;
  if (verified) return verified;
  const delta = textOf(result.responseDelta);
  if (delta.trim()) return parseLiveReceipt(delta, targetIssue);
  return pageTailReceipt(adapter, textOf(result.responseTail), targetIssue);
}

function acceptReceipt(adapter, receipt) {
  if (!receipt.proofKey) return receipt;
  adapter.usedPageReceipts.push(receipt.proofKey);
  if (adapter.usedPageReceipts.length > MAX_USED_PAGE_RECEIPTS) adapter.usedPageReceipts.shift();
  const { proofKey, ...plain } = receipt;
  return plain;
}

// ---- results ----

export function stoppedBatchResult(plan, targetIssue, batches, receipts, position, { inFlight = false } = {}) {
  const count = listOf(batches).length;
  const groups = acceptedGroups(receipts);
  let reason;
  if (inFlight) {
    reason = `用户已急停；第 ${Math.min(position + 1, count)}/${count} 批已交给页面但结果未知，已受理 ${groups} 注，需要核对订单`;
  } else if (groups > 0) {
    reason = `用户已急停；第 ${Math.min(position, count)}/${count} 批前停止发送，已受理 ${groups} 注需要核对`;
  } else {
    reason = `用户已急停；第 1/${count} 批尚未发送`;
  }
  return {
    status: "stopped",
    simulated: false,
    sentCount: groups,
    reason,
    receipt: null,
    touchedServer: groups > 0 || inFlight,
    uncertain: inFlight,
    stoppedByUser: true,
    batchProgress: count > 1 ? batchProgressSnapshot(plan?.id, targetIssue, batches, listOf(receipts)) : null,
  };
}

// A batch the page did not prove. What the page reports as possibly sent
// stays so: the server-touched and uncertain flags are never cleared for a
// retryable mark, and a sent count above 0 is kept, with the batches accepted
// before it. A page that says it took the order without a receipt that can
// be checked may have taken it.
function unprovenBatchResult(adapter, result, context) {
  const { index, batches, receipts, plan, targetIssue } = context;
  const count = batches.length;
  const reason = (textOf(result.reason).trim() || RECEIPT_MISSING) + batchLabel(index, count);
  const mayHaveLanded = result.ok === true;
  const touched = result.touchedServer === true || mayHaveLanded;
  const uncertain = result.uncertain === true || mayHaveLanded;
  const sent = countOf(result.sentCount);
  const sentCount = sent > 0 || touched || uncertain ? acceptedGroups(receipts) + sent : 0;
  adapter.setError(new Error(reason), "submitAction-receipt");
  adapter.setConnectionState("connected", "真实页面提交未完成核验");
  const diagnostics = isObject(result.diagnostics) ? copyJson(result.diagnostics) : {};
  if (count > 1) Object.assign(diagnostics, { batch: index + 1, batches: count });
  return {
    status: "failed",
    simulated: false,
    sentCount,
    reason,
    responseDelta: textOf(result.responseDelta),
    diagnostics,
    receipt: null,
    touchedServer: touched,
    retryable: result.retryable === true && !touched && !uncertain && sentCount === 0,
    uncertain,
    stoppedByUser: adapter.submissionStopReason !== "",
    batchProgress: checkpoint(plan, targetIssue, batches, receipts),
  };
}

// A rejected executor call. A refusal the bridge gives before anything reaches
// the page sent nothing and may be retried; any other rejection came after
// the batch was handed over, so the order may be on the platform.
function rejectedBatchResult(adapter, error, context) {
  const { index, batches, receipts, plan, targetIssue } = context;
  const reason = errorText(error, "真实页面执行通道异常");
  const before = refusedBeforePage(reason);
  adapter.setError(error instanceof Error ? error : new Error(reason), before ? "submitAction-refused" : "submitAction-executor");
  adapter.setConnectionState("connected", "真实页面仍连接，但提交通道返回异常");
  if (adapter.submissionStopReason) {
    return stoppedBatchResult(plan, targetIssue, batches, receipts, index, { inFlight: !before });
  }
  const accepted = acceptedGroups(receipts);
  return {
    status: "failed",
    simulated: false,
    sentCount: before ? 0 : accepted,
    reason: reason + batchLabel(index, batches.length),
    responseDelta: "",
    receipt: null,
    touchedServer: !before,
    uncertain: !before,
    retryable: before,
    batchProgress: checkpoint(plan, targetIssue, batches, receipts),
  };
}

function checkpointFailure(error, index, count, receipts, progress) {
  return {
    status: "failed",
    simulated: false,
    sentCount: acceptedGroups(receipts),
    reason: `第 ${index + 1}/${count} 批已受理，但本地检查点保存失败；为避免重复投注已停止发送`,
    receipt: null,
    touchedServer: true,
    uncertain: true,
    checkpointError: errorText(error, "检查点保存失败"),
    batchProgress: progress,
  };
}

// A plan's batches summed into one receipt, the batches' shortfalls with them.
function combinedReceipt(receipts, targetIssue, evidence, rawMessage) {
  const last = receipts[receipts.length - 1];
  const shortfall = summedShortfall(receipts);
  return {
    issue: textOf(last?.issue) || targetIssue,
    groups: acceptedGroups(receipts),
    deducted: roundToCents(acceptedCost(receipts)),
    balance: last?.balance ?? null,
    rawMessage,
    evidence,
    orderNo: textOf(last?.orderNo),
    batches: receipts.length,
    ...(shortfall ? { shortfall } : {}),
  };
}

function combinedResult(results, receipts, targetIssue) {
  const groups = acceptedGroups(receipts);
  const deducted = roundToCents(acceptedCost(receipts));
  const receipt = combinedReceipt(receipts, targetIssue, "chunked-order-response", `分批提交 ${receipts.length} 批，合计 组${groups}扣${deducted}`);
  return {
    ...results[results.length - 1],
    ok: true,
    sentCount: groups,
    responseDelta: `[${receipt.issue}]期 组${groups}扣${deducted}余:${receipt.balance ?? "未知"}`,
    receipt,
  };
}

// ---- submission ----

function livePayload(adapter, plan, batch, index, count, common) {
  return {
    profileId: adapter.profile.id,
    slot: adapter.slot,
    planId: batchPlanId(plan, index, count),
    strategyId: textOf(plan.strategyId),
    play: textOf(plan.play),
    position: planPosition(plan),
    pair: textOf(plan.pair) || "front",
    targetIssue: common.targetIssue,
    commands: common.commands,
    execution: batch,
    requireOpen: common.requireOpen,
    waitForResponse: common.waitForResponse,
    responseTimeoutMs: common.responseTimeoutMs,
    sendDelayMs: common.sendDelayMs,
    expectedCost: batch ? batchCost(batch) : textPathCost(plan, common.commands),
    allowEnterFallback: common.allowEnterFallback,
    recipeSubmitDelaySeconds: wholeSeconds(plan.recipeSubmitDelaySeconds),
    recipePreparationLeadSeconds: wholeSeconds(plan.recipePreparationLeadSeconds),
    inputSelector: common.inputSelector,
    sendSelector: common.sendSelector,
    authorization: adapter.authorizationWord,
    buildVersion: APP_BUILD_VERSION,
    ...boundOrdersPayload(common),
  };
}

// What the ledger knows of the issue's orders, for the page executor: the
// orders bound to a plan, and whether a plan of the same codes and cost
// stands confirmed without an order number.
function boundOrdersPayload(options) {
  const bound = listOf(options.boundOrders).filter(isObject);
  return {
    ...(bound.length > 0 ? { boundOrders: copyJson(bound) } : {}),
    ...(options.unnumberedTwin === true ? { unnumberedTwin: true } : {}),
  };
}

// The orders that proved the plan's batches, each with its batch's plan id.
function provenOrders(plan, receipts, targetIssue) {
  return receipts
    .map((receipt, index) => ({ orderNo: textOf(receipt?.orderNo).trim(), planId: batchPlanId(plan, index, receipts.length), issue: targetIssue }))
    .filter((order) => order.orderNo !== "");
}

// The checks before anything is sent; each refusal throws.
function checkSubmission(adapter, plan, options) {
  if (!adapter.authorizationWord || textOf(options.authorization).trim() !== adapter.authorizationWord) {
    refuse(adapter, LIVE_UNLOCK_MESSAGE, "submitAction-authorization");
  }
  if (!pageReady(adapter)) refuse(adapter, "真实页面未连接、未登录或 DOM 不可读，拒绝提交", "submitAction-page-state");
  if (!adapter.commandExecutor) refuse(adapter, `${adapter.profile.name} 尚未配置真实页面执行通道`, "submitAction-channel");
  const targetIssue = textOf(plan.targetIssue).trim();
  const commands = planCommands(plan);
  if (!ISSUE_TEXT.test(targetIssue) || commands.length === 0) {
    refuse(adapter, "真实提交计划缺少目标期号或命令", "submitAction-validation");
  }
  if (options.requireOpen === true) {
    const refusal = roundRefusal(adapter, targetIssue);
    if (refusal) refuse(adapter, refusal, "submitAction-round-state");
  }
  let batches;
  try {
    batches = planBatches(adapter, plan, targetIssue, options);
  } catch (error) {
    const state = adapter.connectionState;
    adapter.setError(error, "submitAction-mapping");
    adapter.connectionState = state;
    throw error;
  }
  return { targetIssue, commands, batches };
}

// Nothing is sent: the plan keeps its stored checkpoint and goes to review.
function progressMismatch(adapter, plan, record) {
  const state = adapter.connectionState;
  adapter.setError(new Error(PROGRESS_MISMATCH), "submitAction-progress");
  adapter.connectionState = state;
  const stored = isObject(plan.batchProgress) ? plan.batchProgress : null;
  return {
    status: "failed",
    simulated: false,
    sentCount: acceptedGroups(record?.receipts),
    reason: PROGRESS_MISMATCH,
    receipt: null,
    touchedServer: true,
    uncertain: true,
    retryable: false,
    batchProgress: stored ? copyJson(stored) : null,
  };
}

async function callExecutor(adapter, payload) {
  try {
    return { result: await adapter.commandExecutor(payload) };
  } catch (error) {
    return { error };
  }
}

export async function submitPlan(adapter, plan, options) {
  const { targetIssue, commands, batches } = checkSubmission(adapter, plan, options);
  const held = heldReceipts(adapter, plan, targetIssue, batches);
  if (held.conflict) return progressMismatch(adapter, plan, held.record);
  const receipts = held.receipts;
  const count = batches.length;
  const key = progressKey(plan, targetIssue);

  adapter.externalRequestCount += 1;
  adapter.setConnectionState("submitting", `正在向 ${adapter.profile.name} 页面发送 ${targetIssue} 期计划`);
  adapter.log("submit", `${targetIssue} 期真实页面提交开始`, "warning", { issue: targetIssue, commandCount: commands.length });

  const common = {
    targetIssue,
    commands,
    requireOpen: options.requireOpen === true,
    waitForResponse: options.waitForResponse !== false,
    responseTimeoutMs: responseTimeoutMs(plan, options),
    sendDelayMs: sendDelayMs(options),
    allowEnterFallback: options.allowEnterFallback === true,
    inputSelector: selector(adapter, options, "input"),
    sendSelector: selector(adapter, options, "send"),
    ...boundOrdersPayload(options),
  };
  const results = [];
  for (let index = 0; index < count; index += 1) {
    if (receipts[index]) continue;
    if (adapter.submissionStopReason) {
      adapter.setConnectionState("connected", "真实页面提交已按急停停止");
      return stoppedBatchResult(plan, targetIssue, batches, receipts, index);
    }
    const context = { index, batches, receipts, plan, targetIssue };
    const call = await callExecutor(adapter, livePayload(adapter, plan, batches[index], index, count, common));
    if ("error" in call) return rejectedBatchResult(adapter, call.error, context);
    const result = call.result;
    if (!isObject(result)) {
      return unprovenBatchResult(adapter, { ok: false, reason: UNREADABLE_RESULT, touchedServer: true, uncertain: true }, context);
    }
    const found = batchReceipt(adapter, result, targetIssue, { orders: common.boundOrders, planId: batchPlanId(plan, index, count) });
    if (result.ok !== true || !found) return unprovenBatchResult(adapter, result, context);
    receipts[index] = acceptReceipt(adapter, found);
    results.push(result);
    if (count > 1 && typeof options.onBatchProgress === "function") {
      const progress = checkpoint(plan, targetIssue, batches, receipts);
      try {
        await options.onBatchProgress(progress, { batch: index + 1, batches: count });
      } catch (error) {
        adapter.setError(error instanceof Error ? error : new Error(errorText(error, "检查点保存失败")), "submitAction-checkpoint");
        adapter.setConnectionState("connected", "真实页面提交未完成核验");
        return checkpointFailure(error, index, count, receipts, progress);
      }
    }
    if (adapter.submissionStopReason && receipts.some((receipt) => !receipt)) {
      adapter.setConnectionState("connected", "真实页面提交已按急停停止");
      return stoppedBatchResult(plan, targetIssue, batches, receipts, index + 1);
    }
  }

  let final;
  let receipt;
  if (count > 1) {
    final = combinedResult(results, receipts, targetIssue);
    receipt = normalizeVerifiedReceipt(final.receipt, targetIssue);
    adapter.batchProgress.delete(key);
  } else {
    final = results[0];
    receipt = receipts[0];
  }
  if (!receipt) return unprovenBatchResult(adapter, { ...final, ok: false, touchedServer: true, uncertain: true }, { index: 0, batches: [null], receipts: [], plan, targetIssue });

  adapter.submissionCount += 1;
  adapter.clearError();
  adapter.setConnectionState("connected", "真实页面回执已核验");
  adapter.log("receipt", `${targetIssue} 期真实投注回执已核验`, "success", { issue: receipt.issue, receipt: copyJson(receipt) });
  return {
    status: "confirmed",
    simulated: false,
    sentCount: typeof final.sentCount === "number" && Number.isFinite(final.sentCount) ? final.sentCount : commands.length,
    reason: "",
    responseDelta: textOf(final.responseDelta),
    receipt,
    provenOrders: provenOrders(plan, receipts, targetIssue),
    batchProgress: null,
  };
}

// ---- reconciliation ----

function reconcilePayload(adapter, plan, batch, index, count, targetIssue, options) {
  return {
    action: "reconcile",
    profileId: adapter.profile.id,
    slot: adapter.slot,
    planId: batchPlanId(plan, index, count),
    targetIssue,
    play: textOf(plan.play),
    position: planPosition(plan),
    pair: textOf(plan.pair) || "front",
    execution: batch,
    expectedCost: batch ? batchCost(batch) : null,
    authorization: adapter.authorizationWord,
    ...boundOrdersPayload(options),
  };
}

function pendingReconciliation(reason, progress, diagnostics) {
  return { status: "pending", simulated: false, reason, batchProgress: progress, diagnostics };
}

export async function reconcilePlan(adapter, plan, options) {
  if (!adapter.commandExecutor) return { status: "pending", reason: "当前页面没有可用的只读对账通道" };
  const targetIssue = textOf(plan.targetIssue).trim();
  let batches;
  try {
    batches = planBatches(adapter, plan, targetIssue, options);
  } catch (error) {
    return pendingReconciliation(errorText(error, "只读对账无法整理计划批次"), null, []);
  }
  const count = batches.length;
  const { receipts } = heldReceipts(adapter, plan, targetIssue, batches, { readOnly: true });
  if (options.unnumberedTwin === true) return pendingReconciliation(UNNUMBERED_TWIN, null, []);
  const diagnostics = [];
  for (let index = 0; index < count; index += 1) {
    if (receipts[index]) continue;
    const call = await callExecutor(adapter, reconcilePayload(adapter, plan, batches[index], index, count, targetIssue, options));
    if ("error" in call) {
      diagnostics.push({ batch: index + 1, found: false, reason: "只读对账通道暂时不可用", error: errorText(call.error) });
      continue;
    }
    const result = isObject(call.result) ? call.result : {};
    const found = batchReceipt(adapter, result, targetIssue, { orders: options.boundOrders, planId: batchPlanId(plan, index, count) });
    if (found) receipts[index] = acceptReceipt(adapter, found);
    diagnostics.push({ batch: index + 1, found: Boolean(found), reason: textOf(result.reason), error: textOf(result.error) });
  }
  const progress = batchProgressSnapshot(plan.id, targetIssue, batches, receipts);
  if (receipts.some((receipt) => !receipt)) {
    return pendingReconciliation("只读对账尚未找到全部批次的服务器订单证据", progress, diagnostics);
  }
  adapter.batchProgress.delete(progressKey(plan, targetIssue));
  const groups = acceptedGroups(receipts);
  const deducted = roundToCents(acceptedCost(receipts));
  return {
    status: "confirmed",
    simulated: false,
    sentCount: groups,
    reason: "",
    receipt: combinedReceipt(receipts, targetIssue, "read-only-reconciliation", `只读对账确认 ${count} 批，合计 组${groups}扣${deducted}`),
    provenOrders: provenOrders(plan, receipts, targetIssue),
    batchProgress: progress,
    diagnostics,
  };
}
