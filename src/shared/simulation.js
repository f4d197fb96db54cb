// The strategy backtest: one strategy replayed over recorded draws (oldest
// first) with the same plan building, monitor analysis, settlement and runtime
// advance as the round engine, plus the seeded generator that makes a run
// repeatable and the frequency of the codes the strategy bet.

import { getPlayMeta } from "./constants.js";
import {
  advanceRuntime,
  buildBetPlan,
  createRuntime,
  getMonitorCampaignRounds,
  getOutcomeCode,
  getStrategyCodes,
  isMonitorStrategy,
  settleBet,
} from "./strategy.js";
import { MonitorCounter } from "./strategy-monitor-counter.js";
import { BACKTEST_DETAIL_ROWS } from "./backtest-view.js";

export const DEFAULT_BACKTEST_SEED = 20260731;
const TWO_TO_32 = 2 ** 32;

// Mulberry32 over an unsigned 32-bit state.
export function createSeededRandom(seed = DEFAULT_BACKTEST_SEED) {
  const start = Number(seed);
  let state = (Number.isFinite(start) ? start : DEFAULT_BACKTEST_SEED) >>> 0;
  return function random() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / TWO_TO_32;
  };
}

function universeCodes(meta) {
  return Array.from({ length: meta.universe }, (_, index) => String(index).padStart(meta.codeLength, "0"));
}

export function buildNumberFrequency(strategy, draws = [], usedCodes) {
  const meta = getPlayMeta(strategy?.play);
  if (!meta) return null;
  const codes = usedCodes == null ? universeCodes(meta) : [...new Set([...usedCodes].map(String))];
  const counts = new Map(codes.map((code) => [code, 0]));
  const digitsOnly = new RegExp(`^[0-9]{${meta.codeLength}}$`);
  let totalDraws = 0;
  for (const draw of Array.isArray(draws) ? draws : []) {
    const outcome = getOutcomeCode(draw, strategy);
    if (!digitsOnly.test(outcome)) continue;
    totalDraws += 1;
    if (counts.has(outcome)) counts.set(outcome, counts.get(outcome) + 1);
  }
  return {
    play: strategy.play,
    totalDraws,
    totalCodes: codes.length,
    items: codes.map((code) => ({ code, draws: counts.get(code) })),
  };
}

// Whether a draw shows one of the monitored codes; for a union play-one
// monitor a code shows when it stands in any of the three positions.
function monitorHitTest(strategy) {
  const codes = new Set(getStrategyCodes(strategy));
  if (!codes.size) return () => false;
  if (strategy.monitorUnionScope === true && strategy.play === "one") {
    return (draw) => (Array.isArray(draw?.digits) ? draw.digits.slice(0, 3) : []).some((digit) => codes.has(String(digit)));
  }
  return (draw) => codes.has(getOutcomeCode(draw, strategy));
}

