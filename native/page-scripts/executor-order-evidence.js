// ==== 8. Order evidence =====================================================
// A section of the page executor (executor.js), composed after executor-result-records.js.

// A click proves nothing: the platform's answer to the order request the
// click started does, or a cue that appeared on the page after the click (a
// message, a receipt line, a fresh cart, an exact drop of the balance).
// Evidence is tied to this batch by the target issue, the exact selections
// and the cost to within 0.001. One batch, one order request: once the page
// started a second order request after the click, nothing proves the batch.
// A definite refusal comes only from the platform's answer to an order
// request sent after the click; a refusal read from the page is reported but
// leaves open whether the order was taken.
const SUCCESS_TEXT = /(?:下注|投注|下单|提交|操作|受理)(?:已经|已)?成功|成功(?:下注|投注|下单|提交|受理)/i;
const FAILURE_TEXT =
  /封盘|盘口(?:已经|已)?关闭|关闭下注|不受理|余额|积分\s*(?:不足|不够)|失败|错误|无效|拒绝|不可下注|请先登录|会话失效|超时|网络异常|请勿重复(?:提交|下注)|重复(?:提交|下注|订单|注单)|相同注单|同一注单/i;
// An optional colon carries its own blanks here and below: two blank runs
// around it would take quadratic time on a long run of blanks in an answer.
const LEGACY_SUCCESS_SUMMARY = /下注成功\s*(?::\s*)?\d+\s*注\s*[,，]\s*失败\s*0\s*注/;
const LEGACY_PARTIAL_SUMMARY = /下注成功\s*(?::\s*)?[1-9]\d*\s*注\s*[,，]\s*失败\s*[1-9]\d*\s*注/;
const ANSWER_FAILURE =
  /封盘|盘口(?:已经|已)?关闭|关闭下注|不受理|余额|积分.*?(?:不足|不够)|失败|错误|无效|拒绝|不可下注|请先登录|会话失效|重复|相同注单|同一注单/;
const ANSWER_SUCCESS = /成功|受理|已提交|投注成功|余额已/;
const DUPLICATE_ORDER_TEXT =
  /请勿重复(?:提交|下注)|重复(?:提交|下注|订单|注单|投注)|相同注单|同一注单|(?:该期|已经|已)(?:下注|投注|受理)|已(?:下注|投注|受理)过|(?:注单|订单)已?存在|已存在(?:相同|该)?(?:注单|订单)/;
const TRANSIENT_REJECTION = /网络繁忙|系统繁忙|服务器繁忙|请稍后再试|稍后再试|稍后重试|请重试|请求超时|操作超时|提交超时|下注失败请|投注失败请/;
const ORDER_WORD =
  /下注|投注|下单|订单|注单|提交|受理|封盘|盘口|不受理|不可下注|(?:余额|积分)(?:不足|不够)|请先登录|会话失效|重复(?:提交|下注|订单|注单)|相同注单|同一注单/;
