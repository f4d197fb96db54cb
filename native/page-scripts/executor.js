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
//    8 Order evidence       the batch and its key, answers, page cues, the
//                           order lists' proofs and the wait after a click
//    9 Order lists and reconciliation  proofs from the history, order-list
//                           reads and the read-only reconciliation
//   10 Submission results   submission keys, duplicate guard, stale dialogs,
//                           refusals, open outcomes and exceptions
//   11 Legacy panel path    the submission on the legacy panels
//   12 Entry and submission paths  lock, structured and text-command paths,
//                           final clean-up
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

// The bridge stops polling for an execution's result at the payload's
// response time plus two minutes (132 s without a usable response time),
// counted from the hand-over, which is when this script starts. A submission
// must have returned by then, so the entry sets the latest moment of its
// submit click (the waits after the click still have to fit in); every wait
// before the click ends by then, and no click comes later. The native bridge
// takes these two figures (and RECONCILE_BRIDGE_MS below) from this file when
// it is built. A response time beyond what a page number holds exactly counts
// as unusable here, so the page never counts on more time than the bridge
// gives.
const BRIDGE_GRACE_MS = 120000;
const BRIDGE_DEFAULT_MS = 132000;
const submissionClock = { startedAt: Date.now(), clickBy: Infinity };

function bridgeBudgetMs(responseTimeout) {
  return Number.isSafeInteger(responseTimeout) && responseTimeout >= 0 ? responseTimeout + BRIDGE_GRACE_MS : BRIDGE_DEFAULT_MS;
}

// A wait before the click, shortened to the time left for the click.
function withinClickTime(milliseconds) {
  return Math.max(0, Math.min(milliseconds, submissionClock.clickBy - Date.now()));
}

function clickTimeOver() {
  return Date.now() >= submissionClock.clickBy;
}

// The predicate's first truthy value within the limit (12 s when the limit is
// 0 or not a number, at least 100 ms, never past the click time), else null.
// Never evaluated after the limit.
async function waitFor(predicate, timeoutMilliseconds = 12000, intervalMilliseconds = 100) {
  const limit = withinClickTime(Math.max(100, finite(timeoutMilliseconds) || 12000));
  const deadline = Date.now() + limit;
  for (;;) {
    const value = predicate();
    if (value) return value;
    if (Date.now() >= deadline) return null;
    await wait(intervalMilliseconds);
    if (Date.now() >= deadline) return null;
  }
}

// A promise of the page's (a request, an answer's text) that the executor
// waits for at most `milliseconds`: a page may replace its request function
// with one that ignores the abort signal and never settles.
function withinTime(promise, milliseconds, message) {
  let timer = null;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(message)), Math.max(0, milliseconds));
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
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
// The optional colon carries its own blanks: two blank runs around it would
// take quadratic time on a long run of blanks.
const LABELLED_ISSUE = /期号\s*(?::\s*)?(\d{1,8})(?!\d)/;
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
    const limit = Math.max(1, withinClickTime(PAGE_DATA_TIMEOUT_MS));
    timer = setTimeout(() => controller.abort(new Error("期次接口请求超时")), limit);
    const ends = Date.now() + limit;
    const response = await withinTime(requestPageData({ signal: controller.signal }), limit, "期次接口请求超时");
    const answer = JSON.parse(await withinTime(response.text(), ends - Date.now(), "期次接口请求超时"));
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
  const deadline = Date.now() + withinClickTime(ISSUE_WAIT_MS);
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
  const deadline = Date.now() + withinClickTime(SUBMIT_WINDOW_WAIT_MS);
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

