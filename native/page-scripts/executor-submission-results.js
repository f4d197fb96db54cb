// ==== 10. Submission results ================================================
// A section of the page executor (executor.js), composed after executor-order-lists.js.

// What both submission paths share: the submission keys of the batches whose
// submit control this page clicked (the duplicate-plan guard), closing a
// dialog left open by an earlier operation, and the results of a batch that
// was not proven: time up before the click, the answer's refusal or its
// absence, and exceptions.
const SUBMITTED_KEYS_LIMIT = 300;
const TXT_IMPORT_LINE_BREAK = "\n";
const STALE_LAYER_SETTLE_MS = 120;
const DUPLICATE_PLAN_REASON =
  "同一分批计划已在本页面提交过，但没有找到与本期、成本和号码完全一致的订单证据；为避免重复投注已停止自动重发";
const CLICK_TIME_OVER = "页面准备超过本次执行时限，已在提交前停止，本笔计划未发送，稍后自动重试";
const ORDER_STILL_OUT = "页面上一笔订单请求尚未返回，本笔计划未发送，稍后自动重试";
const PAGE_ORDERED_ITSELF = "页面在本批准备期间自行发出了订单请求（可能为点选即下注模式），已在提交前停止；号码可能已下注，请核对订单";
const RESPONSE_TIMEOUT_REASON = "等待订单响应超时，未确认服务器是否受理";
const OTHER_ORDERS_REASON = "本批提交期间页面还发出了其他订单请求，无法分辨哪一笔是本批订单，服务器可能已受理，已保留待核对";
const FEWER_CODES_REASON = "订单响应列出的号码少于本批且未说明被拒，无法确认受理了哪些号码，已保留待核对";
const ORDER_REFUSED = "服务器拒绝了本次提交";

function submittedPlanKeys() {
  return pageMemory("__zarnSubmittedPlanKeys", (key) => typeof key === "string");
}

function rememberSubmission(key) {
  if (!key) return;
  const keys = submittedPlanKeys();
  if (!keys.includes(key)) keys.push(key);
  if (keys.length > SUBMITTED_KEYS_LIMIT) keys.splice(0, keys.length - SUBMITTED_KEYS_LIMIT);
  keepPageMemory("__zarnSubmittedPlanKeys");
}

function forgetSubmission(key) {
  if (!key) return;
  const keys = submittedPlanKeys();
  for (let index = keys.length - 1; index >= 0; index -= 1) {
    if (keys[index] === key) keys.splice(index, 1);
  }
  keepPageMemory("__zarnSubmittedPlanKeys");
}

// A batch whose submit control this page already clicked is never clicked
// again: the earlier order proven from the history, or the duplicate refusal.
function duplicatePlanResult(key, cost, execution, selections) {
  const proven = reconciledDuplicateResult(reconcileExistingOrder(payloadValue("targetIssue"), cost, key), execution, selections);
  if (proven) return proven;
  return {
    ok: false,
    sentCount: selections.length,
    reason: DUPLICATE_PLAN_REASON,
    failureScope: "strategy",
    phase: "duplicate",
    touchedServer: true,
    uncertain: true,
    duplicate: true,
    failureCode: "duplicate-plan",
    diagnostics: executionDiagnostics(execution, selections, "duplicate"),
  };
}

// A dialog left open by an earlier operation is closed through its cancel or
// close control, never confirmed: confirming it could send an earlier
// selection. A notice without either is left as it is.
function closeStaleLayers() {
  let closed = 0;
  for (const layer of openLayers()) {
    const control = dismissControl(layer);
    if (control) {
      control.click();
      closed += 1;
    }
  }
  return closed;
}

function clickTimeOverResult(execution, selections) {
  return {
    ok: false,
    sentCount: 0,
    reason: CLICK_TIME_OVER,
    failureScope: "transient",
    phase: "submit",
    retryable: true,
    diagnostics: executionDiagnostics(execution, selections, "submit", { clickBy: new Date(submissionClock.clickBy).toISOString() }),
  };
}

