// ==== 9. Order lists and reconciliation =====================================
// A section of the page executor (executor.js), composed after executor-order-evidence.js.

// Whether a batch's order exists, answered without submitting anything: from
// the captured history and, for a read-only reconciliation, from the
// platforms' order lists read with plain GET requests. A proof names the
// target issue, exactly the batch's selections and, where known, its cost;
// without selections nothing proves an order.
const SHELL_ORDER_LIST = /\/Orders\/LOrder(?:\?|$)/i;
const SHELL_ORDER_LIST_PATH = "/Orders/LOrder";
const SHELL_ROUTES = ["set-o", "set-t", "import"];
const LEGACY_LIST_PATH = /\/member\/orders\/(?:kd|stop)(?:\/|$)/i;
const LEGACY_LISTS_READ = 5;
const ORDER_LIST_PAGES = 10;
const ORDER_LIST_LIMIT = 500;
const RECONCILE_BRIDGE_MS = 20000;
const RECONCILE_MARGIN_MS = 3000;
const NO_READ_CHANNEL = "页面没有可用的只读请求通道";
const NOT_RECONCILED = "只读对账暂未找到与本期、成本和号码完全一致的订单证据";

function listCode(value) {
  const text = betPattern(value);
  return text.slice(text.lastIndexOf(":") + 1);
}

// The single-page shell's order list proves a batch when one order of the
// target issue holds exactly the batch's codes at the batch's cost.
function spaOrderListReceipt(event, selections, expectedCost = null, targetIssue = payloadValue("targetIssue"), claimKey = "") {
  if (!event || !SHELL_ORDER_LIST.test(textValue(event.url)) || selections.length === 0 || listsProveNothing()) return null;
  const { data, list } = listOf(event);
  if (list.length === 0) return null;
  const target = firstIssue(textValue(targetIssue));
  const expected = selections.map((selection) =>
    textValue(selection.dataType).trim() !== "" ? listCode(normalizeDataType(selection.dataType)) : listCode(selection.code),
  );
  const typeIds = selections
    .map((selection) => normalizeDataType(selection.dataType).split(":")[0])
    .filter((type) => /^\d+$/.test(type));
  const placed = list.filter(
    (item) => itemIssue(item, data) === target && String(item.order_status) !== "5" && String(item.status) !== "5",
  );
  const cost = optionalFinite(expectedCost);
  const orders = [...groupByKey(placed, ["order_no", "orderNo", "batId", "batchId", "ordId", "id"]).entries()]
    .map(([key, items]) => ({
      key,
      items,
      codes: items.map((item) => listCode(firstPresent(item.num, item.betNo, item.betNumber))),
      cost: roundCents(items.reduce((sum, item) => sum + finite(firstPresent(item.CM, item.amt, item.amount, item.money)), 0)),
      time: listTime(firstPresent(items[0].create_at, items[0].created_at)),
    }))
    .filter(
      (order) =>
        order.items.every((item) => {
          const type = textValue(firstPresent(item.type_id, item.typeId) ?? "");
          return type === "" || typeIds.length === 0 || typeIds.includes(type);
        }) &&
        sameSet(order.codes, expected) &&
        (cost === null || !(cost > 0) || sameCost(order.cost, cost)) &&
        !listedBeforeBatch(order.key) &&
        !claimedByAnother([orderIdentity(target, order.key)], claimKey),
    );
  if (orders.length === 0) return null;
  orders.sort((a, b) => (b.time ?? -Infinity) - (a.time ?? -Infinity));
  const [order] = orders;
  const groups = new Set(order.codes).size;
  return {
    issue: target,
    groups,
    deducted: order.cost,
    balance: null,
    orderNo: order.key,
    rawMessage: `Orders/LOrder 已核验订单 ${order.key}，${groups} 注，扣 ${order.cost}`,
    evidence: "spa-orders-lorder",
  };
}

function selectionEvidenceTokens(selection) {
  const pattern = patternOf(selection);
  return pattern ? [pattern] : [textValue(selection && selection.code).trim().toUpperCase()].filter(Boolean);
}

// Every selection's pattern (or code) stands in the event's body as a whole
// token: "7XX" is not "7", and "7" is not "17". Each token is looked up
// where it occurs, so a long body costs no more than a search through it.
function eventContainsSelections(event, selections) {
  const body = event && typeof event.body === "string" ? event.body : JSON.stringify((event && event.body) ?? "");
  const text = normalizeText(body).toUpperCase().replace(/\s+/g, "").replace(/口/g, "X");
  if (!text || selections.length === 0) return false;
  const tokenChar = (char) => char !== undefined && /[0-9X]/.test(char);
  const standsAlone = (token) => {
    for (let at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + 1)) {
      if (!tokenChar(text[at - 1]) && !tokenChar(text[at + token.length])) return true;
    }
    return false;
  };
  return selections.every((selection) => selectionEvidenceTokens(selection).some(standsAlone));
}

