// ==== 7. Result records =====================================================
// A section of the page executor (executor.js), composed after executor-shell-controls.js.

// An unknown balance is written one way in every record.
const BALANCE_UNKNOWN = "未知";
const DIAGNOSTIC_URLS = 20;

function executionDiagnostics(execution = {}, selections = [], phase = "unknown", extra = {}) {
  const source = isObject(execution) ? execution : {};
  return {
    phase: textValue(phase) || "unknown",
    route: textValue(source.route),
    actualRoute: routeFromHash(),
    targetIssue: textValue(payloadValue("targetIssue") || source.targetIssue),
    selectionCount: Array.isArray(selections) ? selections.length : 0,
    activeSelectionCount: activeSelectionControls().length,
    hasSubmit: Boolean(submitButton()),
    responseUrls: capturedEvents()
      .slice(-DIAGNOSTIC_URLS)
      .map((event) => textValue(event && event.url))
      .filter(Boolean),
    ...extra,
  };
}

function knownBalance(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// A partial acceptance, or null when the platform took the whole batch.
function dispatchShortfall(planned, accepted) {
  const rejected = planned - accepted;
  return rejected > 0 ? { planned, accepted, rejected } : null;
}

// The evidence's receipt completed with the plan's fields.
function planReceipt(evidence, execution = {}, selections = [], fields = {}) {
  const source = isObject(execution) ? execution : {};
  const codes = (Array.isArray(selections) ? selections : []).map((selection) => textValue(selection && selection.code));
  const pair = textValue(payloadValue("pair"));
  return {
    ...evidence,
    issue: firstIssue(textValue(evidence && evidence.issue)) || textValue(payloadValue("targetIssue")),
    balance: knownBalance(evidence && evidence.balance),
    planId: textValue(payloadValue("planId")),
    route: textValue(source.route),
    play: textValue(payloadValue("play")),
    position: finite(payloadValue("position")),
    pair: pair || "front",
    codes,
    betText: codes.join(" "),
    ...fields,
  };
}

// "[issue]期 组<groups>扣<deducted>余:<balance>", the balance "未知" when unknown.
function responseDelta(issue, groups, deducted, balance) {
  const known = knownBalance(balance);
  return `[${issue}]期 组${groups}扣${deducted}余:${known === null ? BALANCE_UNKNOWN : known}`;
}
