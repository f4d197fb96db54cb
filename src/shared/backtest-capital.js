// Worst-case capital that a strategy's ladder ties up: the points spent from
// the first ladder level through the last, at the strategy's code count.

import { normalizeLadder } from "./math.js";
import { readFormStake } from "./backtest-strategy-catalog.js";

const UNIVERSE_BY_PLAY = { one: 10, two: 100, three: 1000 };
const EXPONENT_BY_PLAY = { one: 1, two: 2, three: 3 };

function sixDecimals(value) {
  return Math.round(value * 1e6) / 1e6;
}

function lengthOf(value) {
  return Array.isArray(value) ? value.length : 0;
}

function floorOr(value, fallback) {
  const number = Math.floor(Number(value));
  return Number.isFinite(number) ? number : fallback;
}

function sum(values) {
  return values.reduce((total, value) => total + value, 0);
}

function codeCountOf(strategy, universe) {
  const codes = lengthOf(strategy.codes);
  const reverse = (strategy.monitorDirection ?? strategy.direction) === "reverse";
  switch (strategy.type) {
    case "follow-size":
    case "follow-parity":
      return 5;
    case "exclude-random":
      return strategy.excludeLastDrawDigit ? 8 : 9;
    case "random-digit-set": {
      const digits = Math.min(10, Math.max(1, floorOr(strategy.randomDigitCount ?? 3, 3)));
      const expanded = Math.min(universe, digits ** (EXPONENT_BY_PLAY[strategy.play] ?? 3));
      const sample = floorOr(strategy.randomCodeCount, 0);
      return sample > 0 ? Math.min(expanded, sample) : expanded;
    }
    case "random-subset": {
      const sample = floorOr(strategy.randomCodeCount, 0);
      return sample > 0 ? Math.min(universe, sample) : universe;
    }
    case "recipe-rotation":
      return universe;
    case "cross-omission": {
      const target = Array.isArray(strategy.crossBetCodes) ? strategy.crossBetCodes.length : codes;
      return reverse ? Math.max(1, universe - target) : Math.max(1, target);
    }
    case "trend-monitor":
      return reverse ? Math.max(1, universe - codes) : Math.max(1, codes);
    default:
      return Math.max(1, codes);
  }
}

function alternateEstimate(strategy) {
  const baseStake = readFormStake(strategy.baseStake);
  const side = (key) => {
    const ladderSource = strategy[`alternateLadder${key}`];
    const ladder = normalizeLadder(lengthOf(ladderSource) || typeof ladderSource === "string" ? ladderSource : strategy.ladder);
    const codes = lengthOf(strategy[`alternateCodes${key}`]);
    const stake = readFormStake(strategy[`alternateBaseStake${key}`], baseStake);
    const multiplier = sum(ladder);
    return { key, codes, stake, ladder, multiplier, amount: codes * stake * multiplier };
  };
  const a = side("A");
  const b = side("B");
  const chosen = a.amount >= b.amount ? a : b;
  const totalMultiplier = sixDecimals(chosen.multiplier);
  return {
    amount: sixDecimals(chosen.amount),
    perRoundCost: sixDecimals(chosen.codes * chosen.stake),
    totalMultiplier,
    levels: chosen.ladder.length,
    basis: `${chosen.key} 组 ${chosen.codes} 码 × ${totalMultiplier} 倍`,
    note: "A/B 两侧分别估算，取占用更高的一侧。",
  };
}

export function estimateBacktestCapital(strategy = {}) {
  const source = strategy && typeof strategy === "object" ? strategy : {};
  if (source.type === "alternate-set") return alternateEstimate(source);

  const universe = UNIVERSE_BY_PLAY[source.play] ?? 1000;
  const codes = codeCountOf(source, universe);
  const positions =
    source.type === "union-monitor" ? (Array.isArray(source.betPositions) ? Math.max(1, source.betPositions.length) : 3) : 1;
  const stake = readFormStake(source.baseStake);
  const ladder = normalizeLadder(source.ladder);
  const perRoundCost = codes * positions * stake;
  const totalMultiplier = sixDecimals(sum(ladder));
  return {
    amount: sixDecimals(perRoundCost * sum(ladder)),
    perRoundCost: sixDecimals(perRoundCost),
    totalMultiplier,
    levels: ladder.length,
    basis: `${codes} 码${positions > 1 ? ` × ${positions} 个位置` : ""} × ${totalMultiplier} 倍`,
    note:
      source.type === "recipe-rotation"
        ? "配方号码会随历史变化，按三定号码 1,000 码上限估算。"
        : "按从第一级一直投到最后一阶并在最后一阶命中前所需的累计积分估算。",
  };
}
