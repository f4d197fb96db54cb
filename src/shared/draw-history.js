// The official draw history: one draw shape for the records of the three
// history sources (the back-end proxy, the official site, the fallback
// proxy), page parsing, the local cache merge, backtest selection and the
// request addresses. Pure functions; the callers do the fetching.

import { compareIssues } from "./issue.js";
import { formatPoints } from "./math.js";
import { httpsBase } from "./https-address.js";
import { toText } from "./parser.js";

export const HISTORY_PROXY_PATH = "/api/v1/client/history";
// The two outside sources; their hosts are deployment values.
export const HISTORY_UPSTREAM_URL = "https://draw.zarn.example/index.php?s=/api/getLotteryHistory";
export const HISTORY_FALLBACK_URL = "https://jnd-proxy.zarn.example/api/proxy/jnd";
export const HISTORY_PAGE_SIZE = 200;
export const HISTORY_SYNC_BATCH = 1000;
export const HISTORY_CACHE_LIMIT = 100000;
export const HISTORY_SYNC_MAX_RETRIES = 3;

const FALLBACK_DEFAULT_LIMIT = 100;
const DIGITS_ONLY = /^[0-9]+$/;

const isObject = (value) => value !== null && typeof value === "object";
const present = (value) => value !== undefined && value !== null;

function firstPresent(record, keys) {
  for (let index = 0; index < keys.length; index += 1) {
    const value = record[keys[index]];
    if (present(value)) return value;
  }
  return undefined;
}

// One number field: a whole number 0..9, as a number or as decimal digits
// ("09" is 9; "", "0x1" and "1e0" are no digit).
function historyDigit(value) {
  let number = value;
  if (typeof value !== "number") {
    const text = toText(value).trim();
    number = DIGITS_ONLY.test(text) ? Number(text) : NaN;
  }
  return Number.isInteger(number) && number >= 0 && number <= 9 ? number : null;
}

// Exactly three digits 0..9, from a list or from a text in which runs of
// non-digits separate them; anything else is refused rather than repaired
// ("1,12,3,4" is no draw, and neither is "123").
export function normalizeHistoryDigits(value) {
  let items;
  if (Array.isArray(value)) items = value;
  else if (typeof value === "string" || typeof value === "number") {
    items = toText(value).split(/[^0-9]+/).filter((part) => part !== "");
  } else return null;
  if (items.length !== 3) return null;
  const digits = items.map(historyDigit);
  return digits.includes(null) ? null : digits;
}

function rawDigits(entry) {
  const listed = firstPresent(entry, ["numbers", "result", "digits"]);
  if (present(listed)) return listed;
  const fields = [entry.first_num, entry.second_num, entry.third_num];
  return fields.every(present) ? fields : undefined;
}

export function normalizeHistoryDraw(entry) {
  if (!isObject(entry)) return null;
  const issue = toText(firstPresent(entry, ["issue", "period"])).trim();
  if (!DIGITS_ONLY.test(issue)) return null;
  const digits = normalizeHistoryDigits(rawDigits(entry));
  if (!digits) return null;
  return {
    issue,
    digits,
    sum: digits[0] + digits[1] + digits[2],
    openTime: toText(firstPresent(entry, ["open_time", "openTime"])).trim(),
  };
}

function pageList(page) {
  for (const candidate of [page.list, page.draws, page]) {
    if (Array.isArray(candidate)) return candidate;
  }
  return [];
}

export function parseHistoryPayload(payload) {
  try {
    if (!isObject(payload)) return { list: [], hasMore: false, nextFromIssue: "" };
    const page = isObject(payload.data) ? payload.data : payload;
    const entries = pageList(page);
    const list = entries.map(normalizeHistoryDraw).filter(Boolean);
    const moreFlag = firstPresent(page, ["has_more", "hasMore"]);
    const hasMore = present(moreFlag) ? moreFlag === true : entries.length >= HISTORY_PAGE_SIZE;
    const cursor = toText(firstPresent(page, ["next_from_issue", "nextFromIssue"])).trim();
    const nextFromIssue = cursor || (list.length > 0 ? list[list.length - 1].issue : "");
    return { list, hasMore, nextFromIssue };
  } catch {
    return { list: [], hasMore: false, nextFromIssue: "" };
  }
}

