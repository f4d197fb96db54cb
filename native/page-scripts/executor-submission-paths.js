// ==== 12. Entry and submission paths ========================================
// A section of the page executor (executor.js), composed after executor-legacy-panel.js.

// One execution does one thing: a read-only reconciliation, or one batch
// under the page-wide submission lock on the structured path (the
// single-page shell, or the legacy panels' own path) or the text-command
// path; then it releases the lock and resets the shell, whatever happened.
const LOCK_REFUSED = "上一笔页面提交任务尚未结束，本笔计划未发送，稍后自动重试";
const RETURN_MARGIN_MS = 5000;
const PAIR_CONTROLS_WAIT_MS = 5000;
const IMPORT_PREVIEW_PER_CODE_MS = 30;
const IMPORT_PREVIEW_MIN_MS = 10000;
const IMPORT_PREVIEW_MAX_MS = 25000;
const SEND_DELAY_DEFAULT_MS = 900;
const SEND_DELAY_MIN_MS = 300;
const TEXT_INPUTS = "textarea,[contenteditable='true'],input[type='text'],input:not([type])";
const SEND_CONTROLS = "button,a,[role=button],input[type=button],input[type=submit]";
const SEND_TEXT = /发送\s*[(（]?\s*ent|提交|投注|下注|确认下注|确认投注|确定/i;
const NAVIGATION_TEXT = /记录|明细|查询|历史|报表/;
const RESPONSE_TAIL_LIMIT = 1000;
// A page may order a chosen code by itself a moment after its cell was
// chosen (a quick-bet build with a debounce): the last checks before a click
// come at least this long after the batch was chosen.
const PAGE_ORDER_SETTLE_MS = 1000;
const reconcileOnly = payloadValue("action") === "reconcile";
let commandsSent = 0;

// The latest submit click that leaves the waits after it time to end before
// the bridge stops polling.
function startSubmissionClock(postClickMs) {
  const budget = bridgeBudgetMs(payloadValue("responseTimeoutMs"));
  submissionClock.clickBy = submissionClock.startedAt + budget - RETURN_MARGIN_MS - postClickMs;
}

function responseWaitMs() {
  return payloadValue("waitForResponse") === false ? 0 : responseLimitMs(payloadValue("responseTimeoutMs"));
}

// Each chosen control that shows a stake shows the batch's stake for it, and
// so does the amount box (when it shows one) for a batch of one stake.
function activeStakesMatch(selections) {
  const same = (shown, wanted) => {
    const stake = optionalFinite(shown);
    return stake !== null && Math.abs(stake - finite(wanted)) <= COST_TOLERANCE;
  };
  const planned = new Map(selections.map((selection) => [normalizeDataType(selection.dataType), selection.amount]));
  const controls = activeSelectionControls().every((control) => {
    const shown = "value" in control ? textValue(control.value).trim() : "";
    return shown === "" || same(shown, planned.get(normalizeDataType(control.getAttribute("data-type"))));
  });
  const stakes = new Set(selections.map((selection) => finite(selection.amount)));
  const box = amountInput();
  return controls && (stakes.size !== 1 || !box || textValue(box.value).trim() === "" || same(box.value, selections[0].amount));
}

// Waits out the settle time after the choice, within the click time.
async function settleAfterChoice(chosenAt) {
  const left = chosenAt + PAGE_ORDER_SETTLE_MS - Date.now();
  if (left > 0) await wait(withinClickTime(left));
}

// The last checks before a click, the same on both structured paths: the
// time, and one batch, one order request: the page started none of its own
// since the batch began, and none is still out.
function lastCheckBeforeClick(key, execution, selections, ordersBefore) {
  if (clickTimeOver()) return clickTimeOverResult(execution, selections);
  if (orderSentSince(ordersBefore)) return pageOrderedResult(key, execution, selections, ordersBefore);
  if (orderRequestInFlight()) return orderStillOutResult(execution, selections);
  return null;
}

function importCellCodes() {
  return importSelectionCells().map((cell) => textValue(cell.getAttribute("data-type") || cell.textContent).trim());
}

async function runStructured(ordersBefore) {
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : {};
  const selections = payloadSelections();
  const planned = selections.length;
  const route = textValue(execution.route);
  const targetIssue = textValue(payloadValue("targetIssue") || execution.targetIssue);
  const failure = (reason, scope, phase, extra = {}, extraDiagnostics = {}) => ({
    ok: false,
    sentCount: 0,
    reason,
    failureScope: scope,
    phase,
    ...extra,
    diagnostics: executionDiagnostics(execution, selections, phase, extraDiagnostics),
  });
  const gateFailure = (gate) => failure(gate.reason, gate.scope || "round", "round", gate.period ? { period: gate.period } : {}, gate.diagnostics || {});
  const resetThen = async (result) => {
    await resetPage(route);
    return result;
  };

  if (isEntryPage()) return failure("当前仍在登录/入口页面", "page", "entry");
  if (planned === 0) return failure("提交选择为空", "strategy", "validate");
  if (isLegacyPage4()) return runLegacyPage4(execution, ordersBefore);

  const key = submissionKey();
  const cost = expectedCostOf(selections);
  if (submittedPlanKeys().includes(key)) return duplicatePlanResult(key, cost, execution, selections);

  if (closeStaleLayers() > 0) await wait(STALE_LAYER_SETTLE_MS);
  const firstGate = await verifyOpen(targetIssue, true);
  if (!firstGate.ok) return gateFailure(firstGate);
  if (!(await navigate(route, route === "set-o" ? selections : []))) return failure(`页面路由 ${route} 未加载完成`, "page", "route");
  await ensureTwoPositionType(execution);
  if (route === "set-t") {
    const found = await waitFor(() => selections.every((selection) => findSelection(selection.dataType)), PAIR_CONTROLS_WAIT_MS, ROUTE_POLL_MS);
    if (!found) return failure("二定页面选号控件未切换到当前策略位置", "strategy", "route");
  }
  if (!(await resetPage(route))) return failure("当前页面仍有上一次选号，已阻止叠加提交", "strategy", "reset");

  if (route === "import") {
    const upload = firstVisible(".ws-upload,input[type=file]");
    const box = amountInput();
    if (!upload || !box) return failure("TXT 导入控件未加载", "page", "input");
    try {
      setValue(box, selections[0].amount);
      placeImportFile(upload, importText(selections, " ", 0));
    } catch (error) {
      return resetThen(failure(`TXT 导入失败：${errorText(error)}`, "strategy", "input"));
    }
    const limit = Math.min(IMPORT_PREVIEW_MAX_MS, Math.max(IMPORT_PREVIEW_MIN_MS, IMPORT_PREVIEW_PER_CODE_MS * planned));
    await waitFor(() => importSelectionCells().length >= planned, limit, ROUTE_POLL_MS);
    if (importSelectionCells().length !== planned) return resetThen(failure("TXT 号码预览未完成，已取消提交", "strategy", "selection"));
    if (!sameCodes(importCellCodes(), importCodes(selections))) {
      return resetThen(failure("页面实际选号与计划不一致，已阻止提交", "strategy", "selection"));
    }
  } else {
    for (const selection of selections) {
      if (!findSelection(selection.dataType)) {
        return resetThen(failure(`页面未找到选号 ${textValue(selection.dataType || selection.code)}`, "strategy", "selection"));
      }
    }
    for (const selection of selections) {
      if (!activateSelection(findSelection(selection.dataType), route, selection.amount)) {
        return resetThen(failure(`页面未激活选号 ${textValue(selection.dataType || selection.code)}`, "strategy", "selection"));
      }
    }
    if (!hasExactActiveSelections(selections)) return resetThen(failure("页面实际选号与计划不一致，已阻止提交", "strategy", "selection"));
  }
  const chosenAt = Date.now();

  const submitWindow = await waitForRecipeSubmitWindow(targetIssue, payloadValue("recipeSubmitDelaySeconds"));
  if (!submitWindow.ok) return resetThen(gateFailure(submitWindow));
  // The page's own order after the choice, and what the order lists hold,
  // are known before the round is read a last time.
  await settleAfterChoice(chosenAt);
  await noteOrdersBeforeClick(targetIssue);
  const latestGate = await verifyOpen(targetIssue, true);
  if (!latestGate.ok) return resetThen(gateFailure(latestGate));
  const button = submitButton();
  if (!button) return resetThen(failure("未找到提交按钮", "page", "submit"));
  if (route === "import" && importSelectionCells().length !== planned) {
    return resetThen(
      failure(`TXT 预览数量异常：计划 ${planned} 码，页面 ${importSelectionCells().length} 码，已阻止提交`, "strategy", "selection"),
    );
  }
  // The page (or the user) may have changed the choice while the batch waited.
  const stillExact =
    route === "import"
      ? sameCodes(importCellCodes(), importCodes(selections))
      : hasExactActiveSelections(selections) && activeStakesMatch(selections);
  if (!stillExact) return resetThen(failure("页面实际选号与计划不一致，已阻止提交", "strategy", "selection"));
  const stopped = lastCheckBeforeClick(key, execution, selections, ordersBefore);
  if (stopped) return resetThen(stopped);

  return clickAndSettle(button, markBeforeClick(), {
    key,
    cost,
    execution,
    selections,
    accepted(outcome, diagnostics) {
      const { accepted, shortfall } = acceptedPart(planned, outcome.receipt.groups);
      const evidence = textValue(outcome.evidence || outcome.receipt.evidence) || "order-response";
      const receipt = planReceipt(outcome.receipt, execution, selections, {
        groups: accepted,
        ...(shortfall ? { shortfall: outcome.receipt.shortfall || shortfall } : {}),
        rawMessage: textValue(outcome.message || outcome.receipt.rawMessage),
        evidence,
        diagnostics,
      });
      return acceptedResult(receipt, {
        sentCount: receipt.groups,
        ...(outcome.event ? { responseBody: outcome.raw } : {}),
        responseMessage: outcome.message,
        evidence,
        diagnostics,
      });
    },
  });
}

// The command input: the given one, else the text input nearest the send
// control (a search box higher up the page is no command input), else the
// page's first.
function textInput(send) {
  const given = textValue(payloadValue("inputSelector")).trim();
  if (given) {
    try {
      const element = document.querySelector(given);
      if (element && visible(element)) return element;
    } catch (selectorError) {
      // An unusable selector falls back to the page's own input.
    }
  }
  for (let around = send ? send.parentElement : null; around; around = around.parentElement) {
    const near = Array.from(around.querySelectorAll(TEXT_INPUTS)).find(visible);
    if (near) return near;
  }
  return firstVisible(TEXT_INPUTS);
}

function sendControl() {
  const given = textValue(payloadValue("sendSelector")).trim();
  if (given) {
    try {
      const element = document.querySelector(given);
      if (element && visible(element)) return element;
    } catch (selectorError) {
      // As above.
    }
  }
  // A control whose whole text says send first; then one whose text holds
  // such a word, but never one that opens records ("投注记录", "下注明细").
  const controls = Array.from(document.querySelectorAll(SEND_CONTROLS)).filter(visible);
  return (
    controls.find((control) => isSubmitText(controlText(control))) ||
    controls.find((control) => SEND_TEXT.test(controlText(control)) && !NAVIGATION_TEXT.test(controlText(control))) ||
    null
  );
}

// Writes a command: a text field or area through setValue, an editable
// element by its text.
function writeCommand(input, command) {
  if (input.tagName === "INPUT" || input.tagName === "TEXTAREA") {
    setValue(input, command);
    return;
  }
  input.textContent = command;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// The text-command path: each command typed and sent, the round gate before
// each, the page's cues after it.
async function runLegacy() {
  const send = sendControl();
  const input = textInput(send);
  if (!input) return { ok: false, sentCount: 0, reason: "未找到输入框" };
  if (!send && payloadValue("allowEnterFallback") !== true) return { ok: false, sentCount: 0, reason: "未找到发送按钮" };
  const commands = (Array.isArray(payloadValue("commands")) ? payloadValue("commands") : [])
    .map((command) => textValue(command).trim())
    .filter(Boolean);
  const targetIssue = textValue(payloadValue("targetIssue"));
  const responseTimeout = payloadValue("responseTimeoutMs");
  const expectedCost = commands.length === 1 ? optionalFinite(payloadValue("expectedCost")) : null;
  const pause = Math.max(SEND_DELAY_MIN_MS, finite(payloadValue("sendDelayMs")) || SEND_DELAY_DEFAULT_MS);
  const sent = [];
  let timedOut = false;
  let refusal = "";
  for (let index = 0; index < commands.length; index += 1) {
    const command = commands[index];
    const gate = await verifyOpen(targetIssue, payloadValue("requireOpen") === true);
    if (!gate.ok) return { ok: false, sentCount: sent.length, sent, reason: gate.reason, roundStatus: gate.period || null };
    if (clickTimeOver()) return { ok: false, sentCount: sent.length, sent, reason: CLICK_TIME_OVER };
    writeCommand(input, command);
    if (send && send.matches(":disabled,[aria-disabled='true']")) return { ok: false, sentCount: sent.length, sent, reason: "发送按钮不可用" };
    const mark = markBeforeClick();
    window.__zarnQuendSubmitClicked = true;
    commandsSent += 1;
    if (send) send.click();
    else input.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "Enter", code: "Enter", keyCode: 13 }));
    sent.push(command);
    if (payloadValue("waitForResponse") !== false) {
      const outcome = await waitOrderResponse(mark, responseTimeout, { expectedCost });
      if (outcome.unconfirmed) {
        timedOut = true;
        break;
      }
      if (!outcome.ok) {
        refusal = textValue(outcome.message).trim() || ORDER_REFUSED;
        break;
      }
    } else {
      mark.watch.stop();
    }
    if (index < commands.length - 1) await wait(pause);
  }
  return {
    ok: !timedOut && !refusal,
    sentCount: sent.length,
    sent,
    reason: timedOut ? "等待服务器回执超时" : refusal,
    responseTail: pageText().slice(-RESPONSE_TAIL_LIMIT),
    roundStatus: statusFromDom(),
  };
}