// The first proof, oldest first, of this batch's order in the captured
// history, with the identities it claims; null without one.
function findExistingOrder(targetIssue, expectedCost, claimKey) {
  const selections = payloadSelections();
  if (selections.length === 0 || listsProveNothing()) return null;
  const target = textValue(targetIssue);
  const cost = optionalFinite(expectedCost);
  for (const event of capturedEvents()) {
    if (!event) continue;
    const listed = legacyKdReceipt(event, selections, expectedCost, claimKey);
    if (listed && (!target || listed.issue === target)) return { receipt: listed, ids: orderIdentities(listed) };
    const shell = spaOrderListReceipt(event, selections, expectedCost, target, claimKey);
    if (shell) return { receipt: shell, ids: orderIdentities(shell) };
    // During a submission only an order list, less what it held before the
    // click, may show an earlier order; an earlier answer proves nothing.
    if (ordersBeforeBatch !== null) continue;
    const parsed = parseEvent(event);
    if (!isOrderAnswer(event, parsed) || !parsed.ok || !eventContainsSelections(event, selections)) continue;
    const receipt = parsed.receipt || responseReceipt(parsed.raw, target);
    if (!receipt || (target && receipt.issue !== target)) continue;
    if (receipt.groups > selections.length) continue;
    if (cost !== null && cost > 0 && !(receipt.deducted !== null && sameCost(receipt.deducted, cost))) continue;
    const ids = orderIdentities(receipt, event);
    if (claimedByAnother(ids, claimKey)) continue;
    return { receipt, ids };
  }
  return null;
}

// The batch's order proven from the history and claimed for this batch.
function reconcileExistingOrder(targetIssue, expectedCost, claimKey = submissionKey()) {
  const found = findExistingOrder(targetIssue, expectedCost, claimKey);
  if (!found) return null;
  claimOrder(found.ids, claimKey);
  return found.receipt;
}

function pageRequestFunction() {
  const original = window.__zarnQuendOriginalFetch;
  if (typeof original === "function") return original;
  return typeof window.fetch === "function" ? window.fetch : null;
}

function appendOrderEvent(url, status, body) {
  if (typeof window.__zarnQuendEmitOrderEvent === "function") {
    window.__zarnQuendEmitOrderEvent({ url, method: "GET", status, body });
  }
}