// An order request of this page (an earlier batch's, or one the user sent)
// still waits for its answer: a click now may do nothing on a busy page or
// place a second order, and the late answer could not be told apart from
// this batch's own. Nothing is clicked; the batch may be tried again.
function orderStillOutResult(execution, selections) {
  return {
    ok: false,
    sentCount: 0,
    reason: ORDER_STILL_OUT,
    failureScope: "transient",
    phase: "submit",
    retryable: true,
    diagnostics: executionDiagnostics(execution, selections, "submit", { ordersInFlight: finite(window.__zarnQuendOrderRequestsInFlight) }),
  };
}

// The page sent an order request of its own while the batch was prepared
// (a quick-bet page orders a code as its cell is chosen): the batch's codes
// may be on the platform already, so nothing is clicked, the key is kept and
// the batch stays open for review, never retried.
function pageOrderedResult(key, execution, selections, ordersBefore) {
  rememberSubmission(key);
  return {
    ok: false,
    sentCount: selections.length,
    reason: PAGE_ORDERED_ITSELF,
    failureScope: "strategy",
    phase: "submit",
    touchedServer: true,
    uncertain: true,
    retryable: false,
    diagnostics: executionDiagnostics(execution, selections, "submit", {
      pageOrderRequests: finite(window.__zarnQuendOrderRequestsStarted) - ordersBefore,
    }),
  };
}

// The outcome of a submission after its click: the platform's answer as
// waitOrderResponse decides it, open at once when the payload does not wait,
// and open too for a success that carries no receipt. One batch, one order
// request: once the page started another after the click, up to the moment
// the outcome is decided, the outcome stays open whatever was read.
async function orderOutcome(mark, responseTimeout, options) {
  if (payloadValue("waitForResponse") === false) {
    mark.watch.stop();
    return { ok: false, unconfirmed: true, diagnostics: {} };
  }
  const outcome = await waitOrderResponse(mark, responseTimeout, options);
  const others = orderRequestsStarted() - finite(mark.ordersStarted) - 1;
  if (others > 0) return { ok: false, unconfirmed: true, otherOrders: others, diagnostics: { ...outcome.diagnostics, otherOrderRequests: others } };
  return outcome.ok && !outcome.receipt ? { ok: false, unconfirmed: true, diagnostics: outcome.diagnostics } : outcome;
}

function acceptedResult(receipt, fields) {
  return {
    ok: true,
    ...fields,
    receipt,
    responseDelta: responseDelta(receipt.issue, receipt.groups, receipt.deducted, receipt.balance),
  };
}

// The click and what follows it, the same on both structured paths: the key
// remembered and the click marked first, the submission's own confirmation
// layer confirmed, the platform's answer awaited. An accepted answer is
// claimed for this batch and turned into the path's result (`accepted`); a
// duplicate-order refusal looks for the earlier order; anything else is a
// refusal or an open outcome.
async function clickAndSettle(button, mark, { key, cost, execution, selections, importPreviewBefore = null, texts = {}, accepted }) {
  const responseTimeout = payloadValue("responseTimeoutMs");
  rememberSubmission(key);
  window.__zarnQuendSubmitClicked = true;
  button.click();
  const confirmation = await ensureSubmitConfirmed(mark, responseTimeout);
  const outcome = await orderOutcome(mark, responseTimeout, { expectedCost: cost, importPreviewBefore, claimKey: key });
  const diagnostics = {
    ...executionDiagnostics(execution, selections, "response"),
    ...outcome.diagnostics,
    confirmation: confirmation || "none",
  };
  if (outcome.ok && outcome.receipt) {
    claimOrder(outcome.claims || orderIdentities(outcome.receipt), key);
    return accepted(outcome, diagnostics);
  }
  if (!outcome.ok && !outcome.unconfirmed && !outcome.fromPage && isDuplicateOrderText(outcome.message)) {
    const existing = reconcileExistingOrder(payloadValue("targetIssue"), cost, key);
    if (existing) {
      return {
        ...reconciledResult(existing, execution, selections, "reconciled-existing-order", {
          rawMessage: textValue(outcome.message || existing.rawMessage),
          ...(texts.legacy ? {} : { diagnostics }),
        }),
        responseMessage: outcome.message,
        diagnostics,
      };
    }
  }
  return orderOutcomeFailure(outcome, key, selections.length, diagnostics, texts);
}