// Whether the page started an order request since `startedBefore` of them.
function orderSentSince(startedBefore) {
  return finite(window.__zarnQuendOrderRequestsStarted) > startedBefore;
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
  root.__zarnQuendOrderRequestsStarted = 0;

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
  // Counts an order request (every one started, and those in flight until
  // their end); the returned function ends it once.
  const requestStarted = (method, url) => {
    if (!isOrderRequest(method, url)) return () => {};
    root.__zarnQuendOrderRequestsStarted = finite(root.__zarnQuendOrderRequestsStarted) + 1;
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
      // The answer's text; one the page reads as JSON has none, so its
      // parsed value is written out again.
      const responseText = () => {
        try {
          if (request.responseType === "json") return request.response == null ? "" : JSON.stringify(request.response);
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
const LAYER_DISMISS_TEXTS = ["取消", "关闭", "×", "✕", "X", "x"];
const CONFIRM_LIMIT_MS = 12000;
const CONFIRM_FLOOR_MS = 1800;
const CONFIRM_POLL_MS = 60;

function openLayers() {
  return Array.from(document.querySelectorAll(LAYERS)).filter(visible);
}

// What a submission records right before its click: the capture's number,
// the order requests started so far and the layers already open.
function beforeSubmitClick() {
  return {
    orderSeq: finite(window.__zarnQuendOrderSeq),
    ordersStarted: finite(window.__zarnQuendOrderRequestsStarted),
    layers: openLayers(),
  };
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

// A layer's cancel or close control, or null.
function dismissControl(layer) {
  return (
    Array.from(layer.querySelectorAll(`${LAYER_CONTROLS}, ${LAYER_CLOSE}`)).find(
      (control) => visible(control) && (control.matches(LAYER_CLOSE) || LAYER_DISMISS_TEXTS.includes(controlText(control))),
    ) || null
  );
}

function layerControls(layer) {
  return Array.from(layer.querySelectorAll(LAYER_CONTROLS)).filter(visible);
}

// How long the confirmation may take: the response time, kept between 1.8 and 12 s.
function confirmLimitMs(timeoutMilliseconds) {
  return Math.min(CONFIRM_LIMIT_MS, Math.max(CONFIRM_FLOOR_MS, finite(timeoutMilliseconds) || CONFIRM_LIMIT_MS));
}

// "confirmed" once the submission's own layer was confirmed; "responded" when
// the platform answered an order request. Once the page sent one without
// asking, a layer that opens after it asks something else (send it again
// after a failed request?) and is never confirmed: without an answer within
// the limit that is "sent". The empty text when nothing came within it.
async function ensureSubmitConfirmed(start, timeoutMilliseconds = CONFIRM_LIMIT_MS) {
  const { orderSeq = 0, ordersStarted = 0, layers = [] } = start || {};
  const deadline = Date.now() + confirmLimitMs(timeoutMilliseconds);
  for (;;) {
    if (orderAnsweredSince(orderSeq)) return "responded";
    const sent = orderSentSince(ordersStarted);
    if (!sent && clickConfirm(layers)) return "confirmed";
    if (Date.now() >= deadline) return sent ? "sent" : "";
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

// A click proves nothing: the platform's answer to the order request does, or
// a cue that appeared on the page after the click (a message, a receipt line,
// a fresh cart, an exact drop of the balance). Evidence is tied to this batch
// by the target issue, the exact selections and the cost to within 0.001.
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
      !claimedByAnother([`order:${key}`], claimKey),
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

function orderIdentities(receipt, event = null) {
  const ids = [];
  const orderNo = textValue(receipt && receipt.orderNo).trim();
  if (orderNo) ids.push(`order:${orderNo}`);
  if (event && event.seq != null) ids.push(`event:${event.seq}`);
  return ids;
}

// The orders that the console's ledger binds to a plan of the target issue,
// given in the payload: it outlives the page's storage, so it is what counts.
function boundElsewhere(ids) {
  const planId = textValue(payloadValue("planId"));
  const bound = Array.isArray(payloadValue("boundOrders")) ? payloadValue("boundOrders") : [];
  return bound.some(
    (order) => isObject(order) && ids.includes(`order:${textValue(order.orderNo).trim()}`) && textValue(order.planId) !== planId,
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
      for (const event of capturedEvents()) {
        if (!event || !(event.seq > startSeq)) continue;
        if (!isOrderResponseUrl(event.url) && event.method !== "POST") continue;
        const { parsed, listed } = reading(event);
        record(event, parsed);
        if (listed) {
          return decided({ ok: true, code: 0, message: listed.rawMessage, receipt: listed, evidence: "legacy-orders-kd", claims: orderIdentities(listed) });
        }
        if (!isOrderAnswer(event, parsed)) continue;
        const foreign = parsed.ok ? foreignOrderReason(parsed, selections, target, expectedCost) : "";
        if (foreign) {
          if (!recorded.has(`foreign:${event.seq}`)) {
            recorded.add(`foreign:${event.seq}`);
            (diagnostics.foreignOrders = diagnostics.foreignOrders || []).push({ url: textValue(event.url), seq: event.seq, reason: foreign });
          }
          foreignOrder = true;
          continue;
        }
        if (parsed.ok && parsed.receipt) {
          const { accepted, shortfall } = acceptedPart(planned, firstPresent(parsed.successCount > 0 ? parsed.successCount : undefined, parsed.receipt.groups));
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
        const { accepted, shortfall } = acceptedPart(planned, parsed.successCount);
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

// ==== 9. Order lists and reconciliation =====================================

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
        !claimedByAnother([`order:${order.key}`], claimKey),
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
// requests only, each ended by the reconciliation's own deadline.
async function refreshOrderEvidence(targetIssue, deadline = Infinity) {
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
      if (spaOrderListReceipt(event, selections, cost, targetIssue, submissionKey())) return refresh;
      const data = apiData(parseResponseBody(answer.body));
      const next = optionalFinite(firstPresent(fieldOf(data, "next_cursor"), fieldOf(data, "nextCursor")));
      const total = optionalFinite(fieldOf(data, "total"));
      if (next !== null && next > 0 && next !== cursor) cursor = next;
      else if (!(total !== null && total > ORDER_LIST_LIMIT * page)) break;
    }
  }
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

// ==== 10. Submission results ================================================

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
// and open too for a success that carries no receipt.
async function orderOutcome(mark, responseTimeout, options) {
  if (payloadValue("waitForResponse") === false) {
    mark.watch.stop();
    return { ok: false, unconfirmed: true, diagnostics: {} };
  }
  const outcome = await waitOrderResponse(mark, responseTimeout, options);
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
    return scoped(
      { ok: false, sentCount: planned, reason: texts.unconfirmed || RESPONSE_TIMEOUT_REASON, touchedServer: true, uncertain: true, diagnostics },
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

// ==== 11. Legacy panel path =================================================

// The multi-module panels of pages 2, 4 and 5: modules switched by the child
// menu, number cells that turn yellow, two-digit category tabs, and a text
// import through the panel's own upload and preview. The round is read from
// the panel only, the balance before the click from #curr.
const LEGACY_MODULES = {
  lotOne: {
    amount: "input[name='lotMoy']",
    cells: "#showData td[name], #showData .num-left, #showData td.tdcursor",
    marked: "#showData .bgcolor-yellow",
    submit: "#betBtn, button[lay-filter='submitPro']",
  },
  lotTwo: {
    amount: "input[name='lotM']",
    cells: "#etby td[name], #etby .num-left",
    marked: "#etby .bgcolor-yellow",
    submit: "#betBtn, #content button, button[lay-filter='submitPro']",
  },
  txtImport: { amount: "input[name='lotMey']", submit: "#betBtn, #lm #submit" },
};
const LEGACY_MODULE_WAIT_MS = 12000;
const LEGACY_PREVIEW_PER_CODE_MS = 30;
const LEGACY_PREVIEW_MIN_MS = 12000;
const LEGACY_PREVIEW_MAX_MS = 25000;
const LEGACY_RETRY_PAUSE_MS = 300;
const LEGACY_TAB_ACTIVE = "text-7a023c";
const LEGACY_MARK = "bgcolor-yellow";
const LEGACY_LABELS = [
  ["page-4", ["zarn-four.example", "zarn-four-panel.example"], "4号页面"],
  ["page-5", ["zarn-five.example"], "5号页面"],
  ["page-2", ["zarn-two.example"], "2号页面"],
];

function legacyPageDisplayLabel() {
  const profile = textValue(payloadValue("profileId")).toLowerCase();
  const host = location.hostname.toLowerCase();
  const found = LEGACY_LABELS.find(
    ([id, hosts]) => profile === id || hosts.some((known) => host === known || host.endsWith(`.${known}`)),
  );
  return found ? found[2] : "传统页面";
}

function legacyRouteReady(route) {
  const module = LEGACY_MODULES[route];
  if (!module) return false;
  if (route === "txtImport") return Boolean(document.querySelector("#fup")) && visible(document.querySelector("#fileUp"));
  return Boolean(firstVisible(module.amount) && firstVisible(module.cells));
}

async function navigateLegacyPage4(route) {
  const link = Array.from(document.querySelectorAll("#childMenu li[data-modula] a")).find(
    (element) => element.closest("li").getAttribute("data-modula") === route,
  );
  if (!link) return false;
  if (!legacyRouteReady(route)) link.click();
  return Boolean(await waitFor(() => legacyRouteReady(route), LEGACY_MODULE_WAIT_MS, ROUTE_POLL_MS));
}

function activeLegacyTab() {
  return (
    Array.from(document.querySelectorAll(".ul-list [data]")).find(
      (tab) =>
        tab.classList.contains(LEGACY_TAB_ACTIVE) ||
        tab.getAttribute("aria-selected") === "true" ||
        Boolean(tab.closest("li") && tab.closest("li").classList.contains("active")),
    ) || null
  );
}

async function ensureLegacyTwoCategory(execution) {
  if (execution.route !== "lotTwo" || !execution.category) return true;
  const category = textValue(execution.category);
  const tab = Array.from(document.querySelectorAll(".ul-list [data]")).find((element) => element.getAttribute("data") === category);
  if (!tab) return false;
  const active = activeLegacyTab();
  if (!active || active.getAttribute("data") !== category) tab.click();
  const ready = () => {
    const now = activeLegacyTab();
    return Boolean(now && now.getAttribute("data") === category && document.querySelector("#etby td[name], #etby td .num-left"));
  };
  return Boolean(await waitFor(ready, LEGACY_MODULE_WAIT_MS, ROUTE_POLL_MS));
}

function legacyAmountInput(route) {
  const module = LEGACY_MODULES[route];
  if (!module) return null;
  const boxes = Array.from(document.querySelectorAll(module.amount));
  return boxes.find(visible) || boxes[0] || null;
}

function legacySubmitButton(route) {
  const module = LEGACY_MODULES[route];
  if (!module) return null;
  const candidates = Array.from(document.querySelectorAll(module.submit)).filter(visible);
  if (route === "lotTwo") {
    const labelled = candidates.find((control) => /下注|提交|投注/.test(controlText(control)));
    if (labelled) return labelled;
  }
  if (candidates.length > 0) return candidates[0];
  return (
    Array.from(document.querySelectorAll("button[type=submit], input[type=submit], button")).find(
      (control) => visible(control) && isSubmitText(controlText(control)),
    ) || null
  );
}

function legacyPattern(value) {
  return normalizeDataType(value).replace(/口/g, "X");
}

// The label of a panel cell: its .num-left, else the digits (or X) it begins with.
function legacyCellLabel(cell) {
  const label = cell.querySelector(".num-left");
  if (label) return legacyPattern(label.textContent);
  const head = textValue(cell.textContent).trim().slice(0, 3);
  return /^[0-9X口]{1,3}$/i.test(head) ? legacyPattern(head) : "";
}

function legacySelectionElement(selection) {
  if (selection.legacySelector) {
    try {
      const found = Array.from(document.querySelectorAll(selection.legacySelector)).find(visible);
      if (found) return found;
    } catch (selectorError) {
      // A selector the page cannot parse is passed over.
    }
  }
  const pattern = legacyPattern(textValue(selection.dataType).split(":").pop());
  const table = /#etby/.test(textValue(selection.legacySelector)) ? "#etby" : "#showData";
  if (pattern.length > 1) {
    const cell = Array.from(document.querySelectorAll(`${table} td`)).find(
      (element) =>
        visible(element) &&
        (legacyPattern(element.getAttribute("name")) === pattern ||
          legacyPattern(firstPresent(element.getAttribute("data-type"), element.getAttribute("data-pattern"))) === pattern ||
          legacyCellLabel(element) === pattern ||
          legacyPattern(element.textContent).startsWith(pattern)),
    );
    if (cell) return cell;
  }
  const position = Number(selection.position);
  const digit = textValue(selection.code).trim();
  if ([0, 1, 2].includes(position) && /^\d$/.test(digit)) {
    for (const row of document.querySelectorAll("#showData tr")) {
      const cells = Array.from(row.querySelectorAll("td"));
      const cell = cells[cells.length === 3 ? position : position + 1];
      const label = cell && cell.querySelector(".num-left");
      if (label && textValue(label.textContent).trim() === digit && visible(cell)) return cell;
    }
  }
  return null;
}

function clearLegacySelections(route) {
  for (const marked of document.querySelectorAll(`.${LEGACY_MARK}`)) marked.classList.remove(LEGACY_MARK);
  const module = LEGACY_MODULES[route];
  if (module) for (const box of document.querySelectorAll(module.amount)) setValue(box, "");
  if (route !== "txtImport") return;
  const upload = document.querySelector("#fup");
  if (upload) upload.value = "";
  const panel = document.querySelector("#lm");
  if (!panel) return;
  const rows = panel.querySelector("#showTex tbody");
  if (rows) rows.replaceChildren();
  panel.style.display = "none";
}

// The codes a text-import preview lists, in order.
function legacyPreviewCodes() {
  const panel = document.querySelector("#lm");
  if (!panel) return [];
  return Array.from(panel.querySelectorAll("#showTex td:not([name='amount'])"))
    .filter((cell) => textValue(cell.textContent).trim() !== "" && !cell.querySelector("input"))
    .map((cell) => textValue(cell.textContent).trim());
}

function sameCodes(shown, planned) {
  const sort = (codes) => codes.map((code) => textValue(code).trim()).sort();
  const left = sort(shown);
  const right = sort(planned);
  return left.length === right.length && left.every((code, index) => code === right[index]);
}

function importCodes(selections) {
  return selections.map((selection) => textValue(selection.code).trim().padStart(3, "0"));
}

function importText(selections, separator, fallbackAmount) {
  return (
    selections
      .map((selection) => {
        const amount = optionalFinite(selection.amount);
        return `${textValue(selection.code).trim().padStart(3, "0")}=${amount === null ? fallbackAmount : amount}`;
      })
      .join(separator) + TXT_IMPORT_LINE_BREAK
  );
}

// Places the import text as the only file of an upload control.
function placeImportFile(upload, text) {
  const files = new DataTransfer();
  files.items.add(new File([text], "zarn-auto.txt", { type: "text/plain" }));
  upload.files = files.files;
  upload.dispatchEvent(new Event("change", { bubbles: true }));
}

function legacyStake(selections) {
  const amount = finite(selections[0] && selections[0].amount);
  return amount > 0 ? amount : 0.1;
}

async function runLegacyPage4(execution, ordersBefore) {
  const label = legacyPageDisplayLabel();
  const route = textValue(execution.route);
  const selections = payloadSelections();
  const planned = selections.length;
  const targetIssue = textValue(payloadValue("targetIssue") || execution.targetIssue);
  const failed = (reason, extra = {}, phase = "") => ({
    ok: false,
    sentCount: 0,
    reason,
    ...extra,
    diagnostics: executionDiagnostics(execution, selections, phase || "unknown"),
  });
  const gateFailed = (gate, phase = "") => ({
    ...failed(gate.reason, { roundStatus: gate.period || null }, phase),
    ...(gate.diagnostics ? { diagnostics: { ...executionDiagnostics(execution, selections, "round"), ...gate.diagnostics } } : {}),
  });
  if (planned === 0) return failed("提交选择为空", { failureScope: "strategy", phase: "validate" }, "validate");

  const key = submissionKey();
  const cost = expectedCostOf(selections);
  if (submittedPlanKeys().includes(key)) return duplicatePlanResult(key, cost, execution, selections);

  closeStaleLayers();
  const firstGate = await verifyOpen(targetIssue, true);
  if (!firstGate.ok) return gateFailed(firstGate, "round");
  if (!(await navigateLegacyPage4(route))) return failed(`页面模块 ${route} 未加载完成`, {}, "route");
  if (!(await ensureLegacyTwoCategory(execution))) return failed(`${label}二定位置 ${textValue(execution.category)} 未加载完成`, {}, "route");
  clearLegacySelections(route);
  const chosen = [];

  if (route === "txtImport") {
    const upload = document.querySelector(textValue(execution.uploadSelector) || "#fup") || null;
    const uploadButton = document.querySelector("#fileUp");
    if (!upload || !uploadButton) return failed(`${label} TXT 导入控件未加载`, {}, "input");
    const fallback = finite(selections[0].amount);
    const codes = importCodes(selections);
    const previewLimit = Math.min(LEGACY_PREVIEW_MAX_MS, Math.max(LEGACY_PREVIEW_MIN_MS, LEGACY_PREVIEW_PER_CODE_MS * planned));
    const uploadAndWait = async (separator) => {
      placeImportFile(upload, importText(selections, separator, fallback));
      uploadButton.click();
      await waitFor(() => legacyPreviewCodes().length >= planned, previewLimit, ROUTE_POLL_MS);
      return legacyPreviewCodes();
    };
    let shown;
    try {
      shown = await uploadAndWait(" ");
      if (shown.length < planned) {
        clearLegacySelections("txtImport");
        await wait(LEGACY_RETRY_PAUSE_MS);
        shown = await uploadAndWait("\n");
      }
    } catch (error) {
      return failed(`${label} TXT 导入失败：${errorText(error)}`, {}, "input");
    }
    if (shown.length < planned) {
      return failed(`${label} TXT 号码预览未完成（计划 ${planned} 注，站点只解析出 ${shown.length} 注），已取消提交`, {}, "selection");
    }
    // A preview with more codes, or other ones, than the batch is never sent.
    if (shown.length > planned || !sameCodes(shown, codes)) {
      clearLegacySelections("txtImport");
      const reason =
        shown.length > planned
          ? `${label} TXT 预览数量异常：计划 ${planned} 码，页面 ${shown.length} 码，已阻止提交`
          : `${label}TXT 预览号码与计划不一致，已阻止提交`;
      return failed(reason, {}, "selection");
    }
    setValue(legacyAmountInput(route), legacyStake(selections));
  } else {
    const box = legacyAmountInput(route);
    if (!box) return failed(`${label} ${route} 金额输入框未加载`, {}, "input");
    for (const selection of selections) {
      const cell = legacySelectionElement(selection);
      if (!cell) return failed(`${label}未找到选号 ${textValue(selection.code)}`, {}, "selection");
      cell.click();
      chosen.push(cell);
    }
    setValue(box, legacyStake(selections));
  }
  // The panel must show exactly the batch, now and again right before the
  // click: the page (or the user) may change it while the batch waits.
  const notExact = () => {
    if (route === "txtImport") return sameCodes(legacyPreviewCodes(), importCodes(selections)) ? "" : `${label}TXT 预览号码与计划不一致，已阻止提交`;
    const marked = Array.from(document.querySelectorAll(LEGACY_MODULES[route].marked));
    const exact = marked.length === planned && chosen.every((cell) => marked.includes(cell));
    return exact ? "" : `${label}实际选号 ${marked.length} 与计划 ${planned} 不一致`;
  };
  if (route !== "txtImport" && notExact()) return failed(notExact(), {}, "selection");

  const submitWindow = await waitForRecipeSubmitWindow(targetIssue, payloadValue("recipeSubmitDelaySeconds"));
  if (!submitWindow.ok) return gateFailed(submitWindow);
  const latestGate = await verifyOpen(targetIssue, true);
  if (!latestGate.ok) return gateFailed(latestGate);
  const button = legacySubmitButton(route);
  if (!button) return failed(`${label}未找到下注按钮`, {}, "submit");
  const changed = notExact();
  if (changed) {
    clearLegacySelections(route);
    return failed(changed, {}, "selection");
  }
  if (clickTimeOver()) return clickTimeOverResult(execution, selections);
  if (orderSentSince(ordersBefore)) return pageOrderedResult(key, execution, selections, ordersBefore);
  if (orderRequestInFlight()) return orderStillOutResult(execution, selections);

  const previewBefore = route === "txtImport" ? txtImportPreviewState() : null;
  const mark = { ...markBeforeClick(), balance: optionalFinite(elementText("#curr")) };
  return clickAndSettle(button, mark, {
    key,
    cost,
    execution,
    selections,
    importPreviewBefore: previewBefore,
    texts: { unconfirmed: `等待${label}服务器回执超时，未确认是否受理`, refused: `${label}服务器拒绝了本次下注`, legacy: true },
    accepted(outcome, diagnostics) {
      const reported = finite(outcome.receipt.groups);
      const { accepted, shortfall } = acceptedPart(planned, reported !== 0 ? reported : planned);
      const receiptCost = finite(outcome.receipt.deducted);
      const deducted = receiptCost > 0 ? receiptCost : shortfall ? roundCents((cost * accepted) / planned) : cost;
      // The balance the evidence saw after the order; the page's figure only
      // when the evidence has none (it may still show the balance before it).
      const receiptBalance = optionalFinite(outcome.receipt.balance);
      const balance = receiptBalance !== null && receiptBalance > 0 ? receiptBalance : shownBalance();
      const evidence = textValue(outcome.evidence) || "legacy-order-response";
      const receipt = planReceipt({ ...outcome.receipt, evidence, groups: accepted, deducted, balance }, execution, selections, {
        ...(shortfall ? { shortfall } : {}),
      });
      if (!shortfall) delete receipt.shortfall;
      const message = shortfall
        ? `${outcome.message || "服务器已受理"}（服务器受理 ${accepted}/${planned} 注，被拒 ${shortfall.rejected} 注）`
        : outcome.message;
      return acceptedResult(receipt, { sentCount: accepted, responseMessage: message, evidence, diagnostics });
    },
  });
}

// ==== 12. Entry and submission paths ========================================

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

function importCellCodes() {
  return importSelectionCells().map((cell) => textValue(cell.getAttribute("data-type") || cell.textContent).trim());
}

async function runStructured() {
  installHook();
  // Every order request started from here until the click is the page's own.
  const ordersBefore = finite(window.__zarnQuendOrderRequestsStarted);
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

  const submitWindow = await waitForRecipeSubmitWindow(targetIssue, payloadValue("recipeSubmitDelaySeconds"));
  if (!submitWindow.ok) return resetThen(gateFailure(submitWindow));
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
  if (clickTimeOver()) return resetThen(clickTimeOverResult(execution, selections));
  if (orderSentSince(ordersBefore)) return resetThen(pageOrderedResult(key, execution, selections, ordersBefore));
  if (orderRequestInFlight()) return resetThen(orderStillOutResult(execution, selections));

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

async function runEntry() {
  const execution = isObject(payloadValue("execution")) ? payloadValue("execution") : null;
  const selections = payloadSelections();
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
    return execution ? await runStructured() : await runLegacy();
  } catch (error) {
    const clicked = window.__zarnQuendSubmitClicked === true;
    return submissionExceptionResult(error, execution || {}, selections, clicked, execution ? null : commandsSent);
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

// ==== Entry =================================================================
return JSON.stringify(await runEntry());