function longestTrueRun(values) {
  let longest = 0;
  let run = 0;
  for (const value of values) {
    run = value === true ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return longest;
}

function nonEmpty(list) {
  return Array.isArray(list) && list.length > 0 ? list : null;
}

// Keeps the newest `limit` details while they arrive; read back oldest first.
function createDetailRing(limit) {
  const items = [];
  let count = 0;
  return {
    add(detail) {
      if (items.length < limit) items.push(detail);
      else items[count % limit] = detail;
      count += 1;
    },
    list() {
      if (count <= limit) return items;
      const start = count % limit;
      return [...items.slice(start), ...items.slice(0, start)];
    },
  };
}

function settlementLimitOf(value) {
  const limit = Math.floor(Number(value));
  return limit > 0 ? limit : BACKTEST_DETAIL_ROWS;
}

function shortResult(strategy, draws) {
  return {
    rounds: 0,
    wins: 0,
    losses: 0,
    totalStaked: 0,
    net: 0,
    maxDrawdown: 0,
    ladderFailures: 0,
    maxConsecutiveBlows: 0,
    maxConsecutiveLosses: 0,
    stopped: false,
    stopReason: "至少需要两期开奖",
    numberFrequency: buildNumberFrequency(strategy, Array.isArray(draws) ? draws : [], []),
  };
}

// Builds the plan for the draw just seen, opening a monitor campaign when a
// monitor strategy triggers; returns the plan (or null) and the runtime.
function planFromDraw(context, draw, runtime) {
  const { strategy, settings, baseOptions, monitorCounter } = context;
  if (!monitorCounter) return { plan: buildBetPlan(strategy, draw, runtime, settings, baseOptions), runtime };

  const analysis = monitorCounter.status(strategy, runtime);
  const campaign = runtime.monitorCampaign;
  const triggerCodes = nonEmpty(campaign?.triggerCodes) || nonEmpty(campaign?.codes) || nonEmpty(analysis.triggeredCodes);
  if (!triggerCodes) return { plan: null, runtime };
  const plan = buildBetPlan(strategy, draw, runtime, settings, {
    ...baseOptions,
    monitorAnalysis: analysis,
    monitorTriggerCodes: triggerCodes,
  });
  if (!plan || campaign) return { plan, runtime };

  const monitorCampaign = {
    triggerCodes: plan.monitorTriggerCodes,
    betCodes: plan.codes,
    direction: plan.monitorDirection,
    mode: analysis.mode,
    aggregation: plan.monitorAggregation,
    threshold: analysis.threshold,
    triggeredAtIssue: draw.issue,
    triggerCounts: monitorCounter.countsFor(plan.monitorTriggerCodes),
    maxRounds: getMonitorCampaignRounds(strategy),
    settledRounds: 0,
  };
  return { plan, runtime: { ...runtime, monitorCampaign } };
}

export function backtestStrategy(strategy, draws, settings = {}, options = {}) {
  if (!Array.isArray(draws) || draws.length < 2) return shortResult(strategy, draws);

  const opts = options || {};
  const random = typeof opts.random === "function" ? opts.random : createSeededRandom(opts.seed ?? DEFAULT_BACKTEST_SEED);
  const monitor = isMonitorStrategy(strategy);
  // A monitor's counts follow the draw history (newest first, at most 500
  // draws) as it grows, rather than being worked out over it every draw.
  const monitorCounter = monitor ? new MonitorCounter() : null;
  if (monitorCounter) monitorCounter.push(draws[0]);
  const context = {
    strategy,
    settings: settings || {},
    monitorCounter,
    baseOptions: { random, recipeCandidatesCache: new Map(), includeCommands: false },
  };
  const meta = getPlayMeta(strategy?.play);
  const universeSize = meta ? meta.universe : Infinity;
  const usedCodes = new Set();
  const details = createDetailRing(settlementLimitOf(opts.settlementLimit));
  const hitSequence = [];
  const netSequence = [];
  const drawShowsMonitoredCode = monitor ? monitorHitTest(strategy) : null;
  const lossSequence = monitor && strategy.monitorMode !== "streak" ? [!drawShowsMonitoredCode(draws[0])] : null;

  let runtime = createRuntime();
  let peak = 0;
  let maxDrawdown = 0;
  let rounds = 0;
  let ladderFailures = 0;
  let blowStreak = 0;
  let maxConsecutiveBlows = 0;

  let { plan: pending, runtime: planned } = planFromDraw(context, draws[0], runtime);
  runtime = planned;

  for (let index = 1; index < draws.length; index += 1) {
    const draw = draws[index];
    let settlement = null;
    if (pending) {
      // Once every code of the play has been bet nothing new can be added.
      if (usedCodes.size < universeSize) for (const code of pending.codes) usedCodes.add(code);
      settlement = settleBet(pending, draw, context.settings);
    }

    if (settlement) {
      rounds += 1;
      // The runtime and the settlement are this loop's own fresh records, so
      // they are filled in place rather than copied every round.
      runtime.pending = pending;
      runtime = advanceRuntime(runtime, settlement, strategy, { persistReplayHistory: false });
      const failures = Math.max(0, Math.floor(Number(runtime.ladderFailures) || 0));
      const blow = failures > ladderFailures;
      ladderFailures = failures;
      blowStreak = blow ? blowStreak + 1 : 0;
      if (blowStreak > maxConsecutiveBlows) maxConsecutiveBlows = blowStreak;
      // The plan was built for this loop alone and is dropped now, so its
      // code list is kept as it stands instead of copied once more.
      settlement.codes = pending.codes;
      settlement.digits = Array.isArray(draw.digits) ? draw.digits.slice(0, 3) : [];
      settlement.ladderFailure = blow;
      settlement.blowStreak = blowStreak;
      details.add(settlement);
      hitSequence.push(settlement.hit === true);
      netSequence.push(Number.isFinite(settlement.net) ? settlement.net : 0);
      const net = Number(runtime.net) || 0;
      if (net > peak) peak = net;
      if (peak - net > maxDrawdown) maxDrawdown = peak - net;
      if (runtime.stopped) {
        // The stopping round's loss entry is its own settlement's result.
        if (lossSequence) lossSequence.push(settlement.hit !== true);
        break;
      }
    }

    if (lossSequence) lossSequence.push(settlement ? settlement.hit !== true : !drawShowsMonitoredCode(draw));

    if (monitorCounter) monitorCounter.push(draw);

    ({ plan: pending, runtime } = planFromDraw(context, draw, runtime));
  }

  const wins = Number(runtime.wins) || 0;
  const losses = Number(runtime.losses) || 0;
  const totalStaked = Number(runtime.totalStaked) || 0;
  const net = Number(runtime.net) || 0;
  const result = {
    rounds,
    wins,
    losses,
    hitRate: rounds > 0 ? wins / rounds : 0,
    totalStaked,
    net,
    returnRate: totalStaked !== 0 ? (totalStaked + net) / totalStaked : 0,
    maxDrawdown,
    ladderFailures,
    maxConsecutiveBlows,
    maxConsecutiveLosses: Math.max(Number(runtime.maxConsecutiveLosses) || 0, lossSequence ? longestTrueRun(lossSequence) : 0),
    stopped: runtime.stopped === true,
    stopReason: runtime.stopReason || "",
    hitSequence,
    netSequence,
    settlements: details.list(),
    numberFrequency: buildNumberFrequency(strategy, draws, usedCodes),
  };
  if (lossSequence) result.lossSequence = lossSequence;
  return result;
}
