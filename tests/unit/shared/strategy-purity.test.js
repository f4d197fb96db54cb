import test from 'node:test';
import assert from 'node:assert/strict';
import {
  advanceRuntime, analyzeAlternateSideOmission, analyzeStrategyMonitor, buildBetPlan, calculateLatestLiveRoundTotals,
  createRuntime, describeMonitorStatus, expandCrossOmissionStrategies, expandMonitorStrategies,
  getMonitorHistorySinceReset, normalizeRuntimeStatistics, settleBet,
} from '../../../src/shared/strategy.js';
import { parseRecipeText } from '../../../src/shared/recipe.js';
import { recipeText } from '../../fixtures/recipe-text.js';

function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deepFreeze(inner);
  }
  return value;
}

const history = [
  { issue: '1003', digits: [1, 5, 2], sum: 8 },
  { issue: '1002', digits: [4, 6, 5], sum: 15 },
  { issue: '1001', digits: [7, 7, 7], sum: 21 },
];
const campaign = { triggerCodes: ['3'], betCodes: ['3'], maxRounds: 2, settledRounds: 0, triggeredAtIssue: '1002' };
const strategies = [
  { id: 'f', type: 'follow-size', play: 'one', position: 1, ladder: [1, 2] },
  { id: 'x', type: 'exclude-random', play: 'one', excludeLastDrawDigit: true },
  { id: 'd', type: 'random-digit-set', play: 'three', randomDigitCount: 4, randomCodeCount: 5 },
  { id: 'r', type: 'random-subset', play: 'two', randomCodeCount: 7 },
  { id: 'c', type: 'custom-set', play: 'two', codes: ['12', '34'], maxRounds: 1 },
  {
    id: 'a', type: 'alternate-set', play: 'one', alternateCodesA: ['1'], alternateCodesB: ['2'], alternateLadderA: [1, 3],
    alternateOmissionWait: 2,
  },
  { id: 'm', type: 'custom-set', monitorEnabled: true, play: 'one', position: 2, codes: ['3'], triggerThreshold: 1 },
  {
    id: 'u', type: 'union-monitor', play: 'one', codes: ['3', '9'], monitorUnionScope: true, betPositions: [0, 1, 2],
    triggerThreshold: 1,
  },
  {
    id: 'o', type: 'cross-omission', play: 'one', codes: ['3'], crossCodesA: ['3'], crossCodesB: ['4'],
    crossBetCodes: ['4'], triggerThreshold: 1,
  },
  {
    id: 'g', type: 'recipe-rotation', name: 'g', rotation: { groups: [[1]] },
    recipes: [parseRecipeText(recipeText(), { number: 1, parsedAt: 'x' })],
  },
];

test('arguments are never changed', () => {
  const settings = deepFreeze({ odds: { one: 9.8 }, maxCodesPerCommand: 3 });
  const frozenHistory = deepFreeze(history.map((draw) => ({ ...draw })));
  for (const raw of strategies) {
    const strategy = deepFreeze({ name: raw.id, baseStake: 1, ...raw });
    const runtime = deepFreeze({
      ...createRuntime(),
      monitorCampaign: raw.id === 'm' ? campaign : null,
      monitorResetIssue: '1001',
      settlementHistory: [{ issue: '999', executionMode: 'live', hit: true, net: 1, cost: 1 }],
      statistics: undefined,
      rounds: 1,
    });
    const options = deepFreeze({ drawHistory: frozenHistory, targetIssue: '1004' });
    const plan = buildBetPlan(strategy, frozenHistory[0], runtime, settings, { ...options, random: () => 0.3 });
    assert.ok(plan, raw.id);
    const pending = deepFreeze({ ...plan, executionMode: 'live' });
    const settlement = deepFreeze(settleBet(pending, deepFreeze({ issue: '1004', digits: [3, 3, 3], sum: 9 }), settings));
    const next = advanceRuntime(deepFreeze({ ...runtime, pending }), settlement, strategy);
    assert.equal(next.rounds, 2, raw.id);
    assert.equal(next.statistics.live.rounds, 2, raw.id);
    advanceRuntime(runtime, settlement, strategy, deepFreeze({ persistReplayHistory: false }));
    normalizeRuntimeStatistics(runtime);
    calculateLatestLiveRoundTotals(deepFreeze({ one: runtime, two: next }));
    describeMonitorStatus(strategy, runtime);
    getMonitorHistorySinceReset(strategy, runtime, frozenHistory);
    if (raw.id === 'm' || raw.id === 'o') analyzeStrategyMonitor(strategy, frozenHistory);
    if (raw.id === 'a') analyzeAlternateSideOmission(strategy, 'b', frozenHistory);
    expandMonitorStrategies(strategy, 'union', deepFreeze([strategy]));
    expandCrossOmissionStrategies(strategy, 'all', deepFreeze([strategy]));
  }
});
