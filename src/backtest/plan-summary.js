// The plan of the backtest page: the one-line summary of a strategy, the page
// settings every source shares (stake, ladder, ladder end, odds) and the
// capital a strategy ties up under them. Pure functions over plain values.

import { estimateBacktestCapital } from "../shared/backtest-capital.js";
import { readFormLadder, strategyCatalogItem } from "../shared/backtest-strategy-catalog.js";
import { formatPoints } from "../shared/math.js";

export const CODE_SOURCES = Object.freeze(["filter", "manual", "text", "strategy"]);
export const DEFAULT_STAKE = 0.1;
export const MIN_STAKE = 0.0001;
export const DEFAULT_LADDER = Object.freeze([1, 2]);
export const DEFAULT_ODDS = Object.freeze({ one: 9.8, two: 98, three: 980 });

const PLAY_LABELS = { one: "一定", two: "二定", three: "三定" };
const POSITION_NAMES = ["百位", "十位", "个位"];
const PAIR_NAMES = { front: "百十", cross: "百个", back: "十个" };

export function isCodeSource(value) {
  return CODE_SOURCES.includes(value);
}

export function playLabel(play) {
  return PLAY_LABELS[play] ?? "三定";
}

// "三定", or "二定·" and the pair's positions.
export function filterModeLabel(play, pair) {
  return play === "two" ? `二定·${PAIR_NAMES[pair] ?? PAIR_NAMES.front}` : "三定";
}

function lengthOf(value) {
  return Array.isArray(value) ? value.length : 0;
}

function thresholdOf(strategy) {
  const value = Number(strategy.triggerThreshold ?? strategy.threshold);
  return Number.isFinite(value) && value > 0 ? value : 10;
}

function monitorText(strategy) {
  return ` · ${strategy.monitorMode === "streak" ? "连开" : "遗漏"}${thresholdOf(strategy)}期`;
}

export function strategySummary(strategy) {
  if (!strategy || typeof strategy !== "object") return "尚未配置";
  const label = strategyCatalogItem(strategy.type)?.label || strategy.type || "策略";
  const play = playLabel(strategy.play);
  switch (strategy.type) {
    case "recipe-rotation":
      return `${label} · ${lengthOf(strategy.recipes)} 份配方 · ${lengthOf(strategy.rotation?.groups)} 组`;
    case "alternate-set":
      return `${label} · A ${lengthOf(strategy.alternateCodesA)} 码 / B ${lengthOf(strategy.alternateCodesB)} 码`;
    case "cross-omission":
      return `${label} · A ${lengthOf(strategy.crossCodesA)} 码 / B ${lengthOf(strategy.crossCodesB)} 码`;
    case "union-monitor":
      return `${label} · ${lengthOf(strategy.codes)} 个监控号码 · 三位一起投${monitorText(strategy)}`;
    case "follow-size":
    case "follow-parity":
    case "exclude-random":
      return `${label} · ${POSITION_NAMES[strategy.position] ?? POSITION_NAMES[0]}`;
    case "random-subset":
      return `${label} · ${play} · 每期 ${Number(strategy.randomCodeCount) > 0 ? strategy.randomCodeCount : "全部"} 码`;
    case "random-digit-set":
      return `${label} · ${play} · 随机 ${Number(strategy.randomDigitCount) > 0 ? strategy.randomDigitCount : 3} 位`;
    case "trend-monitor":
      return `${label} · ${thresholdOf(strategy)} 期触发`;
    default: {
      const listLabel = { filter: "号码筛选候选", text: "TXT 号码" }[strategy.inputSource] ?? label;
      const monitor = strategy.monitorEnabled === true ? monitorText(strategy) : "";
      return `${listLabel} · ${play} · ${lengthOf(strategy.codes)} 码${monitor}`;
    }
  }
}

function numberOr(text, fallback) {
  const trimmed = String(text ?? "").trim();
  const value = trimmed === "" ? 0 : Number(trimmed);
  return Number.isFinite(value) && value !== 0 ? value : fallback;
}

// The stake field: 0.1 when empty, 0 or unreadable, never below 0.0001.
export function readStake(text, fallback = DEFAULT_STAKE) {
  return Math.max(MIN_STAKE, numberOr(text, fallback));
}

// The ladder field: its numbers above 0; an empty field reads as "1,2".
export function readLadder(text) {
  return readFormLadder(String(text ?? "").trim() || DEFAULT_LADDER.join(","), DEFAULT_LADDER);
}

// The settings a hosted run is sent with; 0 or an empty odds field gives the default.
export function runSettings(odds = {}) {
  const read = (key) => {
    const value = numberOr(odds[key], DEFAULT_ODDS[key]);
    return value > 0 ? value : DEFAULT_ODDS[key];
  };
  return { payoutMode: "gross", odds: { one: read("one"), two: read("two"), three: read("three") } };
}

// The page's stake, ladder and ladder end as strategy fields.
export function pageStrategyFields({ stake, ladder, end }) {
  return { baseStake: readStake(stake), ladder: readLadder(ladder), onLadderEnd: end === "stop" ? "stop" : "reset" };
}

// The capital line: {amount text, note}.
export function capitalLine(strategy, { stake, ladder }) {
  if (!strategy) return { amount: "0 点", note: "尚未配置方案。" };
  const stakeFallback = Number(strategy.baseStake) > 0 ? Number(strategy.baseStake) : DEFAULT_STAKE;
  const estimate = estimateBacktestCapital({ ...strategy, baseStake: readStake(stake, stakeFallback), ladder: readLadder(ladder) });
  return { amount: `${formatPoints(estimate.amount, 6)} 点`, note: estimate.note };
}
