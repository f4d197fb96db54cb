// ==== 1. Page reading =======================================================
// A section of the page executor (executor.js), composed after page-values.js.

const wait = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function payloadValue(key) {
  return isObject(payload) ? payload[key] : undefined;
}

function errorText(error, fallback = "页面执行异常") {
  try {
    return String((error && error.message) || error || "") || fallback;
  } catch (textError) {
    return fallback;
  }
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
