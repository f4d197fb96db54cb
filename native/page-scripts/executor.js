// The page executor. The native bridge places it into a betting platform's
// member page once per batch of a live plan (or per read-only
// reconciliation): its text is the body of an async function that the
// execution wrapper (execution-wrapper.js) calls right after
// `const payload = …;`, the batch's execution payload. Its last statement
// returns the JSON text of the execution result, which the wrapper keeps in
// the page's result store until the bridge collects it. It runs on the page's
// own script thread: every wait yields to the page and is bounded, and a
// failure is answered as a result with a Chinese reason, never thrown across
// the bridge.
//
// One script in sections; each uses only what stands above it:
//   page-reading.js        shared with the snapshot script, included below
//    1 Page reading         numbers, texts, visibility, bounded waits
//    2 Routes               page family, entry page, play routes, number controls
//    3 Round gate           the round from the page and its draw data, the gate
//                           and its bounded waits
//    4 Order capture        the page's network answers, order requests in flight
//    5 Confirmation layer   the confirm control of the layer a submission opened
//    6 Shell controls       values, amount box, submit control, pair tabs,
//                           selections, reset
//    7 Result records       diagnostics, receipts, shortfall, response line
//    8 Order evidence                  ]
//    9 Order lists and reconciliation  ] each marked where it goes; they
//   10 Legacy panel path               ] come with the submission paths
//   11 Entry and submission paths      ]
//   Entry                  the last statement
// @include page-reading.js

// ==== 1. Page reading =======================================================

const wait = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function payloadValue(key) {
  return isObject(payload) ? payload[key] : undefined;
}

function textValue(value) {
  return value == null ? "" : String(value);
}

function errorText(error, fallback = "页面执行异常") {
  try {
    return String((error && error.message) || error || "") || fallback;
  } catch (textError) {
    return fallback;
  }
}