const OUTCOME_WORD = /成功|受理|已提交|投注成功|余额已|封盘|失败|错误|无效|拒绝|不足|不受理|不可下注|请先登录|会话失效|重复|相同注单|同一注单/;
const CODE_LIKE =
  /\b(?:function|const|let|var|return|class|import|export)\b|=>|document\.|window\.|querySelector|addEventListener|XMLHttpRequest|fetch\s*\(|<\/?(?:script|style|html|body)\b/i;
// The round's own labels are no answer to an order: "距离封盘 00:59" names the
// closing time, "封盘中" the round's state.
const COUNTDOWN_PHRASE =
  /(?:距离|距)\s*(?:封盘|开奖|停盘)\s*:?\s*(?:\d+\s*分\s*\d+\s*秒|\d+\s*秒|\d{1,3}\s*:\s*\d{1,2}(?:\s*:\s*\d{1,2})?)?/g;
const ROUND_STATE_ONLY = /^(?:开盘|封盘|封盘中|已封盘|开奖中|停盘|停盘中)?$/;
const RECEIPT_MESSAGE = /\[(\d{1,8})\]\s*期[\s\S]{0,600}?[组組]\s*(\d+(?:\.\d+)?)\s*扣\s*(\d+(?:\.\d+)?)\s*[余餘]\s*(?:[:：]\s*)?(-?\d+(?:\.\d+)?)/;
const RECEIPT_MESSAGE_LOOSE = /\[?(\d{1,8})\]?\s*期[\s\S]{0,600}?[组組]\s*(\d+(?:\.\d+)?)\s*扣\s*(\d+(?:\.\d+)?)\s*[余餘]\s*(?:[:：]\s*)?(-?\d+(?:\.\d+)?)/;
const MESSAGE_ELEMENTS = ".layui-layer-msg .layui-layer-content,.layui-layer-content,.layui-toast,[role=alert],.toast-message,.alert-message";
const SHOWN_BALANCE = "#WS_side_balance, #curr";
const LEGACY_ORDER_LIST = /member\/orders\/(?:kd|stop)/i;
const RESPONSE_FLOOR_MS = 1500;
const RESPONSE_DEFAULT_MS = 12000;
const RESPONSE_POLL_MS = 120;
// The read-only order-list check a balance drop starts: at most once a
// second, each reading held to 3 s.
const LIST_CHECK_PAUSE_MS = 1000;
const LIST_CHECK_LIMIT_MS = 3000;
const LAYER_TEXT_LIMIT = 1200;
const RECEIPT_SEARCH_LIMIT = 2000;
const PAGE_DELTA_LIMIT = 12000;
const CART_TEXT_LIMIT = 1000;
const KD_ORDER_AGE_MS = 120000;
const COST_TOLERANCE = 0.001;
const PAIR_LABELS = { 6: "前", 7: "百个", 10: "后" };

function fieldOf(source, key) {
  return source !== null && typeof source === "object" ? source[key] : undefined;
}

function firstPresent(...values) {
  return values.find((value) => value !== undefined && value !== null && value !== "");
}

function roundCents(value) {
  return Math.round(value * 100) / 100;
}

function sameCost(a, b) {
  return Math.abs(a - b) <= COST_TOLERANCE;
}

// The batch this execution carries.
function payloadSelections() {
  const execution = payloadValue("execution");
  return isObject(execution) && Array.isArray(execution.selections) ? execution.selections.filter(isObject) : [];
}

function expectedCostOf(selections) {
  return roundCents(selections.reduce((sum, selection) => sum + finite(selection.amount), 0));
}

// "<targetIssue>:<planId>:<route>:<items>", the items "<dataType or code>:<amount>"
// sorted: the key under which this page remembers a clicked batch.
function submissionKey() {
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : {};
  const issue = textValue(payloadValue("targetIssue") || execution.targetIssue);
  const items = payloadSelections()
    .map((selection) => `${textValue(firstPresent(selection.dataType, selection.code) ?? "")}:${String(finite(selection.amount))}`)
    .sort();
  return `${issue}:${textValue(payloadValue("planId"))}:${textValue(execution.route)}:${items.join(",")}`;
}

function hasSuccessText(value) {
  const text = normalizeText(value).trim();
  return text !== "" && (LEGACY_SUCCESS_SUMMARY.test(text) || (SUCCESS_TEXT.test(text) && !FAILURE_TEXT.test(text)));
}

function isSummaryText(text) {
  return LEGACY_SUCCESS_SUMMARY.test(text) || LEGACY_PARTIAL_SUMMARY.test(text);
}

function isDuplicateOrderText(value) {
  return DUPLICATE_ORDER_TEXT.test(normalizeText(value));
}

function isTransientServerRejection(value) {
  return TRANSIENT_REJECTION.test(normalizeText(value));
}

// A short human message about an order, not a page's script text.
function isCredibleOrderFeedback(value) {
  const text = normalizeText(value).trim();
  if (text === "" || text.length > 320 || (text.match(/\n/g) || []).length > 5) return false;
  if (CODE_LIKE.test(text)) return false;
  return ORDER_WORD.test(text) && OUTCOME_WORD.test(text);
}

// Page text without the round's countdown labels.
function withoutCountdown(value) {
  return normalizeText(value).replace(COUNTDOWN_PHRASE, " ").trim();
}

// A refusal told by the page: credible order feedback with a failure word
// that is no success summary (下注成功：5注，失败1注 reports an order taken).
function isPageRefusal(text) {
  const cue = withoutCountdown(text);
  if (ROUND_STATE_ONLY.test(cue.replace(/\s+/g, ""))) return false;
  return isCredibleOrderFeedback(cue) && FAILURE_TEXT.test(cue) && !isSummaryText(cue);
}

// Clears away the layers opened since the click that tell a refusal: by
// their cancel or close control, else by the confirm control of a notice
// that has no other and neither asks nor offers to send again ("点击确定重新
// 提交"). Any other layer is left to the user: confirming it could send an
// order again.
const ASKS_OR_SENDS_AGAIN = /[?？]|是否|重新|再次|重试|重发|继续/;
function dismissRefusalLayers(layersBefore = []) {
  const before = Array.from(layersBefore);
  for (const layer of openLayers()) {
    if (before.some((old) => old === layer || old.contains(layer))) continue;
    const text = normalizeText(layer.innerText || layer.textContent || "");
    if (!isPageRefusal(text)) continue;
    const controls = layerControls(layer);
    const confirmable = controls.length === 1 && !ASKS_OR_SENDS_AGAIN.test(text);
    const control = dismissControl(layer) || (confirmable && confirmControl(layer)) || null;
    if (control) control.click();
  }
}

function parseResponseBody(value) {
  if (value !== null && typeof value === "object") return value;
  try {
    return JSON.parse(textValue(value));
  } catch (parseError) {
    return null;
  }
}

function countOf(root, data, keys) {
  for (const key of keys) {
    const value = firstPresent(fieldOf(root, key), fieldOf(data, key));
    if (value !== undefined) return optionalFinite(value);
  }
  return null;
}

function messageField(value) {
  return typeof value === "string" || typeof value === "number" ? normalizeText(value).trim() : "";
}

function responseMessage(value) {
  const data = apiData(value);
  for (const source of [value, data]) {
    for (const key of ["msg", "message", "error"]) {
      const text = messageField(fieldOf(source, key));
      if (text) return text;
    }
  }
  const counts = ["scc", "successCode", "fdc", "failCode"].some((key) => fieldOf(value, key) != null || fieldOf(data, key) != null);
  if (!counts) return "";
  const accepted = finite(firstPresent(fieldOf(value, "scc"), fieldOf(data, "scc"), fieldOf(value, "successCode"), fieldOf(data, "successCode")));
  const refused = finite(firstPresent(fieldOf(value, "fdc"), fieldOf(data, "fdc"), fieldOf(value, "failCode"), fieldOf(data, "failCode")));
  return `下注成功：${accepted}注，失败${refused}注`;
}

function responseUser(value) {
  const data = apiData(value);
  const user = firstPresent(fieldOf(value, "user"), fieldOf(data, "user"), fieldOf(value, "account"), fieldOf(data, "account"));
  return isObject(user) ? user : null;
}

function responseBalance(value) {
  const user = responseUser(value);
  const figure = firstPresent(
    fieldOf(user, "balance"),
    fieldOf(user, "available"),
    fieldOf(user, "CM_surplus"),
    fieldOf(user, "CM"),
    fieldOf(value, "balance"),
    fieldOf(apiData(value), "balance"),
  );
  return figure === undefined ? null : optionalFinite(figure);
}

function receiptIssue(value, fallback = "") {
  return firstIssue(textValue(value)) || firstIssue(textValue(fallback));
}

// The compact order message "[issue]期 … 组<n>扣<amount>余:<balance>"; only
// the first one in the text counts, and none when it names another issue.
function parseLiveReceipt(source, targetIssue = "", pattern = RECEIPT_MESSAGE) {
  const text = normalizeText(source);
  const match = pattern.exec(text);
  if (!match) return null;
  const target = textValue(targetIssue).trim();
  if (target && match[1] !== target) return null;
  return { issue: match[1], groups: Number(match[2]), deducted: Number(match[3]), balance: Number(match[4]), text: match[0] };
}

// Where an answer describes its order: a nested order record, else the
// answer's data with its root fields laid over it.
function answerParts(value) {
  const data = apiData(value);
  const root = isObject(value) ? value : {};
  const nested = ["receipt", "order", "betOrder"]
    .flatMap((key) => [fieldOf(value, key), fieldOf(data, key)])
    .find(isObject);
  const source = nested || (isObject(data) ? { ...data, ...root } : root);
  const list = [source.list, fieldOf(data, "list"), root.list].find(Array.isArray);
  return { data, root, source, list };
}

// The order or batch number an answer names; the legacy panels call it batId.
function answerOrderNo(value) {
  const { source } = answerParts(value);
  return textValue(firstPresent(source.order_no, source.orderno, source.orderNo, source.batId, source.batchId) || "").trim();
}

// The order an answer names, with issue, groups, amount and balance; null
// unless all four are there.
function responseReceipt(value, fallbackIssue = payloadValue("targetIssue")) {
  const { data, source, list } = answerParts(value);
  const text = `${responseMessage(value)} ${textValue(firstPresent(source.rawMessage, source.message) || "")}`.trim();
  // An order message is short: it is looked for at the head of the text, so
  // a long answer costs no time.
  const match = parseLiveReceipt(text.slice(0, RECEIPT_SEARCH_LIMIT), "", RECEIPT_MESSAGE_LOOSE);
  const issue = receiptIssue(firstPresent(source.issue, source.period, source.period_no, match && match.issue), fallbackIssue);
  const groups = finite(firstPresent(source.groups, source.count, source.groupCount, source.scc, list && list.length ? list.length : undefined, match && match.groups));
  const deductedValue = firstPresent(source.deducted, source.cost, source.amount, source.CM, match && match.deducted);
  const deducted = deductedValue === undefined ? null : optionalFinite(deductedValue);
  const balanceValue = firstPresent(source.balance, source.available, responseBalance(value), match && match.balance);
  const balance = balanceValue === undefined ? null : optionalFinite(balanceValue);
  if (!/^\d{1,8}$/.test(issue) || !(groups > 0) || deducted === null || deducted < 0 || balance === null) return null;
  return { issue, groups, deducted, balance, orderNo: answerOrderNo(value), rawMessage: text, evidence: "order-response" };
}

function parseEvent(event) {
  const body = parseResponseBody(event && event.body);
  const root = isObject(body) ? body : {};
  const data = apiData(body);
  const message = responseMessage(body);
  const codeValue = firstPresent(root.code, fieldOf(data, "code"), root.status, fieldOf(data, "status"));
  const code = codeValue === undefined ? null : optionalFinite(codeValue);
  const successCount = countOf(root, data, ["scc", "successCode", "success_count"]);
  const failureCount = countOf(root, data, ["fdc", "failCode", "fail_count"]);
  const credible = isCredibleOrderFeedback(message);
  const bothCounts = successCount !== null && failureCount !== null;
  const partial = LEGACY_PARTIAL_SUMMARY.test(message) || (bothCounts && successCount > 0 && failureCount > 0);
  const summarySuccess = isSummaryText(message);
  // A client error refuses; a server error only when the platform's own
  // answer says something: a gateway's page in its place (a time-out, a
  // proxy error) leaves open whether the order was booked behind it.
  const status = finite(event && event.status);
  const codeFailure = code !== null && code !== 0 && code !== 200 && !partial;
  const statedFailure =
    (status >= 400 && (status < 500 || body !== null)) ||
    (!partial && credible && !summarySuccess && ANSWER_FAILURE.test(message)) ||
    (bothCounts && successCount <= 0 && failureCount > 0);
  const failure = statedFailure || codeFailure;
  // Some platforms answer success with code 1: an answer whose own words say
  // the order was taken while only its code says no is no certain refusal.
  const saysTaken = summarySuccess || (credible && ANSWER_SUCCESS.test(message) && !ANSWER_FAILURE.test(message));
  const refused = statedFailure || (codeFailure && !saysTaken);
  const success =
    root.ok === true ||
    root.success === true ||
    fieldOf(data, "ok") === true ||
    fieldOf(data, "success") === true ||
    code === 0 ||
    code === 200 ||
    (successCount !== null && successCount > 0) ||
    (credible && ANSWER_SUCCESS.test(message));
  const ok = success && !failure;
  return {
    ok,
    refused,
    code,
    message,
    successCount,
    failureCount,
    partial,
    raw: body !== null ? body : textValue(event && event.body),
    user: responseUser(body),
    balance: responseBalance(body),
    duplicateOrder: isDuplicateOrderText(message),
    receipt: responseReceipt(body),
    evidence: ok ? "order-response" : "order-rejection",
    event,
  };
}

// The platform's answer to an order request sent after `orderSeq`: a POST
// that got an answer, at an order address or with order feedback. Polls and
// order lists (GET), and requests without an answer, never are.
function isOrderAnswer(event, parsed) {
  return (
    event.method === "POST" &&
    finite(event.status) > 0 &&
    (isOrderResponseUrl(event.url) || isCredibleOrderFeedback(parsed.message))
  );
}

// The platform's message elements on show, each with its text.
function layerMessages() {
  return Array.from(document.querySelectorAll(MESSAGE_ELEMENTS))
    .filter(visible)
    .map((element) => ({ element, text: normalizeText(element.innerText || element.textContent || "").trim() }))
    .filter((message) => message.text !== "");
}

// The message text shown since the click: messages that were not on show
// before it, or that say something else now.
function freshLayerText(before) {
  return layerMessages()
    .filter((message) => !before || before.get(message.element) !== message.text)
    .map((message) => message.text)
    .join("\n")
    .slice(-LAYER_TEXT_LIMIT);
}

// The texts of the text nodes in and under a node, script and style left
// out; walked without recursion, however deep the page nests.
function textPieces(node) {
  const pieces = [];
  if (!node) return pieces;
  const take = (text) => {
    const piece = normalizeText(text || "").trim();
    if (piece) pieces.push(piece);
  };
  if (node.nodeType === 3) {
    take(node.data);
    return pieces;
  }
  if (node.nodeType !== 1 && node.nodeType !== 9 && node.nodeType !== 11) return pieces;
  if (/^(?:SCRIPT|STYLE|NOSCRIPT|TEMPLATE)$/.test(node.nodeName)) return pieces;
  const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    if (!text.parentNode || !/^(?:SCRIPT|STYLE|NOSCRIPT)$/.test(text.parentNode.nodeName)) take(text.data);
  }
  return pieces;
}