function localDay(offsetDays) {
  const day = new Date();
  day.setDate(day.getDate() - offsetDays);
  const pad = (value) => String(value).padStart(2, "0");
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

function legacyListUrls() {
  const urls = [];
  let entries = [];
  try {
    entries = performance.getEntriesByType("resource");
  } catch (timingError) {
    entries = [];
  }
  for (const entry of entries) {
    try {
      const url = new URL(entry.name, location.href);
      if (url.origin === location.origin && LEGACY_LIST_PATH.test(url.pathname) && !urls.includes(url.href)) urls.push(url.href);
    } catch (entryError) {
      // A malformed entry is passed over.
    }
  }
  return urls;
}

// Reads the platforms' order lists into the captured history, with GET
// requests only, each ended by the reconciliation's own deadline; the
// shell's list page by page until it shows the batch, or whole.
async function refreshOrderEvidence(targetIssue, deadline = Infinity, { whole = false } = {}) {
  const token = pageToken();
  const urls = legacyListUrls();
  const refresh = { targetIssue: textValue(targetIssue), fetched: 0, queried: 0, urls, errors: [] };
  const request = pageRequestFunction();
  if (!request) {
    refresh.errors.push(NO_READ_CHANNEL);
    return refresh;
  }
  const get = async (url, headers = {}) => {
    const left = deadline - Date.now();
    if (left <= 0) throw new Error("只读对账时限已到");
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new Error("只读对账时限已到")), left);
    try {
      const response = await withinTime(
        request.call(window, url, { method: "GET", credentials: "include", cache: "no-store", headers, signal: controller.signal }),
        left,
        "只读对账时限已到",
      );
      const body = await withinTime(response.text(), deadline - Date.now(), "只读对账时限已到");
      return { status: response.status, ok: response.ok, body };
    } finally {
      clearTimeout(timer);
    }
  };
  for (const url of urls.slice(0, LEGACY_LISTS_READ)) {
    try {
      const answer = await get(url);
      if (!answer.ok) {
        refresh.errors.push(`${url}: HTTP ${answer.status}`);
        continue;
      }
      appendOrderEvent(url, answer.status, answer.body);
      refresh.fetched += 1;
    } catch (error) {
      refresh.errors.push(`${url}: ${errorText(error, "请求失败")}`);
    }
  }
  const execution = payloadValue("execution");
  if (!isObject(execution) || !SHELL_ROUTES.includes(textValue(execution.route))) return refresh;
  const selections = payloadSelections();
  const cost = expectedCostOf(selections);
  const headers = token ? { token } : {};
  for (const date of [localDay(0), localDay(1)]) {
    let cursor = 0;
    for (let page = 1; page <= ORDER_LIST_PAGES; page += 1) {
      const query = new URLSearchParams({
        game_id: "2",
        date,
        period_no: textValue(targetIssue),
        status: "0",
        order_status: "0",
        order_no: "",
        page: String(page),
        limit: String(ORDER_LIST_LIMIT),
      });
      if (cursor > 0) query.set("cursor_id", String(cursor));
      const url = `${location.origin}${SHELL_ORDER_LIST_PATH}?${query}`;
      refresh.queried += 1;
      let answer;
      try {
        answer = await get(url, headers);
      } catch (error) {
        refresh.errors.push(`${url}: ${errorText(error, "请求失败")}`);
        break;
      }
      if (!answer.ok) {
        refresh.errors.push(`${url}: HTTP ${answer.status}`);
        break;
      }
      appendOrderEvent(url, answer.status, answer.body);
      const event = { url, method: "GET", status: answer.status, body: answer.body };
      if (!whole && spaOrderListReceipt(event, selections, cost, targetIssue, submissionKey())) return refresh;
      const data = apiData(parseResponseBody(answer.body));
      const next = optionalFinite(firstPresent(fieldOf(data, "next_cursor"), fieldOf(data, "nextCursor")));
      const total = optionalFinite(fieldOf(data, "total"));
      if (next !== null && next > 0 && next !== cursor) cursor = next;
      else if (!(total !== null && total > ORDER_LIST_LIMIT * page)) break;
    }
  }
  return refresh;
}

// Reads the platforms' order lists right before a click and keeps what they
// hold then (see ordersBeforeBatch).
async function noteOrdersBeforeClick(targetIssue) {
  const deadline = Math.min(submissionClock.clickBy, Date.now() + LIST_CHECK_LIMIT_MS);
  const refresh = await refreshOrderEvidence(targetIssue, deadline, { whole: true });
  const read = refresh.errors.length === 0 && refresh.fetched + refresh.queried > 0;
  ordersBeforeBatch = { keys: listedOrderKeys(targetIssue), complete: read };
  return refresh;
}

// A proven order as the result of a batch that is not sent again.
function reconciledResult(reconciled, execution, selections, evidence, fields = {}) {
  const { accepted, shortfall } = acceptedPart(selections.length, reconciled.groups);
  const receipt = planReceipt(reconciled, execution, selections, {
    groups: accepted,
    evidence,
    ...(shortfall ? { shortfall } : {}),
    ...fields,
  });
  return {
    ok: true,
    sentCount: accepted,
    evidence,
    receipt,
    responseDelta: responseDelta(receipt.issue, receipt.groups, receipt.deducted, receipt.balance),
  };
}

function reconciledDuplicateResult(reconciled, execution, selections) {
  if (!reconciled) return null;
  return {
    ...reconciledResult(reconciled, execution, selections, "reconciled-duplicate-order"),
    responseMessage: "已按页面订单记录核对到与当前分批计划一致的受理结果，未重复提交",
  };
}

// The read-only reconciliation: GET requests for order lists and a search of
// the captured history; no lock, no click, no change of the page.
async function runReconcile() {
  installHook();
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : {};
  const selections = payloadSelections();
  const targetIssue = textValue(payloadValue("targetIssue"));
  const cost = expectedCostOf(selections);
  const deadline = submissionClock.startedAt + RECONCILE_BRIDGE_MS - RECONCILE_MARGIN_MS;
  const refreshed = await refreshOrderEvidence(targetIssue, deadline);
  const reconciled = reconcileExistingOrder(targetIssue, cost);
  if (!reconciled) {
    return {
      ok: false,
      pending: true,
      sentCount: 0,
      reason: NOT_RECONCILED,
      diagnostics: { phase: "reconcile", capturedEvents: capturedEvents().length, refreshed },
    };
  }
  const rawMessage = textValue(reconciled.rawMessage) || "只读订单记录已核验";
  const result = reconciledResult(reconciled, execution, selections, "read-only-reconciliation", { rawMessage });
  return { ...result, responseMessage: rawMessage };
}