function lockRefusal() {
  const startedAt = window.__zarnQuendSubmissionStartedAt;
  return {
    ok: false,
    sentCount: 0,
    reason: LOCK_REFUSED,
    failureScope: "transient",
    diagnostics: {
      phase: "lock",
      lockAgeMs: typeof startedAt === "number" && Number.isFinite(startedAt) ? Math.max(0, Date.now() - startedAt) : null,
      legacyReason: "已有页面提交任务正在执行",
    },
  };
}

// A batch that ends unclicked and unsent by its own account, whatever
// stopped it (the round, a changed choice, the time, an exception), after the
// page started an order request of its own during its preparation: the
// page's order may hold the batch's codes, so the batch stays open for
// review and is never tried again.
function unclickedAfterPageOrder(result, ordersBefore) {
  if (window.__zarnQuendSubmitClicked === true || !orderSentSince(ordersBefore)) return result;
  if (isObject(result) && (result.ok === true || result.touchedServer === true || result.uncertain === true)) return result;
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : {};
  return pageOrderedResult(submissionKey(), execution, payloadSelections(), ordersBefore);
}

async function runEntry() {
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : null;
  const selections = payloadSelections();
  let ordersBefore = null;
  if (reconcileOnly) {
    try {
      return await runReconcile();
    } catch (error) {
      return submissionExceptionResult(error, execution || {}, selections, false);
    }
  }
  if (window.__zarnQuendSubmissionActive === true) return lockRefusal();
  window.__zarnQuendSubmissionActive = true;
  window.__zarnQuendSubmissionStartedAt = Date.now();
  try {
    const postClick = execution ? confirmLimitMs(payloadValue("responseTimeoutMs")) + responseWaitMs() : responseWaitMs();
    startSubmissionClock(postClick);
    if (!execution) return await runLegacy();
    installHook();
    // Every order request started from here until the click is the page's own.
    ordersBefore = finite(window.__zarnQuendOrderRequestsStarted);
    return unclickedAfterPageOrder(await runStructured(ordersBefore), ordersBefore);
  } catch (error) {
    const clicked = window.__zarnQuendSubmitClicked === true;
    const failed = submissionExceptionResult(error, execution || {}, selections, clicked, execution ? null : commandsSent);
    return ordersBefore === null ? failed : unclickedAfterPageOrder(failed, ordersBefore);
  } finally {
    window.__zarnQuendSubmissionActive = false;
    delete window.__zarnQuendSubmissionStartedAt;
    delete window.__zarnQuendSubmitClicked;
    try {
      await resetPage(textValue(execution && execution.route) || routeFromHash());
    } catch (resetError) {
      // The result stands whatever the reset met.
    }
  }
}
