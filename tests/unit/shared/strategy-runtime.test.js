import test from 'node:test';
import assert from 'node:assert/strict';
import {
  advanceRuntime, calculateLatestLiveRoundTotals, createRuntime, getAlternateSideStatistics,
  normalizeRuntimeStatistics, recordRuntimeActivity, settleBet,
} from '../../../src/shared/strategy.js';
import { parseRecipeText } from '../../../src/shared/recipe.js';
import { recipeText } from '../../fixtures/recipe-text.js';

const basePlan = { id: 'p', strategyId: 's', play: 'one', position: 0, codes: ['7'], unitStake: 1, targetIssue: '0100' };

test('settlement judges a plan against the draw of exactly its target issue', () => {
  const cases = [
    { name: 'width differs', plan: {}, draw: { issue: '100', digits: [7, 1, 2] }, expected: null },
    { name: 'other issue', plan: {}, draw: { issue: '0101', digits: [7, 1, 2] }, expected: null },
    { name: 'no target', plan: { targetIssue: '' }, draw: { issue: '', digits: [7, 1, 2] }, expected: null },
    { name: 'draw without digits', plan: {}, draw: { issue: '0100', digits: [7, 1] }, expected: null },
    {
      name: 'play one hit', plan: {}, draw: { issue: ' 0100 ', digits: [7, 1, 2] },
      expected: { outcome: '7', hit: true, unionHit: false, gross: 9.8, cost: 1, net: 8.8 },
    },
    {
      name: 'play two miss', plan: { play: 'two', pair: 'back', codes: ['12', '21'], unitStake: 0.5 },
      draw: { issue: '0100', digits: [0, 1, 3] },
      expected: { outcome: '13', hit: false, unionHit: false, gross: 0, cost: 1, net: -1 },
    },
    {
      name: 'play three hit', plan: { play: 'three', codes: ['013'], unitStake: 2 }, draw: { issue: '0100', digits: [0, 1, 3] },
      expected: { outcome: '013', hit: true, unionHit: false, gross: 1960, cost: 2, net: 1958 },
    },
    {
      name: 'union, two positions', plan: { betPositions: [0, 1, 2] }, draw: { issue: '0100', digits: [7, 7, 1] },
      expected: { outcome: '771', hit: true, unionHit: true, matchedPositions: 2, gross: 19.6, cost: 3, net: 16.6 },
    },
    {
      name: 'union miss', plan: { betPositions: [0, 2], codes: ['7', '8'] }, draw: { issue: '0100', digits: [1, 7, 1] },
      expected: { outcome: '171', hit: false, unionHit: false, matchedPositions: 0, gross: 0, cost: 4, net: -4 },
    },
  ];
  for (const c of cases) {
    const settlement = settleBet({ ...basePlan, ...c.plan }, c.draw, {});
    if (c.expected === null) {
      assert.equal(settlement, null, c.name);
      continue;
    }
    const picked = Object.fromEntries(Object.keys(c.expected).map((key) => [key, settlement[key]]));
    assert.deepEqual(picked, c.expected, c.name);
  }
  const alternate = settleBet(
    { ...basePlan, strategyType: 'alternate-set', alternateSide: 'b', executionMode: 'dry-run', step: 2, factor: 4 },
    { issue: '0100', digits: [0, 0, 0] },
  );
  assert.deepEqual(
    [alternate.alternateSide, alternate.executionMode, alternate.executionSource, alternate.step, alternate.factor],
    ['b', 'dry-run', '', 2, 4],
  );
  assert.equal(settleBet(null, { issue: '0100', digits: [1, 2, 3] }), null);
});

let issueNumber = 0;
function settlementOf(hit, extra = {}) {
  issueNumber += 1;
  return {
    planId: 'p', strategyId: 's', issue: String(issueNumber), hit, unionHit: false,
    gross: hit ? 10 : 0, cost: 1, net: hit ? 9 : -1, codeCount: 1, executionMode: 'dry-run', ...extra,
  };
}

// Settles one result after another ("hit"/"miss") and returns the runtimes.
function play(strategy, results, runtime = createRuntime()) {
  const states = [];
  let current = runtime;
  for (const result of results) {
    current = advanceRuntime({ ...current, pending: { codes: ['7'] } }, settlementOf(result === 'hit'), strategy);
    states.push(current);
  }
  return states;
}

