// The display payload of a backtest: summary metrics, equity series, run-length
// distributions, detail rows, frequency order and CSV, and the wait estimate.
// The worker and the in-thread fallback both build their payload here.

import { toFiniteNumber } from "./math.js";

export const BACKTEST_DETAIL_ROWS = 1000;
const PREVIEW_CODES = 20;

function finite(value) {
  return toFiniteNumber(value, 0);
}

function count(value) {
  return Math.max(0, Math.floor(finite(value)));
}

function positiveOrNull(value) {
  const number = Number(value);
  return Number.isFinite(number) && number !== 0 ? number : null;
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// Lengths of the successive runs of `target` in values (a value counts as
// true only when it is exactly true); the run still open at the end counts.
export function consecutiveDistribution(values, target = true) {
  const counts = {};
  const series = [];
  let max = 0;
  let run = 0;
  const close = () => {
    if (run === 0) return;
    series.push(run);
    counts[run] = (counts[run] || 0) + 1;
    if (run > max) max = run;
    run = 0;
  };
  for (const value of list(values)) {
    if ((value === true) === target) run += 1;
    else close();
  }
  close();
  return { max, counts, series };
}

export function compactBacktestSettlement(detail) {
  const source = detail && typeof detail === "object" ? detail : {};
  const codes = list(source.codes);
  return {
    issue: source.issue == null ? "" : String(source.issue),
    hit: source.hit === true,
    cost: finite(source.cost),
    net: finite(source.net),
    step: Math.floor(finite(source.step)),
    factor: Math.max(0, finite(source.factor)),
    ladderFailure: source.ladderFailure === true,
    blowStreak: count(source.blowStreak),
    digits: list(source.digits).slice(0, 3).map(Number),
    codeCount: codes.length,
    codesPreview: codes.slice(0, PREVIEW_CODES).map(String),
    recipeGroupNumber: positiveOrNull(source.recipeGroupNumber),
    recipeNumber: positiveOrNull(source.recipeNumber),
    recipeNumbers: list(source.recipeNumbers).map(Number),
    recipeRotationToGroup: positiveOrNull(source.recipeRotationToGroup),
    recipeRotationToNumber: positiveOrNull(source.recipeRotationToNumber),
  };
}

export function buildBacktestPayload(result) {
  const source = result && typeof result === "object" ? result : {};
  const settlements = list(source.settlements);
  const hits = Array.isArray(source.hitSequence)
    ? source.hitSequence.map((hit) => hit === true)
    : settlements.map((settlement) => settlement?.hit === true);
  const losses = Array.isArray(source.lossSequence) ? source.lossSequence : hits.map((hit) => !hit);
  const nets = Array.isArray(source.netSequence)
    ? source.netSequence
    : settlements.map((settlement) => settlement?.net);

  const lossDistribution = consecutiveDistribution(losses, true);
  const winDistribution = consecutiveDistribution(hits, true);

  const series = [0];
  let total = 0;
  for (const net of nets) {
    total += finite(net);
    series.push(total);
  }

  const summary = {
    rounds: finite(source.rounds),
    wins: finite(source.wins),
    losses: finite(source.losses),
    net: finite(source.net),
    totalStaked: finite(source.totalStaked),
    hitRate: finite(source.hitRate),
    returnRate: finite(source.returnRate),
    maxDrawdown: finite(source.maxDrawdown),
    ladderFailures: count(source.ladderFailures),
    maxConsecutiveBlows: count(source.maxConsecutiveBlows),
    maxConsecutiveLosses: Math.max(lossDistribution.max, Math.floor(finite(source.maxConsecutiveLosses))),
    maxConsecutiveWins: winDistribution.max,
    lossDistribution: lossDistribution.counts,
    winDistribution: winDistribution.counts,
    stopped: source.stopped === true,
    stopReason: source.stopReason == null ? "" : String(source.stopReason),
  };

  const rows = settlements.slice(-BACKTEST_DETAIL_ROWS).reverse().map(compactBacktestSettlement);

  return {
    summary,
    series,
    lossSeries: lossDistribution.series,
    winSeries: winDistribution.series,
    numberFrequency: source.numberFrequency ?? null,
    rows,
  };
}

const collator = new Intl.Collator(undefined, { numeric: true });

function numericCode(code) {
  const text = String(code ?? "").trim();
  const value = Number(text);
  return text !== "" && Number.isFinite(value) ? value : null;
}

// Most drawn first; equal counts by code value, then by text.
export function sortNumberFrequencyItems(items) {
  const drawsOf = (item) => {
    const draws = Number(item?.draws);
    return Number.isFinite(draws) && draws > 0 ? draws : 0;
  };
  return list(items)
    .slice()
    .sort((a, b) => {
      const byDraws = drawsOf(b) - drawsOf(a);
      if (byDraws !== 0) return byDraws;
      const left = numericCode(a?.code);
      const right = numericCode(b?.code);
      if (left !== null && right !== null && left !== right) return left - right;
      return collator.compare(String(a?.code ?? ""), String(b?.code ?? ""));
    });
}

function csvCell(value) {
  return `"${String(value).replace(/"/g, '""')}"`;
}

// A code of a frequency count: one to three decimal digits. Anything else
// (a stored or received record that was tampered with) is dropped before it
// reaches a tile or a spreadsheet cell, where it could pose as a formula.
const FREQUENCY_CODE = /^[0-9]{1,3}$/;

// Items as the screens show them: {code as text, draws floored and at least
// 0}, sorted; items whose code is not 1-3 digits are dropped.
export function normalizeFrequencyItems(items) {
  const cleaned = list(items)
    .map((item) => ({ code: String(item?.code ?? "").trim(), draws: count(item?.draws) }))
    .filter((item) => FREQUENCY_CODE.test(item.code));
  return sortNumberFrequencyItems(cleaned);
}

// Callers save the text with a leading byte-order mark as text/csv.
export function buildNumberFrequencyCsv(items, limit = 0) {
  const sorted = normalizeFrequencyItems(items);
  const keep = count(limit);
  const chosen = keep > 0 ? sorted.slice(0, keep) : sorted;
  const rows = [["号码", "开出次数"], ...chosen.map((item) => [`="${item.code}"`, item.draws])];
  return rows.map((row) => row.map(csvCell).join(",")).join("\r\n");
}

const ASSUMED_CODE_DRAWS_PER_SECOND = 1_100_000;

function clampedInteger(value, min, max, fallback) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) ? Math.min(max, Math.max(min, number)) : fallback;
}

export function estimateBacktestWaitSeconds(sampleSize, codeCount = 1) {
  const sample = clampedInteger(sampleSize, 1000, 100000, 1000);
  const codes = clampedInteger(codeCount, 1, 1000, 1);
  const expectedSeconds = Math.min(180, Math.max(2, Math.ceil((sample * codes) / ASSUMED_CODE_DRAWS_PER_SECOND)));
  const lowSeconds = Math.max(2, Math.floor(expectedSeconds * 0.7));
  const highSeconds = Math.max(lowSeconds + 2, Math.min(180, Math.ceil(expectedSeconds * 1.5)));
  return { lowSeconds, expectedSeconds, highSeconds };
}