// The text that appears on the page from now on, piece by piece: the text
// nodes added and the texts changed, leaving out every text the page already
// showed when the watch began. Pages re-set their labels at every poll and
// draw whole lists anew for one new line: an old line drawn again is no news.
function watchPageText() {
  const pieces = [];
  const shown = new Set(textPieces(document.body));
  const fresh = (text) => text && !shown.has(text);
  const take = (records) => {
    for (const record of records) {
      if (record.type === "characterData") {
        const text = normalizeText(record.target.data || "").trim();
        if (fresh(text) && text !== normalizeText(record.oldValue || "").trim()) pieces.push(text);
        continue;
      }
      const removed = new Set(Array.from(record.removedNodes, textPieces).flat());
      for (const node of record.addedNodes) {
        for (const text of textPieces(node)) if (fresh(text) && !removed.has(text)) pieces.push(text);
      }
    }
  };
  let observer = null;
  if (typeof MutationObserver === "function" && document.body) {
    observer = new MutationObserver(take);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, characterDataOldValue: true });
  }
  return {
    pieces() {
      if (observer) take(observer.takeRecords());
      return pieces;
    },
    text() {
      return this.pieces().join("\n").slice(-PAGE_DELTA_LIMIT);
    },
    stop() {
      if (observer) observer.disconnect();
      observer = null;
    },
  };
}