// Whether a line of the text holds the first word and, after it, the second.
// One search per word and line: "first.*second" would scan on to the line's
// end from every place the first word appears.
function inOrderOnOneLine(text, first, second) {
  return text.split(/[\n\r\u2028\u2029]/).some((line) => {
    const at = line.indexOf(first);
    return at >= 0 && line.indexOf(second, at + first.length) >= 0;
  });
}

function orderFailureScope(message) {
  const text = normalizeText(message);
  if (/封盘|盘口|关闭|不受理|不可下注|休息/.test(text) || inOrderOnOneLine(text, "期号", "不一致")) return "round";
  if (/余额|禁用/.test(text) || inOrderOnOneLine(text, "积分", "不足") || inOrderOnOneLine(text, "账户", "冻结")) return "global";
  if (/登录|会话|身份/.test(text)) return "page";
  if (/超时|网络|请求失败|系统繁忙/.test(text)) return "transient";
  return "strategy";
}

// A submission whose answer did not prove the order. Only the platform's own
// answer refuses for certain, and only a certain refusal that is no
// duplicate-order text frees the batch's key for a later retry; without an
// answer, with a refusal read from the page, or with a duplicate-order refusal
// (whose earlier order was not found) the order may be on the platform.
function orderOutcomeFailure(outcome, key, planned, diagnostics, texts = {}) {
  const legacy = texts.legacy === true;
  const scoped = (fields, scope, phase) => (legacy ? fields : { ...fields, failureScope: scope, phase });
  if (outcome.unconfirmed) {
    const open = outcome.otherOrders ? OTHER_ORDERS_REASON : diagnostics.fewerCodes ? FEWER_CODES_REASON : texts.unconfirmed || RESPONSE_TIMEOUT_REASON;
    return scoped(
      { ok: false, sentCount: planned, reason: open, touchedServer: true, uncertain: true, retryable: false, diagnostics },
      "strategy",
      "response",
    );
  }
  const message = textValue(outcome.message).trim();
  const reason = message || texts.refused || ORDER_REFUSED;
  const responseBody = outcome.fromPage ? null : outcome.raw === undefined ? null : outcome.raw;
  if (outcome.fromPage || isDuplicateOrderText(message)) {
    return scoped(
      {
        ok: false,
        sentCount: planned,
        reason,
        touchedServer: true,
        uncertain: true,
        retryable: false,
        ...(legacy ? {} : { responseBody }),
        diagnostics,
      },
      isDuplicateOrderText(message) ? "strategy" : orderFailureScope(reason),
      "response",
    );
  }
  forgetSubmission(key);
  return scoped(
    {
      ok: false,
      sentCount: 0,
      reason,
      touchedServer: true,
      uncertain: false,
      retryable: isTransientServerRejection(reason),
      ...(legacy ? {} : { responseBody }),
      diagnostics,
    },
    orderFailureScope(reason),
    "response",
  );
}

function submissionExceptionResult(error, execution = {}, selections = [], clicked = false, sentCount = null) {
  const message = errorText(error, "页面执行异常");
  const count = Array.isArray(selections) ? selections.length : 0;
  if (clicked) {
    return {
      ok: false,
      sentCount: sentCount === null ? count : sentCount,
      reason: `提交点击后页面执行异常，服务器可能已受理：${message}`,
      touchedServer: true,
      uncertain: true,
      retryable: false,
      failureCode: "post-submit-exception",
      failureScope: "strategy",
      phase: "post-submit-exception",
      diagnostics: safeDiagnostics(execution, selections, "post-submit-exception", { error: message, serverTouched: true }),
    };
  }
  return {
    ok: false,
    sentCount: 0,
    reason: message,
    touchedServer: false,
    uncertain: false,
    retryable: true,
    failureScope: "strategy",
    phase: "pre-submit-exception",
    diagnostics: safeDiagnostics(execution, selections, "pre-submit-exception", { error: message, serverTouched: false }),
  };
}

// Diagnostics that cannot fail the result they go into.
function safeDiagnostics(execution, selections, phase, extra) {
  try {
    return executionDiagnostics(execution, selections, phase, extra);
  } catch (diagnosticsError) {
    return { phase, ...extra };
  }
}