test('ladder: reset or stop at its end, and the round limit comes first', () => {
  const cases = [
    {
      name: 'reset', strategy: { onLadderEnd: 'reset' }, results: ['miss', 'miss', 'miss'],
      steps: [1, 2, 0], stopped: false, ladderFailures: 1, code: '',
    },
    {
      name: 'stop', strategy: { onLadderEnd: 'stop' }, results: ['miss', 'miss', 'miss'],
      steps: [1, 2, 2], stopped: true, ladderFailures: 1, code: 'ladder-end', reason: '倍率阶梯已到末级',
    },
    {
      name: 'anything but reset stops', strategy: { onLadderEnd: 'again' }, results: ['miss', 'miss', 'miss'],
      steps: [1, 2, 2], stopped: true, ladderFailures: 1, code: 'ladder-end',
    },
    {
      name: 'hits go back to level 1', strategy: { onLadderEnd: 'reset' }, results: ['miss', 'hit', 'miss'],
      steps: [1, 0, 1], stopped: false, ladderFailures: 0, code: '',
    },
    {
      name: 'round limit beats ladder end', strategy: { onLadderEnd: 'stop', maxRounds: 3 }, results: ['miss', 'miss', 'miss'],
      steps: [1, 2, 2], stopped: true, ladderFailures: 1, code: 'round-limit', reason: '已完成设定的 3 期',
    },
    {
      name: 'round limit on hits', strategy: { maxRounds: 2 }, results: ['hit', 'hit'],
      steps: [0, 0], stopped: true, ladderFailures: 0, code: 'round-limit', reason: '已完成设定的 2 期',
    },
  ];
  for (const c of cases) {
    const states = play({ type: 'custom-set', ladder: [1, 2, 4], ...c.strategy }, c.results);
    const last = states.at(-1);
    assert.deepEqual(states.map((s) => s.step), c.steps, c.name);
    assert.equal(last.stopped, c.stopped, c.name);
    assert.equal(last.ladderFailures, c.ladderFailures, c.name);
    assert.equal(last.stopCode, c.code, c.name);
    if (c.reason) assert.equal(last.stopReason, c.reason, c.name);
    assert.equal(last.lastSettlement.ladderFailure, c.ladderFailures > 0 && c.results.at(-1) === 'miss', c.name);
  }
});

test('counters and the settlement entry', () => {
  const [first, second] = play({ type: 'custom-set', ladder: [1, 2] }, ['hit', 'miss']);
  assert.deepEqual(
    [second.rounds, second.runRounds, second.wins, second.losses, second.net, second.totalStaked, second.grossWinPoints],
    [2, 2, 1, 1, 8, 2, 10],
  );
  assert.equal(first.pending, null);
  assert.equal(second.settlementHistory.length, 2);
  assert.equal(second.activityHistory[0], second.lastActivity);
  const entry = second.settlementHistory[0];
  assert.deepEqual(
    [entry.type, entry.status, entry.codes, entry.hit, entry.gross, entry.net, entry.detail],
    ['settlement', 'settled', ['7'], false, 0, -1, '未中，净分 -1'],
  );
  assert.equal(first.settlementHistory[0].detail, '命中，净分 +9');
  const odd = advanceRuntime({ ...createRuntime(), pending: { codes: ['1', '3', '5'] } }, settlementOf(true, { gross: 9.8, cost: 3, net: 9.8 - 3 }), { type: 'custom-set' });
  assert.equal(odd.settlementHistory[0].detail, '命中，净分 +6.8', 'the detail is written to the cent');
  const replay = advanceRuntime(first, settlementOf(true), { type: 'custom-set' }, { persistReplayHistory: false });
  assert.equal(replay.settlementHistory, first.settlementHistory);
  assert.equal(replay.lastActivity, first.lastActivity);
  assert.equal(replay.statistics.rehearsal.rounds, 2);
});

