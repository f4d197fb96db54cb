// Paging backwards through a draw-history source until a target count or a
// target issue is reached, and the page reader that asks the three sources
// (back-end proxy, official site, fallback proxy) in turn. Fetch and waits
// are passed in, so this runs alike in the console and under tests.

import { compareIssues } from "./issue.js";
import { toText } from "./parser.js";
import { errorText } from "./values.js";
import {
  HISTORY_CACHE_LIMIT,
  HISTORY_PAGE_SIZE,
  HISTORY_SYNC_BATCH,
  HISTORY_SYNC_MAX_RETRIES,
  buildFallbackRequestUrl,
  buildHistoryRequestUrl,
  buildUpstreamRequestUrl,
  describeHistory,
  mergeHistoryDraws,
  mergeHistoryPage,
  parseHistoryPayload,
} from "./draw-history.js";

const DEFAULT_TARGET_COUNT = 10000;
const EMPTY_PAGE_RETRY_MS = 800;
const PAGE_BUDGET_SLACK = 3 + 1;
const DIGITS_ONLY = /^[0-9]+$/;

const timerDelay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function wholeNumber(value, fallback) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) ? number : fallback;
}

function syncResult(merged, fetched) {
  return { merged, fetched, ...describeHistory(merged) };
}

// The fetched span of one sync: its newest and oldest issue ("" before the
// first page). Within it the source's own pages vouch for the draws, even
// where the source skips an issue it never had.
function widenSpan(span, list) {
  let { newest, oldest } = span;
  for (const draw of list) {
    const issue = toText(draw?.issue);
    if (!DIGITS_ONLY.test(issue)) continue;
    if (!newest || compareIssues(issue, newest) > 0) newest = issue;
    if (!oldest || compareIssues(issue, oldest) < 0) oldest = issue;
  }
  return { newest, oldest };
}

function withinSpan(issue, span) {
  return Boolean(span.oldest) && compareIssues(issue, span.oldest) >= 0 && compareIssues(issue, span.newest) <= 0;
}

// Whether two issues (digit texts, the first the newer) lie more than one
// apart.
function apart(newer, older) {
  if (newer.length <= 15 && older.length <= 15) return Number(newer) - Number(older) > 1;
  return BigInt(newer) - BigInt(older) > 1n;
}

// Whether the newest stretch of the merged history (newest first) without a
// hole holds `target` draws or reaches back to the stop issue. Each next draw
// must be the issue just before the one above it, or both lie in the span
// this sync fetched. Cached draws beyond a hole do not count, so a sync
// pages on until it joins them instead of leaving the hole for good.
function unbrokenStretchSuffices(merged, span, target, stopIssue) {
  let count = 0;
  let above = null;
  for (const draw of merged) {
    if (above !== null && apart(above.issue, draw.issue) && !(withinSpan(above.issue, span) && withinSpan(draw.issue, span))) {
      return false;
    }
    count += 1;
    above = draw;
    if (count >= target || (stopIssue && compareIssues(draw.issue, stopIssue) <= 0)) return true;
  }
  return false;
}

function asError(reason) {
  return reason instanceof Error ? reason : new Error(toText(reason) || "历史数据同步失败");
}

// Resolves with the merged history; a failing page read rejects with its
// error, which carries what was merged before it as `partial` (a sync
// result), so the caller keeps the pages it already has.
export async function syncHistoryPages({
  initial = [],
  targetCount = DEFAULT_TARGET_COUNT,
  targetIssue = "",
  fetchPage,
  onProgress,
  delay = timerDelay,
  cacheLimit = HISTORY_CACHE_LIMIT,
} = {}) {
  if (typeof fetchPage !== "function") throw new Error("历史同步缺少分页读取函数");
  const cacheSize = Math.max(2, wholeNumber(cacheLimit, HISTORY_CACHE_LIMIT));
  const target = Math.min(cacheSize, Math.max(2, wholeNumber(targetCount, DEFAULT_TARGET_COUNT)));
  const stopIssue = toText(targetIssue).trim();
  if (stopIssue && !DIGITS_ONLY.test(stopIssue)) throw new Error("同步目标期号只能包含数字");
  const report = typeof onProgress === "function" ? onProgress : () => {};

  let merged = mergeHistoryDraws(initial, [], cacheSize);
  let fetched = 0;
  let span = { newest: "", oldest: "" };
  if (stopIssue && unbrokenStretchSuffices(merged, span, Infinity, stopIssue)) return syncResult(merged, 0);

  const budget = Math.ceil(target / HISTORY_PAGE_SIZE) + PAGE_BUDGET_SLACK;
  let cursor = "";
  let retries = 0;
  try {
    for (let pages = 0; pages < budget; ) {
      const page = await fetchPage({ fromIssue: cursor });
      const list = Array.isArray(page?.list) ? page.list : [];
      const next = toText(page?.nextFromIssue).trim();
      if (list.length === 0) {
        if (page?.hasMore === true && next && retries < HISTORY_SYNC_MAX_RETRIES) {
          retries += 1;
          report({ fetched, count: merged.length, retrying: true });
          await delay(EMPTY_PAGE_RETRY_MS);
          continue;
        }
        break;
      }
      pages += 1;
      retries = 0;
      merged = mergeHistoryPage(merged, list, cacheSize);
      span = widenSpan(span, list);
      fetched += list.length;
      report({ fetched, count: merged.length });
      if (unbrokenStretchSuffices(merged, span, target, stopIssue)) break;
      if (page.hasMore !== true || !next || next === cursor) break;
      cursor = next;
    }
  } catch (reason) {
    const error = asError(reason);
    error.partial = syncResult(merged.slice(0, cacheSize), fetched);
    throw error;
  }
  return syncResult(merged.slice(0, cacheSize), fetched);
}

