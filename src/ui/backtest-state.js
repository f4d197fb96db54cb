// The backtest tab's records and rules that need no page: the backtest odds
// and the last result of each profile (local storage), the issue range and
// its quick fill, the codes received from the number filter, and the
// strategy a run backtests.
import { normalizeBacktestIssueRange, HISTORY_CACHE_LIMIT } from "../shared/draw-history.js";
import { getStrategyCodes } from "../shared/strategy-codes.js";
import { getAlternateGroupCodes } from "../shared/strategy-alternate.js";
import { formatPoints, getReturnRate, formatPercent } from "../shared/math.js";
import { isObject } from "../shared/values.js";

export const DRAW_HISTORY_STORAGE_KEY = "zarn.draw-history.v1";
export const BACKTEST_RESULT_KEY = "zarn.backtest-result.v1";
export const BACKTEST_ODDS_KEY = "zarn.backtest-odds.v1";
export const BACKTEST_MAX_SAMPLE = HISTORY_CACHE_LIMIT;
export const FILTER_RESULT_TYPE = "zarn:backtest-filter-result";
export const FILTER_MAX_CODES = 1000;
const SERIES_POINTS = 400;
const DEFAULT_QUICK_COUNT = 10000;

const PLAYS = ["one", "two", "three"];
const DEFAULT_ODDS = { one: 9.8, two: 98, three: 980 };
const PAIR_LABELS = { front: "百十", cross: "百个", back: "十个" };
const PLAY_LABELS = { one: "一定", two: "二定", three: "三定" };

export const resultKey = (profileId) => `${BACKTEST_RESULT_KEY}:${profileId}`;
export const oddsKey = (profileId) => `${BACKTEST_ODDS_KEY}:${profileId}`;