test('alternate sets switch sides after a run, keep climbing, never switch on a ladder stop', () => {
  const base = { type: 'alternate-set', play: 'one', ladder: [1, 2, 4, 8], onLadderEnd: 'reset' };
  const cases = [
    {
      name: 'loss run 2', strategy: { alternateSwitchLossesA: 2 }, results: ['miss', 'miss', 'miss'],
      // Side B has no run length of its own and switches back after one miss.
      expected: [['a', 1, 1], ['b', 0, 2], ['a', 0, 3]],
    },
    {
      name: 'win run 1', strategy: { alternateSwitchMode: 'win', alternateOmissionWait: 5 }, results: ['miss', 'hit', 'hit'],
      expected: [['a', 1, 1], ['b', 0, 0], ['a', 0, 0]],
    },
    {
      name: 'ladder stop keeps the side', strategy: { ladder: [1], onLadderEnd: 'stop' }, results: ['miss'],
      expected: [['a', 1, 0]],
    },
  ];
  for (const c of cases) {
    const states = play({ ...base, ...c.strategy }, c.results);
    assert.deepEqual(states.map((s) => [s.alternateSide, s.alternateLossStreak, s.step]), c.expected, c.name);
    assert.ok(states.every((s) => s.alternateAwaitingOmission === false), c.name);
  }
  const waiting = play({ ...base, alternateOmissionWait: 3 }, ['miss']);
  assert.deepEqual([waiting[0].alternateSide, waiting[0].alternateAwaitingOmission], ['b', true]);
  assert.deepEqual(getAlternateSideStatistics(waiting[0], 'dry-run', 'a'), {
    rounds: 1, wins: 0, losses: 1, net: -1, totalStaked: 1, grossWinPoints: 0,
  });
  assert.equal(getAlternateSideStatistics(waiting[0], 'live', 'a').rounds, 0);
  assert.equal(waiting[0].settlementHistory[0].alternateSide, 'a');
});

test('monitor campaigns: limited runs their rounds, unlimited ends at a hit or a re-observe', () => {
  const campaign = { triggerCodes: ['7'], betCodes: ['7'], maxRounds: 3, settledRounds: 0, triggeredAtIssue: '1' };
  const monitor = { type: 'custom-set', monitorEnabled: true, ladder: [1, 2], onLadderEnd: 'reset' };
  const cases = [
    {
      name: 'limited: a hit does not end it', strategy: monitor, campaign, results: ['hit', 'miss', 'miss'],
      settled: [1, 2, null], steps: [0, 1, 0], resetAt: 2,
    },
    {
      name: 'unlimited ends at a hit', strategy: monitor, campaign: { ...campaign, maxRounds: 0 },
      results: ['miss', 'hit'], settled: [0, null], steps: [1, 0], resetAt: 1,
    },
    {
      name: 'unlimited re-observes at a ladder end', strategy: { ...monitor, monitorLadderEndAction: 'reobserve' },
      campaign: { ...campaign, maxRounds: 0 }, results: ['miss', 'miss'], settled: [0, null], steps: [1, 0], resetAt: 1,
    },
    {
      name: 'unlimited continues at a ladder end', strategy: monitor, campaign: { ...campaign, maxRounds: 0 },
      results: ['miss', 'miss'], settled: [0, 0], steps: [1, 0], resetAt: null,
    },
    {
      name: 'reset after pending', strategy: monitor, campaign: { ...campaign, maxRounds: 0, resetAfterPending: true },
      results: ['miss'], settled: [null], steps: [1], resetAt: 0,
    },
    {
      name: 'campaign length from the strategy', strategy: { ...monitor, monitorCampaignRounds: 1 },
      campaign: { ...campaign, maxRounds: undefined }, results: ['miss'], settled: [null], steps: [0], resetAt: 0,
    },
  ];
  for (const c of cases) {
    const states = play(c.strategy, c.results, { ...createRuntime(), monitorCampaign: c.campaign });
    assert.deepEqual(states.map((s) => (s.monitorCampaign ? s.monitorCampaign.settledRounds : null)), c.settled, c.name);
    assert.deepEqual(states.map((s) => s.step), c.steps, c.name);
    const expectedReset = c.resetAt === null ? '' : states[c.resetAt].lastSettlement.issue;
    assert.equal(states.at(-1).monitorResetIssue, expectedReset, c.name);
  }
});