const RATE_LIMIT_DEFAULT_SECONDS = 5;
const RATE_LIMIT_MAX_SECONDS = 30;
const RATE_LIMIT_ATTEMPTS = 3;

// The wait a 429 answer asks for, in whole seconds within 1..30: its
// `retry-after` header, else the body's `retry_after`, else 5.
export function rateLimitWaitSeconds(headerValue, body) {
  const candidates = [headerValue, body && typeof body === "object" ? body.retry_after : undefined];
  let seconds = RATE_LIMIT_DEFAULT_SECONDS;
  for (const candidate of candidates) {
    const text = toText(candidate).trim();
    if (text !== "" && Number.isFinite(Number(text))) {
      seconds = Number(text);
      break;
    }
  }
  return Math.min(RATE_LIMIT_MAX_SECONDS, Math.max(1, Math.ceil(seconds)));
}

export const HISTORY_REQUEST_TIMEOUT_MS = 15000;

// One request with its answer read, given up after `timeoutMs`: the request
// is aborted and the wait fails, whatever the fetch does with the abort.
async function exchange(url, fetchImpl, timeoutMs) {
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  let timer = null;
  const expiry = new Promise((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(`请求超时（${Math.round(timeoutMs / 1000)} 秒）`));
      controller?.abort();
    }, timeoutMs);
  });
  const answer = (async () => {
    const response = await fetchImpl(url, {
      method: "GET",
      cache: "no-store",
      headers: { accept: "application/json" },
      ...(controller ? { signal: controller.signal } : {}),
    });
    let body = null;
    let unreadable = null;
    try {
      body = await response.json();
    } catch (error) {
      unreadable = error;
    }
    return { status: response.status, ok: response.ok, retryAfter: response.headers?.get?.("retry-after"), body, unreadable };
  })();
  answer.catch(() => {});
  try {
    return await Promise.race([answer, expiry]);
  } finally {
    clearTimeout(timer);
  }
}

// One source: a success status with a JSON body wins; a 429 waits as asked
// and asks the same source again, at most three requests in all.
async function readSource(url, fetchImpl, sleep, timeoutMs) {
  for (let attempt = 0; ; attempt += 1) {
    const response = await exchange(url, fetchImpl, timeoutMs);
    if (response.status === 429 && attempt < RATE_LIMIT_ATTEMPTS - 1) {
      await sleep(rateLimitWaitSeconds(response.retryAfter, response.body) * 1000);
      continue;
    }
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    if (response.unreadable) throw response.unreadable;
    return parseHistoryPayload(response.body);
  }
}

// A `fetchPage` for `syncHistoryPages`: the back-end proxy (skipped without
// an https server base), then the official source, then the fallback source,
// for every page; the first that answers wins. A request that has not
// answered after `requestTimeoutMs` (15 s) counts as failed and the next
// source is asked.
export function createHistoryPageFetcher({
  serverBaseUrl = "",
  upstreamBaseUrl,
  fallbackBaseUrl,
  limit = HISTORY_SYNC_BATCH,
  fetchImpl = globalThis.fetch,
  sleep = timerDelay,
  requestTimeoutMs = HISTORY_REQUEST_TIMEOUT_MS,
} = {}) {
  if (typeof fetchImpl !== "function") throw new Error("历史同步缺少 fetch 实现");
  const timeoutMs = Math.min(HISTORY_REQUEST_TIMEOUT_MS, Math.max(1, wholeNumber(requestTimeoutMs, HISTORY_REQUEST_TIMEOUT_MS)));
  return async function fetchHistoryPage({ fromIssue = "" } = {}) {
    const urls = [
      buildHistoryRequestUrl(serverBaseUrl, { limit, fromIssue }),
      buildUpstreamRequestUrl({ limit, fromIssue, baseUrl: upstreamBaseUrl }),
      buildFallbackRequestUrl({ limit, period: fromIssue, baseUrl: fallbackBaseUrl }),
    ].filter(Boolean);
    let lastError = null;
    for (const url of urls) {
      try {
        return await readSource(url, fetchImpl, sleep, timeoutMs);
      } catch (error) {
        lastError = error;
      }
    }
    throw new Error(`历史数据同步失败：${errorText(lastError, "网络不可用")}`);
  };
}