function finite(value, fallback = 0) {
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

// A number read from page text: "余额：1,234.50" gives 1234.5, "abc" null.
function optionalFinite(value) {
  const text = textValue(value).replace(/,/g, "").trim();
  if (text === "") return null;
  const number = Number(text);
  if (Number.isFinite(number)) return number;
  const match = /-?\d+(?:\.\d+)?/.exec(text);
  return match ? Number(match[0]) : null;
}

function visible(element) {
  if (!element || typeof element.getBoundingClientRect !== "function") return false;
  const style = getComputedStyle(element);
  if (style.display === "none" || style.visibility === "hidden" || style.opacity === "0") return false;
  const box = element.getBoundingClientRect();
  return box.width > 2 && box.height > 2;
}

function pageText() {
  return document.body ? normalizeText(document.body.innerText) : "";
}

function elementText(selector) {
  return normalizeText(selectorListText(selector)).trim();
}

// What a control says: its rendered text, else its value, else its text.
function controlText(element) {
  return normalizeText(element.innerText || element.value || element.textContent || "").trim();
}

// The predicate's first truthy value within the limit (12 s when the limit is
// 0 or not a number, at least 100 ms), else null. Never evaluated after the limit.
async function waitFor(predicate, timeoutMilliseconds = 12000, intervalMilliseconds = 100) {
  const limit = Math.max(100, finite(timeoutMilliseconds) || 12000);
  const deadline = Date.now() + limit;
  for (;;) {
    const value = predicate();
    if (value) return value;
    await wait(intervalMilliseconds);
    if (Date.now() >= deadline) return null;
  }
}

// The data object of a platform answer.
function apiData(value) {
  const data = value && value.data;
  return (data && data.data) || data || (value && value.result) || value || {};
}

// ==== 2. Routes =============================================================

const LEGACY_PANEL_PROFILES = ["page-4", "page-5", "page-2"];
const LEGACY_PANEL_MARKS = "#betBtn, #tool_ys_input, #countDown, #showData td[name], #etby td[name]";
const SIGNED_IN_SHELL_MARKS = ["#curr", "#WS-input-amount", ".ws-submit", "#WS_topbar_period_no", "#WS_side_periodno", "#index_num"];
const NUMBER_CONTROLS = "#WS-list input[data-type], input[data-type], .ws-sel-row[data-type]";
const SELECTION_CONTROLS = "input[data-type], .ws-sel-row[data-type]";
const CONTROL_CELLS = ".ws-input-p,.ws-playbox,.ws-sel-row";
const ROUTE_CONTROL_COUNTS = { "set-o": 30, "set-t": 100 };
const ROUTE_WAIT_MS = 12000;
const ROUTE_POLL_MS = 100;

function isLegacyPage4() {
  return (
    LEGACY_PANEL_PROFILES.includes(textValue(payloadValue("profileId"))) ||
    isLegacyPanelHost(location.hostname) ||
    Boolean(document.querySelector(LEGACY_PANEL_MARKS))
  );
}

// The login or entry page: its address, or a search box without any of the
// signed-in shell's own marks (the order page has search boxes too).
function isEntryPage() {
  if (/\/entry\//i.test(location.href)) return true;
  const searchBox = Array.from(document.querySelectorAll(".ws-search-input")).some(visible);
  return searchBox && !SIGNED_IN_SHELL_MARKS.some((selector) => Array.from(document.querySelectorAll(selector)).some(visible));
}

// A number control can be used when it or the cell around it is shown.
function reachable(element) {
  return visible(element) || visible(element.closest(CONTROL_CELLS));
}

function numberControls() {
  return Array.from(document.querySelectorAll(NUMBER_CONTROLS)).filter(reachable);
}

function firstVisible(selector) {
  return Array.from(document.querySelectorAll(selector)).find(visible) || null;
}

function routeReady(route) {
  if (route === "import") return Boolean(firstVisible(".ws-upload,input[type=file]") && firstVisible("[name='CM'],#WS-input-amount"));
  if (ROUTE_CONTROL_COUNTS[route]) return numberControls().length >= ROUTE_CONTROL_COUNTS[route];
  return Boolean(firstVisible(".ws-submit"));
}

function normalizeDataType(value) {
  return textValue(value).normalize("NFKC").replace(/：/g, ":").replace(/\s+/g, "").toUpperCase();
}

function isDisabledControl(element) {
  return element.disabled === true || element.classList.contains("ws-disabled");
}

function findSelection(value) {
  const wanted = normalizeDataType(value);
  return (
    Array.from(document.querySelectorAll(SELECTION_CONTROLS)).find(
      (element) =>
        normalizeDataType(element.getAttribute("data-type")) === wanted && !isDisabledControl(element) && reachable(element),
    ) || null
  );
}

// Moves the shell to a play route and waits until its controls (and, for the
// one-digit route, every selection's control) are there. A ready page is left alone.
async function navigate(route, selections = []) {
  const expected = textValue(route);
  const matches = () => {
    const current = routeFromHash();
    return current === expected || (expected === "set-o" && current === "" && routeReady("set-o"));
  };
  const selectionsReady = () =>
    expected !== "set-o" ||
    !Array.isArray(selections) ||
    selections.every((selection) => findSelection(selection && selection.dataType));
  const ready = () => matches() && routeReady(expected) && selectionsReady();
  if (!ready()) {
    const link = Array.from(document.querySelectorAll("#WS-subnav a[lay-href]")).find(
      (element) => element.getAttribute("lay-href") === `play/${expected}`,
    );
    if (link) link.click();
    else location.hash = `/play/${expected}`;
  }
  return Boolean(await waitFor(ready, ROUTE_WAIT_MS, ROUTE_POLL_MS));
}

// ==== 3. Round gate =========================================================

// The round to bet is read where the snapshot script reads it. A previous
// round's element never stands in, and a page with number tables has no draw
// line to read: its tables would read as one.
const LEGACY_ISSUE = "#lttnum";
const SHELL_ISSUE = "#WS_topbar_period_no, #WS_side_periodno, #index_num, #period";
const LEGACY_COUNTDOWN = "#countDown, #WS_topbar_countdown, #WS_period, #WS_countdown";
const NUMBER_TABLE_MARKS = "#WS-list, #WS-subnav, input[data-type], .ws-sel-row[data-type]";
const LABELLED_ISSUE = /期号\s*:?\s*(\d{1,8})(?!\d)/;
const DRAW_LINE = /(?:^|\s)(\d{1,8})\s+(?:\d{1,2}:\d{2}(?::\d{2})?\s+)?\d\s+\d\s+\d(?!\d)/;
const OPEN_WORD = /(?:^|\s)(?:开盘|可下注)(?:\s|$)/;
const PHASE_LABELS = { open: "开盘", closed: "封盘" };
const ISSUE_UNREAD = "正在读取游戏期次，稍后自动重试";
const ROUND_NOT_OPEN = "当前期已封盘或无法确认开盘状态";
const PAGE_DATA_TIMEOUT_MS = 8000;
const ISSUE_WAIT_MS = 15000;
const GATE_POLL_MS = 150;
const SUBMIT_WINDOW_WAIT_MS = 60000;
const SUBMIT_WINDOW_POLL_MS = 120;

function phaseLabel(phase) {
  return PHASE_LABELS[phase] || "无法确认";
}

function domIssue(legacy, text) {
  if (legacy) return firstIssue(selectorListText(LEGACY_ISSUE));
  const shown = firstIssue(selectorListText(SHELL_ISSUE));
  if (shown) return shown;
  const labelled = LABELLED_ISSUE.exec(text);
  if (labelled) return labelled[1];
  if (document.querySelector(NUMBER_TABLE_MARKS)) return "";
  const line = DRAW_LINE.exec(text);
  return line ? line[1] : "";
}

function countdownCandidates(legacy) {
  if (legacy) return [selectorListText(LEGACY_COUNTDOWN)];
  // The top bar shows the time left before betting closes.
  const topBar = selectorListText("#WS_topbar_countdown");
  return [topBar ? `距离封盘: ${topBar}` : "", selectorListText("#WS_period"), selectorListText("#WS_countdown")].filter(Boolean);
}

// The round as the page's elements show it, or null without an issue.
function statusFromDom() {
  const text = pageText();
  const legacy = isLegacyPage4();
  const issue = domIssue(legacy, text);
  if (!issue) return null;
  const reading = readCountdown(countdownCandidates(legacy), text);
  const closed = countdownClosed(reading) && !/距离?封盘/.test(reading.text);
  const open = countdownOpen(reading, text) || (reading.seconds > 0 && OPEN_WORD.test(reading.text));
  const phase = open && !closed ? "open" : closed ? "closed" : "unknown";
  return { issue, phase, label: phaseLabel(phase), countdown: reading.countdown, seconds: reading.seconds };
}

function dataPhase(round) {
  const status = String(round.period_status);
  return status === "0" ? "open" : status === "1" ? "closed" : "drawing";
}

function previousDraw(previous) {
  const digits = (textValue(previous.number_overt).match(/\d/g) || []).map(Number);
  if (digits.length !== 3 || previous.period_no == null) return null;
  return {
    issue: String(previous.period_no),
    digits,
    sum: digits[0] + digits[1] + digits[2],
    time: textValue(previous.overt_at),
  };
}

function pageBalance(user) {
  const shown = optionalFinite(elementText("#WS_side_balance, #curr"));
  if (shown !== null || !user) return shown;
  const key = ["balance", "available", "CM_surplus", "CM"].find((name) => user[name] != null);
  return key ? optionalFinite(user[key]) : null;
}

// One reading from the draw data and the page's elements. Issue and phase
// come from one round: when the two name different issues the reading has no
// issue (the page is between rounds), only both issues.
function periodFromPageData(answer, dom) {
  const data = apiData(answer);
  const round = isObject(data.n_period) ? data.n_period : {};
  const previous = isObject(data.p_period) ? data.p_period : {};
  const dataIssue = round.period_no == null ? "" : firstIssue(String(round.period_no));
  const shownIssue = dom ? dom.issue : "";
  const user = isObject(data.user) ? data.user : null;
  const period = {
    issue: dataIssue || shownIssue,
    phase: "unknown",
    label: "",
    countdown: dom ? dom.countdown : "",
    seconds: dom ? dom.seconds : null,
    draw: previousDraw(previous),
    user,
    balance: pageBalance(user),
    raw: answer,
  };
  if (dataIssue && shownIssue && dataIssue !== shownIssue) {
    Object.assign(period, { issue: "", pageIssue: shownIssue, dataIssue });
  } else if (dom && dom.phase !== "unknown") {
    period.phase = dom.phase;
  } else if (dataIssue) {
    period.phase = dataPhase(round);
  }
  period.label = phaseLabel(period.phase);
  return period;
}

// The round now: the draw data on the shell (with the page's token and
// cookies), the panel's own elements on legacy panels. Never rejects; a
// failed request leaves the elements' reading with its error.
async function fetchPeriod() {
  if (isLegacyPage4()) {
    const dom = statusFromDom();
    return dom ? { ...dom, source: "dom" } : { source: "dom" };
  }
  let timer = null;
  try {
    const controller = new AbortController();
    timer = setTimeout(() => controller.abort(new Error("期次接口请求超时")), PAGE_DATA_TIMEOUT_MS);
    const response = await requestPageData({ signal: controller.signal });
    const answer = JSON.parse(await response.text());
    return periodFromPageData(answer, statusFromDom());
  } catch (error) {
    return { ...(statusFromDom() || {}), error: errorText(error, "期次接口请求失败") };
  } finally {
    clearTimeout(timer);
  }
}

function isDigits(text) {
  return /^\d+$/.test(text);
}

function periodGate(period, targetIssue, requireOpen) {
  if (period && period.pageIssue && period.dataIssue) {
    return {
      ok: false,
      transient: true,
      scope: "transient",
      period,
      reason: `页面期号 ${period.pageIssue} 与期次接口期号 ${period.dataIssue} 不一致，${ISSUE_UNREAD}`,
    };
  }
  if (!period || !period.issue) {
    return { ok: false, transient: true, scope: "transient", ...(period ? { period } : {}), reason: ISSUE_UNREAD };
  }
  const target = textValue(targetIssue).trim();
  if (target && target !== period.issue) {
    if (isDigits(target) && isDigits(period.issue) && BigInt(period.issue) + 1n === BigInt(target)) {
      return {
        ok: false,
        transient: true,
        waitingForNextIssue: true,
        scope: "round",
        period,
        reason: `等待 ${target} 期开盘（页面当前为 ${period.issue} 期）`,
      };
    }
    return {
      ok: false,
      transient: false,
      waitingForNextIssue: false,
      scope: "round",
      period,
      reason: `页面当前为 ${period.issue} 期，计划目标为 ${target} 期`,
    };
  }
  if (requireOpen && (period.phase !== "open" || (period.seconds != null && !(period.seconds > 0)))) {
    return { ok: false, transient: false, scope: "round", period, reason: ROUND_NOT_OPEN };
  }
  return { ok: true, period };
}

// The gate with a bounded wait while nothing is read yet or the page still
// shows the round before the target.
async function verifyOpen(targetIssue, requireOpen = true) {
  let gate = periodGate(await fetchPeriod(), targetIssue, requireOpen);
  if (gate.ok || !gate.transient) return gate;
  const deadline = Date.now() + ISSUE_WAIT_MS;
  while (Date.now() < deadline) {
    await wait(GATE_POLL_MS);
    gate = periodGate(await fetchPeriod(), targetIssue, requireOpen);
    if (gate.ok || !gate.transient) return gate;
  }
  const period = gate.period || {};
  return {
    ...gate,
    diagnostics: {
      targetIssue: textValue(targetIssue),
      lastPeriod: period.issue || period.pageIssue || "",
      apiError: period.error || "",
    },
  };
}

// Recipe plans are submitted only in the last seconds of the round: waits
// until the countdown is at most the plan's submit delay.
async function waitForRecipeSubmitWindow(targetIssue, submitSeconds) {
  const delay = Math.max(0, Math.trunc(finite(submitSeconds)));
  if (delay === 0) return { ok: true, period: null };
  const deadline = Date.now() + SUBMIT_WINDOW_WAIT_MS;
  for (;;) {
    const period = await fetchPeriod();
    const gate = periodGate(period, targetIssue, true);
    if (!gate.ok) return gate;
    if (period.seconds != null && period.seconds <= delay) return { ok: true, period };
    if (Date.now() >= deadline) break;
    await wait(SUBMIT_WINDOW_POLL_MS);
  }
  return {
    ok: false,
    transient: false,
    scope: "round",
    reason: `等待 ${targetIssue} 期提交窗口超时`,
    diagnostics: { targetIssue: textValue(targetIssue), submitSeconds: delay },
  };
}

// ==== 4. Order capture ======================================================

// The page's network answers, captured once per page into a short history
// that every execution in the page shares; sequence numbers only grow, so a
// submission looks only at answers numbered above the number it read before
// its click. Order requests in flight are counted, so the page's own
// submission flag is never cleared under a request that is still out.
const ORDER_HISTORY_LIMIT = 100;
const ORDER_BODY_LIMIT = 200000;

function isOrderResponseUrl(url) {
  return /bet|order/i.test(textValue(url));
}

// An order request is a POST to an order address; the page's polls and order
// lists are GETs.
function isOrderRequest(method, url) {
  return textValue(method).toUpperCase() === "POST" && isOrderResponseUrl(url);
}

function capturedEvents() {
  return Array.isArray(window.__zarnQuendOrderEvents) ? window.__zarnQuendOrderEvents : [];
}

// The platform's answer to an order request numbered above `orderSeq`.
function orderAnsweredSince(orderSeq) {
  return capturedEvents().some(
    (event) => event && event.seq > orderSeq && event.status > 0 && isOrderRequest(event.method, event.url),
  );
}

function orderRequestInFlight() {
  return finite(window.__zarnQuendOrderRequestsInFlight) > 0;
}

function installHook() {
  const root = window;
  if (root.__zarnQuendOrderHook) return;
  root.__zarnQuendOrderHook = true;
  root.__zarnQuendOrderEvents = [];
  root.__zarnQuendOrderSeq = 0;
  root.__zarnQuendOrderRequestsInFlight = 0;

  const emit = ({ url, method, status, body }) => {
    const seq = finite(root.__zarnQuendOrderSeq) + 1;
    root.__zarnQuendOrderSeq = seq;
    if (!Array.isArray(root.__zarnQuendOrderEvents)) root.__zarnQuendOrderEvents = [];
    const events = root.__zarnQuendOrderEvents;
    events.push({
      seq,
      url: textValue(url) || location.href,
      method: (textValue(method) || "GET").toUpperCase(),
      status: finite(status),
      body: textValue(body).slice(0, ORDER_BODY_LIMIT),
      capturedAt: new Date().toISOString(),
    });
    if (events.length > ORDER_HISTORY_LIMIT) events.splice(0, events.length - ORDER_HISTORY_LIMIT);
  };
  // Counts an order request until its end; the returned function ends it once.
  const requestStarted = (method, url) => {
    if (!isOrderRequest(method, url)) return () => {};
    root.__zarnQuendOrderRequestsInFlight = finite(root.__zarnQuendOrderRequestsInFlight) + 1;
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      root.__zarnQuendOrderRequestsInFlight = Math.max(0, finite(root.__zarnQuendOrderRequestsInFlight) - 1);
    };
  };

  const originalFetch = root.fetch;
  root.__zarnQuendOriginalFetch = originalFetch;
  if (typeof originalFetch === "function") {
    root.fetch = function capturedFetch(input, init) {
      const url = typeof input === "string" ? input : input && input.url ? input.url : textValue(input);
      const method = (init && init.method) || (input && typeof input === "object" && input.method) || "GET";
      const ended = requestStarted(method, url);
      let answer;
      try {
        answer = originalFetch.apply(root, arguments);
      } catch (error) {
        ended();
        throw error;
      }
      Promise.resolve(answer).then(
        (response) => {
          let copy = null;
          try {
            copy = response.clone();
          } catch (cloneError) {
            copy = null;
          }
          if (!copy) return ended();
          copy
            .text()
            .then((body) => emit({ url, method, status: response.status, body }), () => {})
            .finally(ended);
        },
        ended,
      );
      return answer;
    };
  }

  const Request = root.XMLHttpRequest;
  if (Request && Request.prototype) {
    const open = Request.prototype.open;
    const send = Request.prototype.send;
    Request.prototype.open = function capturedOpen(method, url) {
      this.__zarnMethod = (textValue(method) || "GET").toUpperCase();
      this.__zarnUrl = textValue(url);
      return open.apply(this, arguments);
    };
    Request.prototype.send = function capturedSend() {
      const request = this;
      const url = request.__zarnUrl;
      const method = request.__zarnMethod;
      const ended = requestStarted(method, url);
      const responseText = () => {
        try {
          return request.responseType === "" || request.responseType === "text" ? request.responseText : "";
        } catch (readError) {
          return "";
        }
      };
      request.addEventListener("loadend", () => {
        emit({ url, method, status: request.status, body: responseText() });
        ended();
      });
      request.addEventListener("error", () => emit({ url, method, status: request.status, body: "" }));
      request.addEventListener("timeout", () => emit({ url, method, status: request.status, body: "" }));
      try {
        return send.apply(this, arguments);
      } catch (error) {
        ended();
        throw error;
      }
    };
  }

  // Builds that bypass the request object are still seen through jQuery
  // (a jQuery request is then captured twice, with different numbers).
  const jquery = typeof root.jQuery === "function" ? root.jQuery : typeof root.$ === "function" ? root.$ : null;
  if (jquery && !root.__zarnQuendJQueryOrderHook) {
    root.__zarnQuendJQueryOrderHook = true;
    const captured = (event, request, settings) =>
      emit({
        url: (settings && settings.url) || location.href,
        method: (settings && settings.type) || "GET",
        status: (request && request.status) || 0,
        body: (request && request.responseText) || "",
      });
    try {
      jquery(document).on("ajaxComplete.zarnquend ajaxError.zarnquend", captured);
    } catch (listenError) {
      // Not jQuery after all: the request-object capture still sees its requests.
    }
  }
  root.__zarnQuendEmitOrderEvent = emit;
}

// ==== 5. Confirmation layer =================================================

// After the submit click the platform asks for confirmation in a layer of its
// own. Only a layer that this submission opened is confirmed, through the
// control whose text says so; a notice that was open before, a cancel or
// close control and whatever button happens to come first are left alone.
const LAYERS = ".layui-layer, [role='dialog'], .modal, .dialog, [class*='modal'], [class*='dialog']";
const LAYER_CONTROLS = "button, [role='button'], a, input[type='button'], input[type='submit']";
const LAYER_CLOSE = ".layui-layer-close, .close, [aria-label*='关闭']";
const CONFIRM_TEXTS = ["确认", "确定", "继续", "提交", "下注", "投注"];
const CONFIRM_LIMIT_MS = 12000;
const CONFIRM_FLOOR_MS = 1800;
const CONFIRM_POLL_MS = 60;

function openLayers() {
  return Array.from(document.querySelectorAll(LAYERS)).filter(visible);
}

// What a submission records right before its click: the capture's number and
// the layers already open.
function beforeSubmitClick() {
  return { orderSeq: finite(window.__zarnQuendOrderSeq), layers: openLayers() };
}

function confirmControl(layer) {
  return (
    Array.from(layer.querySelectorAll(LAYER_CONTROLS)).find(
      (control) => visible(control) && !control.matches(LAYER_CLOSE) && CONFIRM_TEXTS.includes(controlText(control)),
    ) || null
  );
}

// Clicks the confirm control of a layer opened since `layersBefore` were
// recorded; false when there is none.
function clickConfirm(layersBefore = []) {
  const before = Array.from(layersBefore);
  for (const layer of openLayers()) {
    if (before.some((old) => old === layer || old.contains(layer))) continue;
    const control = confirmControl(layer);
    if (control) {
      control.click();
      return true;
    }
  }
  return false;
}

// "confirmed" once the submission's own layer was confirmed, "responded" when
// the platform answered an order request first (a page that submits without
// asking), the empty text when neither came within the limit.
async function ensureSubmitConfirmed(start, timeoutMilliseconds = CONFIRM_LIMIT_MS) {
  const { orderSeq = 0, layers = [] } = start || {};
  const limit = Math.min(CONFIRM_LIMIT_MS, Math.max(CONFIRM_FLOOR_MS, finite(timeoutMilliseconds) || CONFIRM_LIMIT_MS));
  const deadline = Date.now() + limit;
  for (;;) {
    if (clickConfirm(layers)) return "confirmed";
    if (orderAnsweredSince(orderSeq)) return "responded";
    if (Date.now() >= deadline) return "";
    await wait(CONFIRM_POLL_MS);
  }
}

// ==== 6. Shell controls =====================================================

const AMOUNT_BOX = "#WS-input-amount,[name='CM']";
const FORM_CONTROLS = "button, [role=button], input[type=button], input[type=submit]";
// The betting form's own submit texts, whole: "投注记录" or "下注明细" are
// navigation, not submission.
const SUBMIT_TEXTS = ["提交", "投注", "下注", "确认下注", "确认投注", "确定"];
const SEND_ENTER = /^发送\s*[(（]?\s*ent/i;
const PAIR_TYPE_IDS = ["6", "7", "10"];
const PAIR_TABLE_SIZE = 100;
const PAIR_SWITCH_WAIT_MS = 12000;
const ACTIVE_CONTROLS = "input.ws-active[data-type], .ws-sel-row.ws-active[data-type]";
const RESET_SETTLE_MS = 120;
const IMPORT_CLEAR_WAIT_MS = 2500;
const IMPORT_CLEAR_POLL_MS = 100;
const IMPORT_CLEAR_SAMPLES = 3;

// Writes a value so that the page's own scripts notice it: the prototype's
// setter (a framework may override the element's own), then input, change
// and key-up, each on its own.
function setValue(element, value) {
  if (!element) return;
  const prototype = element.tagName === "TEXTAREA" ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const descriptor = Object.getOwnPropertyDescriptor(prototype, "value");
  if (descriptor && descriptor.set) descriptor.set.call(element, value);
  else element.value = value;
  const events = [
    () => new Event("input", { bubbles: true }),
    () => new Event("change", { bubbles: true }),
    () => new KeyboardEvent("keyup", { bubbles: true, key: "0" }),
  ];
  for (const event of events) {
    try {
      element.dispatchEvent(event());
    } catch (dispatchError) {
      // A detached control: the other events still go out.
    }
  }
}

function amountInput() {
  const boxes = Array.from(document.querySelectorAll(AMOUNT_BOX));
  return boxes.find(visible) || boxes[0] || null;
}

function isSubmitText(text) {
  return SUBMIT_TEXTS.includes(text.replace(/\s+/g, "")) || SEND_ENTER.test(text);
}

// The betting form's own submit control: the shell's submit button, else the
// submit control of the form that holds the amount box. Null when neither is there.
function submitButton() {
  const own = firstVisible(".ws-submit");
  if (own) return own;
  const box = amountInput();
  const form = box && box.form;
  if (!form) return null;
  const controls = Array.from(form.querySelectorAll(FORM_CONTROLS)).filter(
    (control) => visible(control) && isSubmitText(controlText(control)),
  );
  return controls.find((control) => control.type === "submit") || controls[0] || null;
}

function twoPositionInputs(typeId) {
  const prefix = `${typeId}:`;
  return numberControls().filter((control) => textValue(control.getAttribute("data-type")).startsWith(prefix));
}

// Shows the two-digit table of the execution's pair before any code is chosen.
async function ensureTwoPositionType(execution) {
  if (!execution || execution.route !== "set-t") return;
  const selections = Array.isArray(execution.selections) ? execution.selections : [];
  const given = execution.typeId != null && execution.typeId !== "" ? execution.typeId : "";
  const typeId = textValue(given !== "" ? given : textValue(selections[0] && selections[0].dataType).split(":")[0]);
  if (!PAIR_TYPE_IDS.includes(typeId)) throw new Error("二定位置类型无效");
  const ready = () => {
    const tab = document.querySelector("#WS-typeList a.ws-active");
    return Boolean(tab && tab.getAttribute("data-type") === typeId && twoPositionInputs(typeId).length >= PAIR_TABLE_SIZE);
  };
  if (ready()) return;
  const tab = Array.from(document.querySelectorAll("#WS-typeList a[data-type]")).find(
    (element) => element.getAttribute("data-type") === typeId,
  );
  if (!tab) throw new Error(`页面未找到二定位置 ${typeId} 的切换按钮`);
  tab.click();
  if (!(await waitFor(ready, PAIR_SWITCH_WAIT_MS, ROUTE_POLL_MS))) throw new Error(`二定位置 ${typeId} 号码表未加载完成`);
}

function importSelectionCells() {
  return Array.from(document.querySelectorAll("#WS-list td[data-type]")).filter(
    (cell) => visible(cell) || visible(cell.closest("tr")),
  );
}

function isActive(control) {
  return control.classList.contains("ws-active");
}

// Chooses one number control the way a user does: the stake in the amount
// box first (the shell takes a new selection's stake from it), then a click
// on its cell, else on the control itself.
function activateSelection(input, route, amount) {
  if (!input || isDisabledControl(input)) return false;
  setValue(amountInput(), amount);
  if (input.matches(".ws-sel-row")) {
    input.click();
    return isActive(input);
  }
  const cell = input.closest(route === "set-o" ? ".ws-tdcursor,.ws-playbox" : ".ws-input-p,.ws-playbox");
  if (!cell) return false;
  cell.click();
  if (!isActive(input)) input.click();
  if (!isActive(input)) return false;
  if ("value" in input && input.value === "") setValue(input, amount);
  return true;
}

function activeSelectionControls() {
  return Array.from(document.querySelectorAll(ACTIVE_CONTROLS)).filter((control) => !isDisabledControl(control));
}

// The page's active selections are exactly the plan's: nothing missing,
// nothing extra, no control counted twice.
function hasExactActiveSelections(selections) {
  const planned = (Array.isArray(selections) ? selections : []).map((selection) => normalizeDataType(selection && selection.dataType)).sort();
  const shown = activeSelectionControls().map((control) => normalizeDataType(control.getAttribute("data-type"))).sort();
  return planned.length === shown.length && planned.every((type, index) => type === shown[index]);
}

// Clears the shell before and after a submission. The shell's own
// submission flag (stuck at 1 after a failed request, which makes its submit
// button do nothing) is cleared, but never while an order request is still
// out. False only for the import route when preview rows remain.
async function resetPage(route = routeFromHash()) {
  if ("submitLoading" in window && !orderRequestInFlight()) window.submitLoading = 0;
  const reset = firstVisible(".ws-reset");
  if (reset) reset.click();
  for (const control of document.querySelectorAll("input.ws-active, .ws-sel-row.ws-active")) {
    control.classList.remove("ws-active");
    if ("value" in control) control.value = "";
    const marked = control.closest(".bgcolor-yellow");
    if (marked) marked.classList.remove("bgcolor-yellow");
  }
  if (route !== "import") {
    await wait(RESET_SETTLE_MS);
    return true;
  }
  const deadline = Date.now() + IMPORT_CLEAR_WAIT_MS;
  let emptySamples = 0;
  while (Date.now() < deadline) {
    emptySamples = importSelectionCells().length === 0 ? emptySamples + 1 : 0;
    if (emptySamples >= IMPORT_CLEAR_SAMPLES) return true;
    await wait(IMPORT_CLEAR_POLL_MS);
  }
  return importSelectionCells().length === 0;
}

// ==== 7. Result records =====================================================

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

// ==== 8. Order evidence =====================================================
// To come: parsers of order answers and order messages, page cues and the
// wait for this submission's order answer (waitOrderResponse), built on the
// capture of section 4.

// ==== 9. Order lists and reconciliation =====================================
// To come: proofs from the platforms' order lists and the captured history,
// and the read-only reconciliation (runReconcile).

// ==== 10. Legacy panel path =================================================
// To come: the submission on the legacy panels (runLegacyPage4).

// ==== 11. Entry and submission paths ========================================
// To come: the entry's steps (read-only reconciliation, the page-wide
// submission lock, the duplicate-plan guard, the structured and text-command
// paths and the final reset). Until they are here the executor sends nothing.

async function runEntry() {
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : {};
  const selections = Array.isArray(execution.selections) ? execution.selections : [];
  return {
    ok: false,
    sentCount: 0,
    reason: "页面执行脚本尚未包含提交流程，本笔计划未发送",
    failureScope: "global",
    phase: "entry",
    diagnostics: executionDiagnostics(execution, selections, "entry"),
  };
}

// ==== Entry =================================================================
return JSON.stringify(await runEntry());