function shownBalance() {
  return optionalFinite(elementText(SHOWN_BALANCE));
}

function cartState() {
  return {
    issue: firstIssue(elementText("#WS_cart_periodno")),
    orderNo: elementText("#WS_cart_orderno"),
    text: normalizeText(selectorListText("#cart")).trim(),
  };
}

function patternOf(selection) {
  const type = normalizeDataType(selection.dataType);
  return type ? type.slice(type.lastIndexOf(":") + 1).replace(/口/g, "X") : "";
}

// The shell's cart after an order, when it shows a new order number for the
// target issue with every selection and the batch's cost.
function pageCartReceipt(expectedCost, before = null) {
  const cart = cartState();
  if (!cart.issue || cart.issue !== firstIssue(textValue(payloadValue("targetIssue")))) return null;
  if (!cart.orderNo || !cart.text || (before && before.orderNo === cart.orderNo)) return null;
  const selections = payloadSelections();
  if (selections.length === 0) return null;
  const compact = cart.text.toUpperCase().replace(/\s+/g, "");
  const shown = (selection) => {
    const pattern = patternOf(selection);
    const code = textValue(selection.code).trim().toUpperCase();
    const label = PAIR_LABELS[textValue(selection.dataType).split(":")[0]];
    return (
      (pattern && compact.includes(pattern)) ||
      (code && (compact.includes(code) || (label && (compact.includes(`${code}${label}`) || compact.includes(`${label}${code}`)))))
    );
  };
  if (!selections.every(shown)) return null;
  const cost = optionalFinite(expectedCost);
  if (cost !== null && !(cart.text.match(/\d+(?:\.\d+)?/g) || []).some((number) => sameCost(Number(number), cost))) return null;
  return {
    ok: true,
    code: 0,
    message: `页面账单已核验，订单号 ${cart.orderNo}`,
    receipt: {
      issue: cart.issue,
      groups: selections.length,
      deducted: cost,
      balance: shownBalance(),
      orderNo: cart.orderNo,
      rawMessage: cart.text.slice(0, CART_TEXT_LIMIT),
      evidence: "page-cart-receipt",
    },
    evidence: "page-cart-receipt",
  };
}

function txtImportPreviewState() {
  const panel = document.querySelector("#lm");
  const upload = document.querySelector("#fup");
  const shown = Boolean(panel) && !panel.hidden && visible(panel);
  const count = panel
    ? Array.from(panel.querySelectorAll("#showTex td:not([name='amount'])")).filter(
        (cell) => textValue(cell.textContent).trim() !== "" && !cell.querySelector("input"),
      ).length
    : 0;
  return { active: shown && count > 0, count, visible: shown, uploadValue: upload ? textValue(upload.value) : "" };
}

