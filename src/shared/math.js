// The arithmetic of a bet: reading loose numbers and ladders, odds and payout
// multipliers, the cost and return of one round, coverage estimates, ladder
// exposure, runs of misses and the display of points and percentages.
// Amounts stay unrounded doubles; only the odds (3 decimals) and the display
// formats round.

import { PLAY_META, getPlayMeta } from "./constants.js";
import { normalizeCodeInput, toText } from "./parser.js";

// Ordinary text-to-number reading ("" and null give 0, true gives 1, hex and
// exponents are read); anything not finite gives the fallback.
export function toFiniteNumber(value, fallback = 0) {
  let number;
  try {
    number = Number(value);
  } catch {
    return fallback;
  }
  return Number.isFinite(number) ? number : fallback;
}

// A stake to the cent, as the bet commands and the page executor write it.
export function roundToCents(value) {
  return Math.round(Number(value) * 100) / 100;
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

function readInteger(value, fallback) {
  return Math.floor(toFiniteNumber(value, fallback));
}

export function normalizeLadder(value) {
  const entries = Array.isArray(value) ? value : toText(value).split(/[\s,，、]+/);
  const ladder = entries.map((entry) => toFiniteNumber(entry, NaN)).filter((factor) => factor > 0);
  return ladder.length > 0 ? ladder : [1];
}

function roundOdds(value) {
  return Math.round(value * 1000) / 1000;
}

export function normalizeOddsValue(value, fallback = 0) {
  const odds = toFiniteNumber(value, NaN);
  return roundOdds(odds >= 0 ? odds : Math.max(0, toFiniteNumber(fallback, 0)));
}

export function normalizeOddsSettings(odds = {}) {
  const source = odds ?? {};
  return {
    one: normalizeOddsValue(source.one, PLAY_META.one.odds),
    two: normalizeOddsValue(source.two, PLAY_META.two.odds),
    three: normalizeOddsValue(source.three, PLAY_META.three.odds),
  };
}

function requirePlayMeta(play) {
  const meta = getPlayMeta(play);
  if (!meta) throw new Error(`未知玩法: ${toText(play)}`);
  return meta;
}

// Total return per unit stake on a hit. In "net" mode the configured odds are
// the profit, so the stake comes back on top of them.
export function getGrossMultiplier(play, settings) {
  const meta = requirePlayMeta(play);
  const odds = normalizeOddsValue(settings?.odds?.[play], meta.odds);
  return settings?.payoutMode === "net" ? odds + 1 : odds;
}

// Expected return per unit staked; 0 for a play that is not one of the three.
export function getReturnRate(play, settings) {
  const meta = getPlayMeta(play);
  return meta ? getGrossMultiplier(play, settings) / meta.universe : 0;
}

export function calculateBetMath(input, settings) {
  const { play, coverageCount, unitStake } = input ?? {};
  const meta = requirePlayMeta(play);
  const universe = meta.universe;
  const coverage = clamp(toFiniteNumber(coverageCount, 0), 0, universe);
  const stake = Math.max(0, toFiniteNumber(unitStake, 0));
  const roundCost = coverage * stake;
  const hitProbability = coverage / universe;
  const grossMultiplier = getGrossMultiplier(play, settings);
  const grossIfWin = grossMultiplier * stake;
  const expectedGross = hitProbability * grossIfWin;
  return {
    play,
    coverageCount: coverage,
    universe,
    unitStake: stake,
    roundCost,
    hitProbability,
    grossMultiplier,
    grossIfWin,
    netIfWin: grossIfWin - roundCost,
    netIfLose: 0 - roundCost,
    expectedGross,
    expectedNet: expectedGross - roundCost,
    returnRate: roundCost > 0 ? expectedGross / roundCost : 0,
  };
}

function codeCount(codes, codeLength) {
  const text = Array.isArray(codes) ? codes.map(toText).join(" ") : codes;
  return normalizeCodeInput(text, codeLength).length;
}

function distinctEntries(list) {
  return Array.isArray(list) ? new Set(list).size : 0;
}

function isPresent(value) {
  return Array.isArray(value) ? value.length > 0 : toText(value).trim() !== "";
}

// Group A or B of an alternate-set strategy, from the first place that holds it.
function alternateGroupCount(strategy, side, codeLength) {
  const candidates = [strategy[`alternateCodes${side}`], strategy[`alternateCodes${side}Text`], strategy[`crossCodes${side}`]];
  const found = candidates.find(isPresent);
  return found === undefined ? 0 : codeCount(found, codeLength);
}

function flat(count, universe) {
  return { average: count, minimum: count, maximum: count, universe };
}

function trendMonitorCoverage(strategy, universe) {
  const n = distinctEntries(strategy.codes);
  const direction = strategy.monitorDirection;
  const noDirection = direction == null || direction === "";
  const reverse = direction === "reverse" || (noDirection && strategy.monitorMode === "streak");
  if (strategy.monitorMode !== "streak" && strategy.monitorAggregation === "group") {
    return flat(reverse ? Math.max(0, universe - n) : n, universe);
  }
  if (reverse) {
    const most = n === 0 ? universe : universe - 1;
    return { average: most, minimum: Math.max(0, universe - n), maximum: most, universe };
  }
  return { average: n, minimum: n === 0 ? 0 : 1, maximum: n, universe };
}

// How many codes a strategy is expected to cover per round.
export function estimateCoverage(strategy) {
  const source = strategy ?? {};
  const meta = getPlayMeta(source.play) ?? PLAY_META.three;
  const { universe, codeLength } = meta;
  const reverse = source.monitorDirection === "reverse";
  switch (source.type) {
    case "recipe-rotation":
      return flat(0, 1000);
    case "exclude-random":
      return flat(source.excludeLastDrawDigit ? 8 : 9, 10);
    case "follow-size":
    case "follow-parity":
      return flat(5, 10);
    case "random-digit-set": {
      const digits = clamp(readInteger(source.randomDigitCount, 3), 1, 10);
      const combinations = digits ** codeLength;
      const wanted = readInteger(source.randomCodeCount, 0);
      return flat(wanted > 0 && wanted < combinations ? wanted : combinations, universe);
    }
    case "random-subset": {
      const wanted = readInteger(source.randomCodeCount, 0);
      return flat(wanted > 0 && wanted < universe ? wanted : universe, universe);
    }
    case "union-monitor": {
      // Every code is bet at all three positions; in reverse the codes per
      // position are the universe less the watched ones.
      const watched = codeCount(source.codes, codeLength);
      const c = reverse ? Math.max(0, universe - watched) : watched;
      return { average: c * 3, minimum: c > 0 ? 3 : 0, maximum: c * 3, universe };
    }
    case "alternate-set": {
      const a = alternateGroupCount(source, "A", codeLength);
      const b = alternateGroupCount(source, "B", codeLength);
      return { average: (a + b) / 2, minimum: Math.min(a, b), maximum: Math.max(a, b), universe };
    }
    case "cross-omission": {
      const t = distinctEntries(source.crossBetCodes);
      return flat(reverse ? Math.max(0, universe - t) : t, universe);
    }
    case "trend-monitor":
      return trendMonitorCoverage(source, universe);
    default:
      return flat(distinctEntries(source.codes), universe);
  }
}

// What one full turn of the strategy's ladder costs and is expected to lose.
export function calculateLadderExposure(strategy, settings, coverageCount) {
  const source = strategy ?? {};
  const ladder = normalizeLadder(source.ladder);
  const coverage = coverageCount == null ? estimateCoverage(source).maximum : coverageCount;
  const baseStake = toFiniteNumber(source.baseStake, 1);
  const steps = ladder.map((factor, index) => ({
    index,
    factor,
    ...calculateBetMath({ play: source.play, coverageCount: coverage, unitStake: baseStake * factor }, settings),
  }));
  const costs = steps.map((step) => step.roundCost);
  return {
    steps,
    totalRequired: costs.reduce((sum, cost) => sum + cost, 0),
    maximumRoundCost: costs.length > 0 ? Math.max(...costs) : 0,
    expectedLossAtFullTurn: 0 - steps.reduce((sum, step) => sum + step.expectedNet, 0),
  };
}

export function probabilityOfConsecutiveLosses(hitProbability, count) {
  const p = clamp(toFiniteNumber(hitProbability, 0), 0, 1);
  const n = Math.max(0, readInteger(count, 0));
  return (1 - p) ** n;
}

function fractionDigits(value, fallback, most) {
  return clamp(readInteger(value, fallback), 0, most);
}

const pointFormats = new Map();

export function formatPoints(value, maximumFractionDigits = 2) {
  const digits = fractionDigits(maximumFractionDigits, 2, 20);
  if (!pointFormats.has(digits)) {
    pointFormats.set(digits, new Intl.NumberFormat("zh-CN", { minimumFractionDigits: 0, maximumFractionDigits: digits }));
  }
  return pointFormats.get(digits).format(toFiniteNumber(value, 0));
}

export function formatPercent(value, digits = 2) {
  return `${(toFiniteNumber(value, 0) * 100).toFixed(fractionDigits(digits, 2, 100))}%`;
}

const moneyFormat = new Intl.NumberFormat("zh-CN", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// An amount of points as every screen shows money: to the cent, with digit
// grouping and always two decimals ("4.00", "-7.50", "21,308.70").
export function formatMoney(value) {
  return moneyFormat.format(Math.round(toFiniteNumber(value, 0) * 100) / 100 + 0);
}

// The sign of an amount as shown to the cent: 1, -1 or 0 (also for the float
// residue of a sum that is zero, "1.7e-15").
export function moneySign(value) {
  return Math.sign(Math.round(toFiniteNumber(value, 0) * 100)) + 0;
}

// "+" before a positive amount's text.
export function withPlus(value, text) {
  return moneySign(value) > 0 ? `+${text}` : text;
}

// The colour class of an amount as shown to the cent.
export function moneyTone(value) {
  const sign = moneySign(value);
  return sign > 0 ? "positive" : sign < 0 ? "negative" : "";
}

// An amount to the cent with "+" before a positive one.
export function formatSignedMoney(value) {
  return withPlus(value, formatMoney(value));
}