test('recipe rotation climbs one level per run of misses and moves its cursor', () => {
  const recipe = (number) => parseRecipeText(recipeText(), { number, parsedAt: 'x' });
  const strategy = {
    type: 'recipe-rotation', name: 'r', recipes: [recipe(1), recipe(2)], rotation: { groups: [[1, 2]] },
    recipeMissesPerLevel: 2, onLadderEnd: 'reset',
  };
  const states = play(strategy, ['miss', 'miss', 'miss', 'hit']);
  assert.deepEqual(states.map((s) => [s.step, s.ladderMisses]), [[0, 1], [1, 0], [1, 1], [0, 0]]);
  assert.deepEqual(states.map((s) => s.recipeRotation.nextRecipeNumber), [2, 1, 2, 1]);
  assert.equal(states[0].settlementHistory[0].detail, '未中，净分 -1；?组/?号 → 下期1组/2号');
});

test('statistics are rebuilt once and never count a settlement twice', () => {
  const history = [
    { issue: '12', executionMode: 'dry-run', hit: true, gross: 10, net: 9, cost: 1 },
    { issue: '11', executionMode: 'live', hit: false, net: -2, cost: 2, ladderFailure: true },
    { issue: '10', executionMode: 'dry-run', hit: false, net: -1, cost: 1 },
  ];
  const saved = { ...createRuntime(), statistics: undefined, settlementHistory: history, rounds: 3 };
  const rebuilt = normalizeRuntimeStatistics(saved);
  assert.deepEqual(
    [rebuilt.rehearsal.rounds, rebuilt.rehearsal.wins, rebuilt.rehearsal.net, rebuilt.rehearsal.grossWinPoints],
    [2, 1, 8, 10],
  );
  assert.deepEqual([rebuilt.live.rounds, rebuilt.live.ladderFailures, rebuilt.live.lastSettlement.issue], [1, 1, '11']);

  const next = advanceRuntime(saved, settlementOf(false, { issue: '13', executionMode: 'live', net: -3, cost: 3 }), {
    type: 'custom-set', ladder: [1, 2],
  });
  assert.deepEqual([next.statistics.live.rounds, next.statistics.live.net, next.statistics.live.consecutiveLosses], [2, -5, 2]);
  assert.equal(next.statistics.rehearsal.rounds, 2);

  const flat = normalizeRuntimeStatistics({
    rounds: 4, wins: 1, losses: 3, net: -2, consecutiveLosses: 2, maxConsecutiveLosses: 1, lastSettlement: { issue: '9' },
  });
  assert.deepEqual([flat.live.rounds, flat.live.maxConsecutiveLosses, flat.rehearsal.rounds], [4, 2, 0]);

  const stored = normalizeRuntimeStatistics({
    statistics: { live: { rounds: 5, lastSettlement: { issue: '999', executionMode: 'live' } } },
    settlementHistory: [{ issue: '1000', executionMode: 'live', hit: true, net: 8.8, cost: 1 }],
  });
  assert.deepEqual([stored.live.rounds, stored.live.grossWinPoints, stored.live.lastSettlement.issue], [5, 9.8, '1000']);
});

test('histories stay within 400 entries and the character budget', () => {
  const big = (size, issue) => ({ issue, detail: 'x'.repeat(size) });
  const cases = [
    { name: 'entry count', old: Array.from({ length: 450 }, (_, i) => big(10, String(i))), length: 400 },
    { name: 'oversized newest entry', old: [big(10, 'old')], codes: 100000, length: 1 },
    { name: 'budget', old: Array.from({ length: 10 }, (_, i) => big(100 * 1024, String(i))), length: 4 },
  ];
  for (const c of cases) {
    const codes = Array.from({ length: c.codes ?? 1 }, () => '123');
    const runtime = { ...createRuntime(), settlementHistory: c.old, pending: { codes } };
    const settlement = settlementOf(false);
    const next = advanceRuntime(runtime, settlement, { type: 'custom-set', onLadderEnd: 'reset' });
    assert.equal(next.settlementHistory.length, c.length, c.name);
    const total = next.settlementHistory.slice(1).reduce((sum, entry) => sum + JSON.stringify(entry).length, 0);
    assert.ok(c.length === 1 || total + JSON.stringify(next.settlementHistory[0]).length <= 400 * 1024, c.name);
  }
});