function txtImportPreviewCompleted(before) {
  if (!before || !before.active || !before.uploadValue) return false;
  const now = txtImportPreviewState();
  return (!now.visible || now.count === 0) && !now.uploadValue;
}

function betPattern(value) {
  return textValue(value).trim().toUpperCase().replace(/口/g, "X");
}

// The bets a batch expects in an order list: patterns, else the padded codes.
function expectedBets(selections) {
  return selections.map((selection) =>
    selection.dataType != null && textValue(selection.dataType).trim() !== ""
      ? betPattern(textValue(selection.dataType).split(":").pop())
      : betPattern(textValue(selection.code).padStart(3, "0")),
  );
}

function sameSet(a, b) {
  const left = new Set(a);
  const right = new Set(b);
  return left.size === right.size && [...left].every((value) => right.has(value));
}

function listOf(event) {
  const data = apiData(parseResponseBody(event && event.body));
  const list = Array.isArray(data) ? data : fieldOf(data, "list");
  return { data, list: Array.isArray(list) ? list.filter(isObject) : [] };
}

// "YYYY-MM-DD HH:mm:ss" as the platforms list it, in the page's local time.
function listTime(value) {
  const match = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{2})(?::(\d{2}))?/.exec(textValue(value).trim());
  if (match) return new Date(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +(match[6] || 0)).getTime();
  const parsed = Date.parse(textValue(value));
  return Number.isFinite(parsed) ? parsed : null;
}

function itemIssue(item, data) {
  return firstIssue(textValue(firstPresent(item.period_no, item.periodNo, item.period, item.issue, fieldOf(data, "period_no"), fieldOf(data, "issue")) || ""));
}

// Items grouped by their order key; items without a key are left out.
function groupByKey(items, keys) {
  const groups = new Map();
  for (const item of items) {
    const key = textValue(firstPresent(...keys.map((name) => item[name])) || "").trim();
    if (!key) continue;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(item);
  }
  return groups;
}

// The orders the platform's lists held right before this batch's click
// (`keys`, with `complete` false when a list could not be read then); null
// outside a submission. During a submission none of them proves the batch:
// an order placed before it (by the user on a phone, say) is not its order,
// and with a list unread no listed order proves it.
let ordersBeforeBatch = null;

function listedBeforeBatch(orderKey) {
  return ordersBeforeBatch !== null && (!ordersBeforeBatch.complete || ordersBeforeBatch.keys.has(textValue(orderKey)));
}

// The order keys of the target issue in every order list captured so far.
const ORDER_KEYS = ["order_no", "orderNo", "batId", "batchId", "ordId", "id", "betNo"];
function listedOrderKeys(targetIssue) {
  const target = firstIssue(textValue(targetIssue));
  const keys = new Set();
  for (const event of capturedEvents()) {
    if (!event || !(SHELL_ORDER_LIST.test(textValue(event.url)) || LEGACY_ORDER_LIST.test(textValue(event.url)))) continue;
    const { data, list } = listOf(event);
    for (const item of list) {
      if (itemIssue(item, data) !== target) continue;
      for (const name of ORDER_KEYS) {
        const key = textValue(item[name] ?? "").trim();
        if (key) keys.add(key);
      }
    }
  }
  return keys;
}

// The legacy panels' order list proves a batch when one of its batches for
// the target issue, accepted and placed within two minutes of the reading,
// holds exactly the batch's bets at the batch's cost. A list proves the
// order, not the balance after it.
function legacyKdReceipt(event, selections, expectedCost = null, claimKey = "") {
  if (!event || !LEGACY_ORDER_LIST.test(textValue(event.url)) || selections.length === 0 || listsProveNothing()) return null;
  const { data, list } = listOf(event);
  if (list.length === 0) return null;
  const target = firstIssue(textValue(payloadValue("targetIssue")));
  const expected = expectedBets(selections);
  const readAt = Date.parse(textValue(event.capturedAt));
  const accepted = list.filter((item) => {
    if (itemIssue(item, data) !== target) return false;
    if (String(firstPresent(item.ordStat, item.status)) !== "1") return false;
    if (item.ordTime == null) return true;
    const placedAt = listTime(item.ordTime);
    return placedAt !== null && Number.isFinite(readAt) && readAt - placedAt <= KD_ORDER_AGE_MS;
  });
  const batches = [...groupByKey(accepted, ["batId", "batchId", "ordId", "orderNo", "betNo"]).entries()].filter(
    ([key, items]) =>
      sameSet(items.map((item) => betPattern(firstPresent(item.betNo, item.betNumber, item.bet_text))), expected) &&
      !listedBeforeBatch(key) &&
      !claimedByAnother([orderIdentity(target, key)], claimKey),
  );
  if (batches.length === 0) return null;
  batches.sort(([, a], [, b]) => textValue(b[0].ordTime).localeCompare(textValue(a[0].ordTime)));
  const [, items] = batches[0];
  const groups = new Set(items.map((item) => betPattern(firstPresent(item.betNo, item.betNumber, item.bet_text)))).size;
  const deducted = roundCents(items.reduce((sum, item) => sum + finite(firstPresent(item.amt, item.amount, item.money)), 0));
  const cost = optionalFinite(expectedCost);
  if (cost !== null && cost > 0 && !sameCost(deducted, cost)) return null;
  return {
    issue: target,
    groups,
    deducted,
    balance: null,
    orderNo: textValue(firstPresent(items[0].batId, items[0].ordId) || ""),
    rawMessage: `传统订单接口已核验 ${groups} 注，成功状态 ordStat=1`,
    evidence: "legacy-orders-kd",
  };
}