// Whether a digit text has no leading zero: such texts order as numbers by
// their length, then by their text.
const withoutLeadingZero = (issue) => issue.length === 1 || issue.charCodeAt(0) !== 48;

// Oldest first. Issues compare as exact integers; equal values written at
// different widths fall back to their texts so the order stays total. The
// common case, no leading zeros, needs no big-integer arithmetic (a cache of
// 100,000 draws is sorted after every synchronised page).
function compareDrawsAscending(a, b) {
  const left = a.issue;
  const right = b.issue;
  if (withoutLeadingZero(left) && withoutLeadingZero(right)) {
    if (left.length !== right.length) return left.length - right.length;
    return left < right ? -1 : left > right ? 1 : 0;
  }
  return compareIssues(left, right) || left.length - right.length || (left < right ? -1 : left > right ? 1 : 0);
}

const compareDrawsDescending = (a, b) => compareDrawsAscending(b, a);

// A sorted copy (a stable sort). The history is kept newest first, so a list
// is mostly in order, or in the reverse order, already: such a list is only
// copied, or turned round, instead of sorting 100,000 draws again.
function sortedCopy(list, compare) {
  const items = Array.isArray(list) ? list : [];
  let inOrder = true;
  let reversed = true;
  for (let index = 1; index < items.length && (inOrder || reversed); index += 1) {
    const order = compare(items[index - 1], items[index]);
    if (order > 0) inOrder = false;
    if (order <= 0) reversed = false;
  }
  if (inOrder) return [...items];
  if (reversed) return [...items].reverse();
  return [...items].sort(compare);
}

export function sortHistoryAscending(list) {
  return sortedCopy(list, compareDrawsAscending);
}

export function sortHistoryDescending(list) {
  return sortedCopy(list, compareDrawsDescending);
}

function wholeNumber(value, fallback) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) ? number : fallback;
}

// Newest first, one draw per issue (a later draw replaces an earlier one),
// at most `limit` draws.
export function mergeHistoryDraws(existing, incoming, limit = HISTORY_CACHE_LIMIT) {
  const byIssue = new Map();
  for (const list of [existing, incoming]) {
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      const draw = normalizeHistoryDraw(entry);
      if (draw) byIssue.set(draw.issue, draw);
    }
  }
  return sortHistoryDescending([...byIssue.values()]).slice(0, Math.max(0, wholeNumber(limit, HISTORY_CACHE_LIMIT)));
}