test('the character budget holds at its exact boundary, settlement after settlement', () => {
  const budget = 400 * 1024;
  const size = (entry) => JSON.stringify(entry).length;
  const strategy = { type: 'custom-set', onLadderEnd: 'reset' };
  const settle = (runtime, issue, codeCount = 1) => advanceRuntime(
    { ...runtime, pending: { codes: Array.from({ length: codeCount }, () => '123') } },
    { ...settlementOf(false), issue, settledAt: '2026-01-01T00:00:00.000Z' },
    strategy,
  );
  // An old entry of exactly the given JSON size.
  const filler = (length, issue) => ({ issue, detail: 'x'.repeat(length - size({ issue, detail: '' })) });
  const newEntry = size(settle(createRuntime(), '900').settlementHistory[0]);
  const cases = [
    { name: 'exactly the budget', old: [filler(budget - newEntry - 1000, '1'), filler(1000, '0')], length: 3 },
    { name: 'one character over', old: [filler(budget - newEntry - 1000, '1'), filler(1001, '0')], length: 2 },
    {
      name: 'an entry cut by the count does not count',
      old: [...Array.from({ length: 399 }, (_, i) => filler(100, String(i))), filler(budget, 'old')],
      length: 400,
    },
  ];
  for (const c of cases) {
    const next = settle({ ...createRuntime(), settlementHistory: c.old, activityHistory: c.old }, '900');
    assert.deepEqual([next.settlementHistory.length, next.activityHistory.length], [c.length, c.length], c.name);
  }

  // Settlements of changing sizes with the engine's own activities between
  // them: each history is always what a fresh walk over it keeps.
  const kept = (entries) => {
    let total = 0;
    let count = 0;
    for (const entry of entries.slice(0, 400)) {
      if (count > 0 && total + size(entry) > budget) break;
      total += size(entry);
      count += 1;
    }
    return entries.slice(0, count);
  };
  let runtime = createRuntime();
  for (let round = 0; round < 24; round += 1) {
    const before = runtime;
    runtime = settle(runtime, String(1000 + round), [9000, 50, 14000, 3][round % 4]);
    const entry = runtime.settlementHistory[0];
    assert.deepEqual(runtime.settlementHistory, kept([entry, ...before.settlementHistory]), `settlements ${round}`);
    assert.deepEqual(runtime.activityHistory, kept([entry, ...before.activityHistory]), `activities ${round}`);
    recordRuntimeActivity(runtime, { type: 'plan', issue: String(1001 + round), detail: 'y'.repeat(round * 500) });
  }
});

test('activities: the same line twice is recorded once; the runtime is changed in place', () => {
  const runtime = createRuntime();
  const line = { type: 'waiting', issue: '5', executionMode: 'dry-run', status: 'monitoring', detail: '监控中' };
  const first = recordRuntimeActivity(runtime, line);
  const again = recordRuntimeActivity(runtime, { ...line, codeCount: 3 });
  assert.equal(again, first);
  assert.equal(runtime.activityHistory.length, 1);
  const other = recordRuntimeActivity(runtime, { ...line, detail: '监控中 2', alternateSide: 'c', recipeNumber: 0, hit: 'yes' });
  assert.equal(runtime.activityHistory.length, 2);
  assert.equal(runtime.lastActivity, other);
  assert.deepEqual([other.alternateSide, other.recipeNumber, other.hit, other.net, other.step], [undefined, undefined, null, null, 0]);
  assert.equal(recordRuntimeActivity(runtime, {}).type, 'status');
});

test('latest live round totals add up the live settlements of the newest issue', () => {
  const last = (issue, net, hit, executionMode = 'live') => ({
    statistics: { live: { lastSettlement: { issue, net, cost: 2, hit, executionMode } } },
  });
  const cases = [
    { name: 'none', runtimes: {}, expected: { issue: '', net: 0, totalStaked: 0, wins: 0, losses: 0, strategyCount: 0 } },
    {
      name: 'numeric order',
      runtimes: { a: last('999', 5, true), b: last('1000', 3, true), c: last('1000', -2, false), d: last('1001', 1, true, 'dry-run') },
      expected: { issue: '1000', net: 1, totalStaked: 4, wins: 1, losses: 1, strategyCount: 2 },
    },
  ];
  for (const c of cases) assert.deepEqual(calculateLatestLiveRoundTotals(c.runtimes), c.expected, c.name);
});