// What the page must remember across executions (the batches it clicked,
// the orders that proved a plan) lives in a page global and, so that a
// reload of the page does not forget it, in the tab's session storage.
function pageMemory(name, valid) {
  if (Array.isArray(window[name])) return window[name];
  let kept = [];
  try {
    const stored = JSON.parse(window.sessionStorage.getItem(name) || "[]");
    if (Array.isArray(stored)) kept = stored.filter(valid);
  } catch (storageError) {
    kept = [];
  }
  window[name] = kept;
  return kept;
}

function keepPageMemory(name) {
  try {
    window.sessionStorage.setItem(name, JSON.stringify(window[name]));
  } catch (storageError) {
    // Without storage the page global still holds it until a reload.
  }
}

// Orders that proved a plan in this page, each with the submission key of
// that plan: an order proves no second plan.
const CLAIMED_ORDERS_LIMIT = 300;

function claimedOrders() {
  return pageMemory("__zarnQuendClaimedOrders", (claim) => isObject(claim) && typeof claim.id === "string");
}

// An order is known by its issue and its number: a platform may number its
// orders per issue or per day.
function orderIdentity(issue, orderNo) {
  return `order:${firstIssue(textValue(issue)) || textValue(issue).trim()}:${textValue(orderNo).trim()}`;
}

function orderIdentities(receipt, event = null) {
  const ids = [];
  const orderNo = textValue(receipt && receipt.orderNo).trim();
  if (orderNo) ids.push(orderIdentity(textValue(receipt.issue) || textValue(payloadValue("targetIssue")), orderNo));
  if (event && event.seq != null) ids.push(`event:${event.seq}`);
  return ids;
}

// The orders that the console's ledger binds to a plan of the target issue,
// given in the payload: it outlives the page's storage, so it is what counts.
function boundElsewhere(ids) {
  const planId = textValue(payloadValue("planId"));
  const target = textValue(payloadValue("targetIssue"));
  const bound = Array.isArray(payloadValue("boundOrders")) ? payloadValue("boundOrders") : [];
  return bound.some(
    (order) => isObject(order) && ids.includes(orderIdentity(order.issue || target, order.orderNo)) && textValue(order.planId) !== planId,
  );
}

function claimedByAnother(ids, key) {
  return boundElsewhere(ids) || claimedOrders().some((claim) => ids.includes(claim.id) && claim.key !== key);
}

// While a plan of the same issue, codes and cost stands confirmed without an
// order number, a listed order of those codes may be that plan's: no order
// list proves this batch then.
function listsProveNothing() {
  return payloadValue("unnumberedTwin") === true;
}

function claimOrder(ids, key) {
  const claims = claimedOrders();
  for (const id of ids) {
    if (!claims.some((claim) => claim.id === id)) claims.push({ id, key });
  }
  if (claims.length > CLAIMED_ORDERS_LIMIT) claims.splice(0, claims.length - CLAIMED_ORDERS_LIMIT);
  keepPageMemory("__zarnQuendClaimedOrders");
}

// How many of the batch an accepted answer took: all of it, fewer only when
// the answer says codes were refused (a refused count, the partial summary);
// null when it names fewer codes than the batch without saying any was
// refused (that answer proves no part of the batch). `listed` is the count
// the answer gives.
function answerAccepted(parsed, planned, listed) {
  const count = optionalFinite(listed);
  if (parsed.partial) return acceptedPart(planned, firstPresent(parsed.successCount > 0 ? parsed.successCount : undefined, count ?? undefined));
  if (planned > 0 && count !== null && count > 0 && count < planned) return null;
  return acceptedPart(planned, planned > 0 ? planned : count);
}

// How many of the batch the platform took: its count, never more than the
// batch (no batch size on the text-command path), with the shortfall.
function acceptedPart(planned, count) {
  const counted = Math.max(0, Math.trunc(finite(count)));
  if (!(planned > 0)) return { accepted: counted, shortfall: null };
  const accepted = counted > 0 ? Math.min(planned, counted) : planned;
  return { accepted, shortfall: dispatchShortfall(planned, accepted) };
}

// How long the wait for the platform's answer may take: the response time,
// 12 s when it is 0 or not a number, at least 1.5 s.
function responseLimitMs(timeoutMilliseconds) {
  return Math.max(RESPONSE_FLOOR_MS, finite(timeoutMilliseconds) || RESPONSE_DEFAULT_MS);
}

// What a submission records right before its click: the capture's number and
// the layers open (section 5), the messages on show, the shell's cart and the
// balance shown, and a watch on the text that appears from then on.
function markBeforeClick() {
  return {
    ...beforeSubmitClick(),
    messages: new Map(layerMessages().map((message) => [message.element, message.text])),
    cart: cartState(),
    balance: shownBalance(),
    watch: watchPageText(),
  };
}

// The codes an order answer lists, as patterns ("5XX") or bare codes.
function listedCodes(value) {
  const { list } = answerParts(value);
  return (list || [])
    .filter(isObject)
    .map((item) => listCode(firstPresent(item.num, item.betNo, item.betNumber, item.bet_text, item.data_type, item.dataType, item.code) ?? ""))
    .filter(Boolean);
}