function parsed(text) {
  if (typeof text !== "string" || text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const finite = (value) => typeof value === "number" && Number.isFinite(value);

// ---- backtest odds ----

// The workspace's own odds, when nothing is stored for the backtest.
export function defaultBacktestOdds(settings) {
  const odds = isObject(settings?.odds) ? settings.odds : {};
  const value = (play) => {
    const number = Number(odds[play]);
    return odds[play] !== null && odds[play] !== "" && Number.isFinite(number) ? number : DEFAULT_ODDS[play];
  };
  return {
    payoutMode: settings?.payoutMode === "net" ? "net" : "gross",
    odds: { one: value("one"), two: value("two"), three: value("three") },
  };
}

// A stored record (JSON text): any mode but "net" reads as "gross", any odd
// that is not a finite number as its standard value. Nothing stored, or a
// record that cannot be read, gives the workspace's odds.
export function readBacktestOdds(text, settings) {
  const record = parsed(text);
  if (!isObject(record) || Array.isArray(record)) return defaultBacktestOdds(settings);
  const odds = isObject(record.odds) ? record.odds : {};
  return {
    payoutMode: record.payoutMode === "net" ? "net" : "gross",
    odds: Object.fromEntries(PLAYS.map((play) => [play, finite(odds[play]) ? odds[play] : DEFAULT_ODDS[play]])),
  };
}

// The form's values: an empty field reads as 0.
export function oddsFromForm({ payoutMode, one, two, three }) {
  const number = (text) => {
    const value = Number(String(text ?? "").trim());
    return Number.isFinite(value) ? value : null;
  };
  return { payoutMode: payoutMode === "net" ? "net" : "gross", odds: { one: number(one), two: number(two), three: number(three) } };
}

export function backtestOddsHint({ payoutMode, odds }) {
  const settings = { payoutMode, odds };
  const shown = PLAYS.map((play) => `${PLAY_LABELS[play]} ${formatPoints(odds[play], 3)}`).join(" · ");
  const rates = PLAYS.map((play) => `${PLAY_LABELS[play]} ${formatPercent(getReturnRate(play, settings), 2)}`).join(" · ");
  return `当前：${shown}（${payoutMode === "net" ? "赔率为净赢" : "返还含本金"}）· 理论返还率 ${rates}`;
}

// The workspace settings with the backtest odds in place; the workspace's
// own settings are not touched.
export function backtestSettings(settings, backtestOdds) {
  return { ...(isObject(settings) ? settings : {}), payoutMode: backtestOdds.payoutMode, odds: { ...backtestOdds.odds } };
}

// ---- saved result ----

// At most 400 points taken at equal steps, plus the last point when the last
// kept one differs from it.
export function downSampleSeries(series, most = SERIES_POINTS) {
  const list = Array.isArray(series) ? series : [];
  if (list.length <= most) return list.slice();
  const step = Math.ceil(list.length / most);
  const kept = [];
  for (let index = 0; index < list.length; index += step) kept.push(list[index]);
  if (kept[kept.length - 1] !== list[list.length - 1]) kept.push(list[list.length - 1]);
  return kept;
}

export function savedResultRecord(payload, meta) {
  return {
    payload: {
      summary: payload.summary,
      rows: payload.rows,
      series: downSampleSeries(payload.series),
      numberFrequency: payload.numberFrequency ?? null,
    },
    meta: { ...meta, elapsedMs: 0 },
  };
}

// The stored record when it holds a summary, else null.
export function readSavedResult(text) {
  const record = parsed(text);
  if (!isObject(record) || !isObject(record.payload) || !isObject(record.payload.summary)) return null;
  return { payload: record.payload, meta: isObject(record.meta) ? record.meta : {} };
}

// ---- issue range ----

// {range} for a valid range, {error} for an invalid one, neither when both
// fields are empty. Issues compare as numbers, whatever leading zeros.
export function readBacktestRange(startText, endText) {
  const startIssue = String(startText ?? "").trim();
  const endIssue = String(endText ?? "").trim();
  if (!startIssue && !endIssue) return { range: null, error: "" };
  try {
    return { range: normalizeBacktestIssueRange({ startIssue, endIssue, maxPeriods: BACKTEST_MAX_SAMPLE }), error: "" };
  } catch (error) {
    return { range: null, error: error instanceof Error ? error.message : String(error) };
  }
}

// The newest N issues of the history, or null without a latest issue.
export function quickFillRange({ latestIssue, earliestIssue }, quickValue) {
  const latest = Number(latestIssue);
  if (!Number.isSafeInteger(latest) || latest <= 0) return null;
  const earliestNumber = Number(earliestIssue);
  const earliest = Number.isSafeInteger(earliestNumber) ? earliestNumber : 1;
  const wanted = Math.floor(Number(quickValue) || DEFAULT_QUICK_COUNT);
  const count = Math.max(2, wanted);
  return { startIssue: String(Math.max(earliest, latest - count + 1)), endIssue: String(latest) };
}

export function rangeNote(range) {
  return `${formatPoints(range.requestedPeriods, 0)} 个期号，包含起止两期`;
}

export function sourceLabel(startIssue, endIssue, count) {
  return `官网历史 ${startIssue} 至 ${endIssue}（${formatPoints(count, 0)} 期）`;
}

// ---- number filter ----

export function filterModeText(play, pair) {
  return play === "two" ? `二定·${PAIR_LABELS[pair] ?? PAIR_LABELS.front}` : "三定";
}

// The codes of a filter message, sorted, with play and pair; null when the
// list is empty, longer than 1,000 or holds a code of the wrong form.
export function readFilterResult(data) {
  const play = data?.play === "two" ? "two" : "three";
  const pair = Object.hasOwn(PAIR_LABELS, data?.pair ?? "") ? data.pair : "front";
  const codes = Array.isArray(data?.codes) ? [...new Set(data.codes.map((code) => String(code)))] : [];
  const form = play === "two" ? /^[0-9]{2}$/ : /^[0-9]{3}$/;
  if (codes.length === 0 || codes.length > FILTER_MAX_CODES || !codes.every((code) => form.test(code))) return null;
  return { codes: codes.sort(), play, pair };
}

// ---- the strategy of a run ----

// Codes received from the filter replace the strategy's codes for a run;
// its stake, ladder, ladder end, round limit and id stay.
export function strategyForRun(strategy, filter) {
  if (!filter || filter.codes.length === 0) return strategy;
  return {
    ...strategy,
    type: "custom-set",
    name: `号码筛选候选（${filter.codes.length} 码）`,
    play: filter.play,
    pair: filter.pair,
    position: 0,
    codes: [...filter.codes],
    codesText: filter.codes.join(" "),
    monitorEnabled: false,
    inputSource: "filter",
  };
}

const LISTED_CODE_TYPES = new Set(["custom-set", "trend-monitor", "union-monitor", "cross-omission"]);

// The strategy with its code lists written out, as the backtest reads them.
export function withResolvedCodes(strategy) {
  if (strategy.type === "alternate-set") {
    return { ...strategy, alternateCodesA: getAlternateGroupCodes(strategy, "a"), alternateCodesB: getAlternateGroupCodes(strategy, "b") };
  }
  if (strategy.monitorEnabled === true || LISTED_CODE_TYPES.has(strategy.type)) return { ...strategy, codes: getStrategyCodes(strategy) };
  return strategy;
}