// How many draws at the head of a list newest first are newer than `draw`.
function newerCount(list, draw) {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (compareDrawsAscending(list[middle], draw) > 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The merged history (as `mergeHistoryDraws` answers it: normalised, newest
// first, one draw per issue) with one page added: the list that
// `mergeHistoryDraws(merged, page, limit)` gives, in time linear in the
// history. A sync of 100,000 draws merges a page at a time on the console's
// own thread; sorting all of them again for every page would hold it up.
export function mergeHistoryPage(merged, page, limit = HISTORY_CACHE_LIMIT) {
  const most = Math.max(0, wholeNumber(limit, HISTORY_CACHE_LIMIT));
  const byIssue = new Map();
  for (const entry of Array.isArray(page) ? page : []) {
    const draw = normalizeHistoryDraw(entry);
    if (draw) byIssue.set(draw.issue, draw);
  }
  const incoming = sortHistoryDescending([...byIssue.values()]);
  const list = Array.isArray(merged) ? merged : [];
  // The draws newer than all of the page's stay as they are: usually the
  // whole history, as pages come older and older.
  let kept = incoming.length ? newerCount(list, incoming[0]) : list.length;
  const result = list.slice(0, Math.min(kept, most));
  let added = 0;
  while (result.length < most && (kept < list.length || added < incoming.length)) {
    const old = list[kept];
    if (old && byIssue.has(old.issue)) {
      kept += 1; // the page's draw of the same issue replaces it
    } else if (old && (added >= incoming.length || compareDrawsAscending(old, incoming[added]) > 0)) {
      result.push(old);
      kept += 1;
    } else {
      result.push(incoming[added]);
      added += 1;
    }
  }
  return result;
}

export function describeHistory(list) {
  const draws = sortHistoryDescending((Array.isArray(list) ? list : []).filter((draw) => isObject(draw) && typeof draw.issue === "string"));
  return {
    count: draws.length,
    latestIssue: draws.length ? draws[0].issue : "",
    earliestIssue: draws.length ? draws[draws.length - 1].issue : "",
  };
}

function checkedRangeIssue(value, label) {
  const text = toText(value).trim();
  if (!text) throw new Error(`请输入${label}`);
  if (!DIGITS_ONLY.test(text)) throw new Error(`${label}只能包含数字`);
  const number = Number(text);
  if (!Number.isSafeInteger(number)) throw new Error(`${label}超出安全范围`);
  return { text, number };
}

export function normalizeBacktestIssueRange({ startIssue, endIssue, maxPeriods = Number.MAX_SAFE_INTEGER } = {}) {
  const start = checkedRangeIssue(startIssue, "起始期号");
  const end = checkedRangeIssue(endIssue, "结束期号");
  if (start.number > end.number) throw new Error("起始期号不能大于结束期号");
  const requestedPeriods = end.number - start.number + 1;
  const most = wholeNumber(maxPeriods, Number.MAX_SAFE_INTEGER);
  if (requestedPeriods > most) throw new Error(`单次回测最多 ${formatPoints(most, 0)} 期，请缩短期号范围`);
  return { startIssue: start.text, endIssue: end.text, requestedPeriods };
}

const DEFAULT_BACKTEST_SELECTION = 500;

// The number of draws a count selection asks for: at least 2.
const selectionCount = (selection) => Math.max(2, wholeNumber(selection, DEFAULT_BACKTEST_SELECTION));

// A range {startIssue, endIssue} keeps the draws within it; a number keeps
// the newest that many (at least 2). Either way oldest first.
export function selectBacktestDraws(list, selection = DEFAULT_BACKTEST_SELECTION) {
  const draws = (Array.isArray(list) ? list : []).filter((draw) => isObject(draw) && typeof draw.issue === "string");
  if (isObject(selection)) {
    const start = Number(toText(selection.startIssue).trim());
    const end = Number(toText(selection.endIssue).trim());
    return sortHistoryAscending(draws.filter((draw) => {
      const issue = Number(draw.issue);
      return Number.isSafeInteger(issue) && issue >= start && issue <= end;
    }));
  }
  return sortHistoryDescending(draws).slice(0, selectionCount(selection)).reverse();
}

// The issues missing between draws that follow one another (oldest first):
// how many, and the first of them.
function missingIssues(list) {
  let missing = 0n;
  let firstGap = "";
  for (let index = 1; index < list.length; index += 1) {
    const gap = BigInt(list[index].issue) - BigInt(list[index - 1].issue) - 1n;
    if (gap <= 0n) continue;
    missing += gap;
    if (!firstGap) firstGap = (BigInt(list[index - 1].issue) + 1n).toString().padStart(list[index - 1].issue.length, "0");
  }
  return { missing: Number(missing), firstGap };
}

// Why a backtest over these draws (`selectBacktestDraws` of the same
// selection, oldest first) must not run, or "" when it may. Issues follow
// one another, so a selection of N issues needs N draws. A range: fewer than
// two draws, the draw of the start or end issue missing, or a hole between
// them. A count (the newest N): fewer than two draws, fewer than N, or a hole
// between the oldest and the newest of them.
export function backtestSelectionRefusal(draws, selection) {
  const list = (Array.isArray(draws) ? draws : []).filter((draw) => isObject(draw) && DIGITS_ONLY.test(toText(draw.issue)));
  if (!isObject(selection)) return countRefusal(list, selectionCount(selection));
  const start = toText(selection.startIssue).trim();
  const end = toText(selection.endIssue).trim();
  if (list.length < 2) return "指定期号区间内不足两期有效开奖。请检查起止期号，或先同步历史数据。";
  // Typed issues compare as numbers: "0104" is the draw "104".
  const sameNumber = (issue, typed) => DIGITS_ONLY.test(typed) && BigInt(issue) === BigInt(typed);
  if (!sameNumber(list[0].issue, start) || !sameNumber(list[list.length - 1].issue, end)) {
    return `指定区间不完整：${start} 至 ${end} 的起止开奖未全部找到，未开始回测。`;
  }
  const { missing, firstGap } = missingIssues(list);
  if (missing === 0) return "";
  const requested = Number(BigInt(end) - BigInt(start) + 1n);
  return `指定区间不完整：${start} 至 ${end} 应有 ${formatPoints(requested, 0)} 期开奖，本地历史缺少 ${formatPoints(missing, 0)} 期（首个缺口 ${firstGap} 期），未开始回测。`;
}

function countRefusal(list, count) {
  if (list.length < 2) return "本地历史不足两期有效开奖，请先同步历史数据。";
  if (list.length < count) {
    return `本地历史只有 ${formatPoints(list.length, 0)} 期，不足最新 ${formatPoints(count, 0)} 期，未开始回测。`;
  }
  const { missing, firstGap } = missingIssues(list);
  if (missing === 0) return "";
  const first = list[0].issue;
  const last = list[list.length - 1].issue;
  return `最新 ${formatPoints(count, 0)} 期不完整：${first} 至 ${last} 之间本地历史缺少 ${formatPoints(missing, 0)} 期（首个缺口 ${firstGap} 期），未开始回测。`;
}

function clampedLimit(value, fallback, most) {
  return Math.min(most, Math.max(1, wholeNumber(value, fallback)));
}

export function buildHistoryRequestUrl(baseUrl, { limit = HISTORY_SYNC_BATCH, fromIssue = "" } = {}) {
  const base = httpsBase(baseUrl);
  if (!base) return "";
  const query = new URLSearchParams({ limit: String(clampedLimit(limit, HISTORY_SYNC_BATCH, HISTORY_SYNC_BATCH)) });
  const from = toText(fromIssue).trim();
  if (from) query.set("from_issue", from);
  return `${base}${HISTORY_PROXY_PATH}?${query}`;
}

// The configured address, or the same path and query under another https
// base (a test stand-in or a deployment mirror).
function sourceUrl(defaultUrl, baseUrl) {
  if (baseUrl === undefined) return new URL(defaultUrl);
  const base = httpsBase(baseUrl);
  if (!base) return null;
  const fixed = new URL(defaultUrl);
  return new URL(`${base}${fixed.pathname}${fixed.search}`);
}

export function buildUpstreamRequestUrl({ limit = HISTORY_PAGE_SIZE, fromIssue = "", baseUrl } = {}) {
  const url = sourceUrl(HISTORY_UPSTREAM_URL, baseUrl);
  if (!url) return "";
  url.searchParams.set("limit", String(clampedLimit(limit, HISTORY_PAGE_SIZE, HISTORY_PAGE_SIZE)));
  const from = toText(fromIssue).trim();
  if (from) url.searchParams.set("from_issue", from);
  return url.href;
}

export function buildFallbackRequestUrl({ limit = FALLBACK_DEFAULT_LIMIT, period = "", baseUrl } = {}) {
  const url = sourceUrl(HISTORY_FALLBACK_URL, baseUrl);
  if (!url) return "";
  const issue = toText(period).trim();
  if (issue) url.searchParams.set("period", issue);
  else url.searchParams.set("limit", String(Math.max(1, wholeNumber(limit, FALLBACK_DEFAULT_LIMIT))));
  return url.href;
}