// Why an accepted answer is the order of something else than this batch:
// it names another issue, codes the batch does not hold, or more money than
// the batch costs. Empty when nothing in it speaks against the batch. A
// listed bare code ("5") stands for the pattern with the same digits.
function foreignOrderReason(parsed, selections, target, expectedCost) {
  const { source } = answerParts(parsed.raw);
  const issue = receiptIssue(firstPresent(source.issue, source.period, source.period_no) ?? "");
  if (issue && target && issue !== target) return `期号 ${issue}`;
  const expected = expectedBets(selections);
  const ours = (code) => expected.some((bet) => bet === code || (!code.includes("X") && bet.replace(/X/g, "") === code));
  if (expected.length > 0 && !listedCodes(parsed.raw).every(ours)) return "号码";
  const deducted = parsed.receipt ? optionalFinite(parsed.receipt.deducted) : null;
  if (deducted !== null && expectedCost !== null && expectedCost > 0 && deducted > expectedCost + COST_TOLERANCE) return `金额 ${deducted}`;
  return "";
}

function cueReceipt(issue, groups, deducted, balance, message) {
  return responseReceipt({ issue, groups, deducted, balance, message });
}

// Waits for the platform's answer to this submission's order and decides:
// accepted with a receipt, refused, or (at the limit) unconfirmed. `mark` is
// what markBeforeClick recorded; options: expectedCost, importPreviewBefore,
// claimKey (the submission key, for the order lists).
async function waitOrderResponse(mark, timeoutMilliseconds, options = {}) {
  const start = isObject(mark) ? mark : { orderSeq: finite(mark) };
  const startSeq = finite(start.orderSeq);
  const watch = start.watch || watchPageText();
  const selections = payloadSelections();
  const planned = selections.length;
  const target = textValue(payloadValue("targetIssue"));
  const beforeBalance = optionalFinite(firstPresent(options.beforeBalance, start.balance));
  const expectedCost = optionalFinite(options.expectedCost);
  const diagnostics = { beforeBalance, expectedCost, observedBalance: beforeBalance, responseUrls: [], responseEvents: [] };
  // The click's own order request is the first one started after it; an
  // answer without a number is the batch's only while the capture counted
  // no order request since the click (the page bypassed the request objects).
  const startedBefore = optionalFinite(start.ordersStarted);
  const ownAnswer = (event) =>
    startedBefore === null ||
    event.request === startedBefore + 1 ||
    (event.request == null && orderRequestsStarted() === startedBefore);
  // Once an order of something else was answered since the click, a cue of
  // the page (a drop of the balance, a receipt line, the cart) may tell of
  // that order: only an answer or an order list naming this batch proves it then.
  let foreignOrder = false;
  const exactDrop = (now, cost) =>
    !foreignOrder && beforeBalance !== null && now !== null && cost !== null && cost > 0 && sameCost(beforeBalance - now, cost);
  // Each answer is read once per wait: a page's answers may be long.
  const readings = new Map();
  const reading = (event) => {
    if (!readings.has(event.seq)) {
      readings.set(event.seq, { parsed: parseEvent(event), listed: legacyKdReceipt(event, selections, expectedCost, options.claimKey || "") });
    }
    return readings.get(event.seq);
  };
  const recorded = new Set();
  const record = (event, parsed) => {
    if (recorded.has(event.seq)) return;
    recorded.add(event.seq);
    diagnostics.responseUrls.push(textValue(event.url));
    const body = typeof parsed.raw === "string" ? normalizeText(parsed.raw) : JSON.stringify(parsed.raw);
    diagnostics.responseEvents.push({
      url: textValue(event.url),
      method: event.method,
      status: event.status,
      message: parsed.message.slice(0, 300),
      code: parsed.code,
      body: textValue(body).slice(0, LAYER_TEXT_LIMIT),
    });
  };
  const decided = (outcome) => ({ ...outcome, diagnostics });
  const cueAccepted = (message, evidence, receipt) => decided({ ok: true, code: 0, message, evidence, receipt });
  const pageRefusal = (message) => {
    dismissRefusalLayers(start.layers || []);
    return decided({ ok: false, code: 9, message, fromPage: true });
  };
  const deadline = Date.now() + responseLimitMs(timeoutMilliseconds);
  let nextListCheck = 0;
  try {
    for (;;) {
      const others = startedBefore === null ? 0 : orderRequestsStarted() - startedBefore - 1;
      if (others > 0) {
        diagnostics.otherOrderRequests = others;
        return { ok: false, unconfirmed: true, otherOrders: others, diagnostics };
      }
      for (const event of capturedEvents()) {
        if (!event || !(event.seq > startSeq)) continue;
        if (!isOrderResponseUrl(event.url) && event.method !== "POST") continue;
        const { parsed, listed } = reading(event);
        record(event, parsed);
        if (listed) {
          return decided({ ok: true, code: 0, message: listed.rawMessage, receipt: listed, evidence: "legacy-orders-kd", claims: orderIdentities(listed) });
        }
        if (!isOrderAnswer(event, parsed) || !ownAnswer(event)) continue;
        const foreign = parsed.ok ? foreignOrderReason(parsed, selections, target, expectedCost) : "";
        if (foreign) {
          if (!recorded.has(`foreign:${event.seq}`)) {
            recorded.add(`foreign:${event.seq}`);
            (diagnostics.foreignOrders = diagnostics.foreignOrders || []).push({ url: textValue(event.url), seq: event.seq, reason: foreign });
          }
          foreignOrder = true;
          continue;
        }
        const taken = parsed.ok ? answerAccepted(parsed, planned, parsed.receipt ? parsed.receipt.groups : parsed.successCount) : null;
        if (parsed.ok && !taken) {
          diagnostics.fewerCodes = true;
          return { ok: false, unconfirmed: true, diagnostics };
        }
        if (parsed.ok && parsed.receipt) {
          const { accepted, shortfall } = taken;
          const receipt = { ...parsed.receipt, groups: accepted, ...(shortfall ? { shortfall } : {}) };
          return decided({ ...parsed, receipt, claims: orderIdentities(receipt, event) });
        }
        // An answer that neither takes nor refuses the order (a text that
        // cannot be read) decides nothing.
        if (!parsed.ok) {
          if (parsed.refused) return decided(parsed);
          continue;
        }
        const now = parsed.balance !== null ? parsed.balance : shownBalance();
        const { accepted, shortfall } = taken;
        const cost = expectedCost !== null && shortfall ? roundCents((expectedCost * accepted) / planned) : expectedCost;
        diagnostics.observedBalance = now;
        if (accepted > 0 && exactDrop(now, cost)) {
          const receipt = {
            issue: target,
            groups: accepted,
            deducted: cost,
            balance: now,
            orderNo: answerOrderNo(parsed.raw),
            rawMessage: parsed.message || "服务器订单接口已确认",
            evidence: "order-response",
            ...(shortfall ? { shortfall } : {}),
          };
          return decided({ ...parsed, receipt, evidence: "order-response", claims: orderIdentities(receipt, event) });
        }
      }

      // The panel clears its import preview once the order went through.
      if (options.importPreviewBefore && txtImportPreviewCompleted(options.importPreviewBefore)) {
        const now = shownBalance();
        Object.assign(diagnostics, { txtImportCleared: true, observedBalance: now });
        if (exactDrop(now, expectedCost)) {
          return cueAccepted("TXT 导入后页面已清空预览，且余额按本批成本精确扣减", "page-txt-import-success", {
            issue: target,
            groups: planned,
            deducted: expectedCost,
            balance: now,
            rawMessage: "TXT 导入后页面已清空预览，余额扣减与本批成本一致",
            evidence: "page-txt-import-success",
          });
        }
      }

      const fresh = withoutCountdown(freshLayerText(start.messages));
      if (fresh) {
        const now = shownBalance();
        if (hasSuccessText(fresh) && exactDrop(now, expectedCost)) {
          diagnostics.observedBalance = now;
          return cueAccepted(fresh, "page-success", withEvidence(cueReceipt(target, planned, expectedCost, now, fresh), "page-success"));
        }
        if (isPageRefusal(fresh)) return pageRefusal(fresh);
      }

      const pieces = watch.pieces();
      if (pieces.length > 0) {
        const delta = withoutCountdown(watch.text());
        const tail = delta.slice(-LAYER_TEXT_LIMIT);
        // A receipt line proves the batch only at its cost and within its
        // size: a message list may show other orders of the same round.
        const fitsBatch = (line) =>
          Boolean(line) &&
          (planned === 0 || line.groups <= planned) &&
          (expectedCost === null || !(expectedCost > 0) || sameCost(line.deducted, expectedCost));
        const message = foreignOrder
          ? null
          : [delta, ...pieces].map((text) => parseLiveReceipt(text, target)).find(fitsBatch) || null;
        if (message) {
          diagnostics.bodyFeedback = tail;
          const { issue, groups, deducted, balance } = message;
          return cueAccepted(tail, "page-message", { issue, groups, deducted, balance, orderNo: "", rawMessage: tail, evidence: "page-message" });
        }
        const now = shownBalance();
        if (hasSuccessText(delta) && exactDrop(now, expectedCost)) {
          diagnostics.bodyFeedback = tail;
          return cueAccepted(tail, "page-message", withEvidence(cueReceipt(target, planned, expectedCost, now, tail), "page-message"));
        }
        const refusal = pieces.find(isPageRefusal);
        if (refusal) {
          diagnostics.bodyFeedback = tail;
          return pageRefusal(withoutCountdown(refusal).slice(-LAYER_TEXT_LIMIT));
        }
      }

      // A balance that fell by the batch's cost may tell of another client
      // of the account: it only starts the read-only order-list check, which
      // must find the batch's own codes (a legacy list is read above).
      if (beforeBalance !== null && expectedCost !== null && expectedCost > 0 && Date.now() >= nextListCheck) {
        const now = shownBalance();
        if (exactDrop(now, expectedCost)) {
          diagnostics.observedBalance = now;
          diagnostics.balanceDrop = true;
          nextListCheck = Date.now() + LIST_CHECK_PAUSE_MS;
          diagnostics.orderListChecks = finite(diagnostics.orderListChecks) + 1;
          const listed = await orderListProof(target, expectedCost, startSeq, options.claimKey || "", deadline);
          if (listed) {
            const receipt = { ...listed, balance: now };
            return decided({ ok: true, code: 0, message: listed.rawMessage, receipt, evidence: listed.evidence, claims: orderIdentities(listed) });
          }
        }
      }

      const cart = foreignOrder ? null : pageCartReceipt(expectedCost, start.cart);
      if (cart) {
        diagnostics.observedBalance = cart.receipt.balance;
        return decided({ ...cart, claims: orderIdentities(cart.receipt) });
      }

      if (Date.now() >= deadline) return { ok: false, unconfirmed: true, diagnostics };
      await wait(RESPONSE_POLL_MS);
    }
  } finally {
    watch.stop();
  }
}

// The shell's order list read again after the click: its proof of the batch
// among the lists read since `sinceSeq`, or null.
async function orderListProof(target, expectedCost, sinceSeq, claimKey, deadline) {
  await refreshOrderEvidence(target, Math.min(deadline, Date.now() + LIST_CHECK_LIMIT_MS));
  const selections = payloadSelections();
  for (const event of capturedEvents()) {
    if (!event || !(event.seq > sinceSeq)) continue;
    const listed = spaOrderListReceipt(event, selections, expectedCost, target, claimKey);
    if (listed) return listed;
  }
  return null;
}

function withEvidence(receipt, evidence) {
  return receipt ? { ...receipt, evidence } : null;
}
