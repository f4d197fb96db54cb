import test from 'node:test';
import assert from 'node:assert/strict';
import { MonitorCounter } from '../../../src/shared/strategy-monitor-counter.js';
import { analyzeStrategyMonitor, getMonitorHistorySinceReset } from '../../../src/shared/strategy.js';
import { createSeededRandom } from '../../../src/shared/simulation.js';

const HISTORY_LIMIT = 500;

const codeList = (count, step, size, width) =>
  Array.from({ length: count }, (_, i) => String((i * step) % size).padStart(width, '0'));

// Each family: a strategy and the variants it is switched to now and then
// (other codes, order, mode or position), as an edited strategy would be.
const FAMILIES = [
  ['group miss, play three', [
    { type: 'trend-monitor', play: 'three', codes: codeList(100, 7, 1000, 3), monitorAggregation: 'group', triggerThreshold: 20 },
    { type: 'trend-monitor', play: 'three', codes: codeList(40, 13, 1000, 3), monitorAggregation: 'group', triggerThreshold: 12 },
  ]],
  ['per-code miss, play two', [
    { type: 'trend-monitor', play: 'two', pair: 'back', codes: codeList(50, 37, 100, 2), monitorAggregation: 'per-code', triggerThreshold: 120 },
    { type: 'trend-monitor', play: 'two', pair: 'cross', codes: codeList(30, 3, 100, 2), monitorAggregation: 'per-code', triggerThreshold: 60 },
    { type: 'trend-monitor', play: 'two', pair: 'cross', codes: codeList(30, 3, 100, 2).reverse(), monitorAggregation: 'per-code', triggerThreshold: 60 },
  ]],
  ['streak, every code of a play', [
    { type: 'trend-monitor', play: 'two', codes: codeList(100, 97, 100, 2), monitorMode: 'streak', triggerThreshold: 1 },
    { type: 'trend-monitor', play: 'three', codes: codeList(200, 5, 1000, 3), monitorMode: 'streak', triggerThreshold: 1 },
  ]],
  ['streak and omission on one position', [
    { type: 'custom-set', monitorEnabled: true, play: 'one', position: 2, codes: ['1', '4', '8'], monitorMode: 'streak', triggerThreshold: 2 },
    { type: 'trend-monitor', play: 'one', position: 0, codes: codeList(10, 3, 10, 1), triggerThreshold: 15 },
    { type: 'custom-set', monitorEnabled: true, play: 'one', position: 1, codes: ['1', '4', '8'], monitorMode: 'streak', triggerThreshold: 2 },
  ]],
  ['union per-code, group and streak', [
    { type: 'union-monitor', play: 'one', codes: ['3', '7'], monitorUnionScope: true, monitorAggregation: 'per-code', triggerThreshold: 4 },
    { type: 'custom-set', monitorEnabled: true, monitorUnionScope: true, play: 'one', codes: ['3', '7'], monitorAggregation: 'group', triggerThreshold: 3 },
    { type: 'union-monitor', play: 'one', codes: ['2', '5', '9'], monitorUnionScope: true, monitorMode: 'streak', triggerThreshold: 2 },
  ]],
  ['cross-omission branches', [
    { type: 'cross-omission', play: 'one', position: 2, codes: ['0', '1', '2'], crossBetCodes: ['5', '6'], triggerThreshold: 4, crossBranch: 'a-to-b' },
    { type: 'cross-omission', play: 'one', position: 2, codes: ['5', '6'], crossCodesA: ['0', '1', '2'], crossBranch: 'b-to-a', triggerThreshold: 6 },
  ]],
];

// Draws with the oddities a history can hold: now and then no three digits,
// an issue met before, an issue that is not a number, a gap.
function makeDraw(random, issue) {
  const roll = random();
  const digits = [0, 0, 0].map(() => Math.floor(random() * 10));
  if (roll < 0.02) return { issue: String(issue), digits: digits.slice(0, 2) };
  if (roll < 0.03) return { issue: String(issue - 40 - Math.floor(random() * 600)), digits };
  if (roll < 0.035) return { issue: `A${issue}`, digits: digits.map(String) };
  return { issue: String(issue), digits };
}

// A reset issue as a campaign's end sets it (the newest draw), or one the
// history holds further back, one it lost, one below every issue, text, or none.
function pickReset(random, history) {
  const roll = random();
  if (roll < 0.5 || history.length === 0) return history.length ? ` ${history[0].issue}` : '';
  if (roll < 0.65) return history[Math.floor(random() * history.length)].issue;
  if (roll < 0.75) return String(Number(history[history.length - 1].issue) - 3);
  if (roll < 0.82) return '1';
  if (roll < 0.87) return 'Z9';
  return '';
}

// The counter's full status must be the analysis of the history since the
// reset, its plain status the same less the per-code records, and the counts
// it gives for codes those of the analysis, in the order of the codes.
function assertSameAsAnalysis(counter, strategy, runtime, history, where) {
  const expected = analyzeStrategyMonitor(strategy, getMonitorHistorySinceReset(strategy, runtime, history));
  assert.deepEqual(counter.status(strategy, runtime, true), expected, where);
  const summary = counter.status(strategy, runtime);
  const { stats, leaders, top, ...rest } = expected;
  assert.deepEqual(summary, rest, where);
  const counts = {};
  for (const stat of stats) if (stat.triggered) counts[stat.code] = stat.count;
  const given = counter.countsFor([...summary.triggeredCodes].reverse());
  assert.deepEqual(Object.entries(given), Object.entries(counts), where);
  return expected;
}

test('the counter gives the analysis of the draws since the reset after every draw', () => {
  const runs = [
    // Resets as often as short campaigns end, and now and then another strategy.
    { seed: 1, draws: 1300, resetsAt: (step, random) => random() < 0.04, switchRate: 0.01 },
    // A reset now and then, long enough ago for the reset draw to leave the history.
    { seed: 2, draws: 1300, resetsAt: (step) => step % 650 === 60, switchRate: 0.002 },
  ];
  for (const [family, variants] of FAMILIES) {
    for (const { seed, draws, resetsAt, switchRate } of runs) {
      const random = createSeededRandom(seed);
      const counter = new MonitorCounter();
      const history = [];
      const runtime = { monitorResetIssue: '' };
      let strategy = { id: 'm', name: family, ...variants[0] };
      let issue = 700000;
      for (let step = 0; step < draws; step += 1) {
        // One to three draws arrive between two readings.
        const arriving = random() < 0.9 ? 1 : 2 + Math.floor(random() * 2);
        for (let n = 0; n < arriving; n += 1) {
          issue += random() < 0.02 ? 2 : 1;
          const draw = makeDraw(random, issue);
          history.unshift(draw);
          history.length = Math.min(history.length, HISTORY_LIMIT);
          counter.push(draw);
        }
        if (resetsAt(step, random)) runtime.monitorResetIssue = pickReset(random, history);
        if (random() < switchRate) {
          strategy = { id: 'm', name: family, ...variants[Math.floor(random() * variants.length)] };
        }
        assertSameAsAnalysis(counter, strategy, runtime, history, `${family}, seed ${seed}, step ${step}`);
      }
    }
  }
});

test('counts stop at the draws the history holds; the reset draw met again empties the sample', () => {
  const onUnits = (extra) => ({ id: 'm', type: 'custom-set', monitorEnabled: true, play: 'one', position: 2, ...extra });
  const cases = [
    { name: 'streak', strategy: onUnits({ codes: ['5'], monitorMode: 'streak' }), digits: [0, 0, 5], count: 500 },
    {
      name: 'union streak',
      strategy: onUnits({ codes: ['7'], monitorMode: 'streak', monitorUnionScope: true, monitorEnabled: false, type: 'union-monitor' }),
      digits: [7, 1, 2],
      count: 500,
    },
    { name: 'omission', strategy: onUnits({ codes: ['9'] }), digits: [0, 0, 5], count: 500 },
  ];
  for (const c of cases) {
    const counter = new MonitorCounter();
    const history = [];
    let status;
    for (let issue = 1; issue <= 620; issue += 1) {
      const draw = { issue: String(issue), digits: c.digits };
      history.unshift(draw);
      history.length = Math.min(history.length, HISTORY_LIMIT);
      counter.push(draw);
      status = assertSameAsAnalysis(counter, c.strategy, {}, history, `${c.name} at ${issue}`);
    }
    assert.equal(status.maxCount, c.count, c.name);
  }

  const counter = new MonitorCounter();
  const strategy = onUnits({ codes: ['9'] });
  const history = [];
  const arrive = (issue) => {
    const draw = { issue, digits: [0, 0, 1] };
    history.unshift(draw);
    counter.push(draw);
  };
  ['1', '2', '3'].forEach(arrive);
  const runtime = { monitorResetIssue: '2' };
  assert.equal(assertSameAsAnalysis(counter, strategy, runtime, history, 'after the reset').maxCount, 1);
  arrive('2');
  assert.equal(assertSameAsAnalysis(counter, strategy, runtime, history, 'the reset issue again').sampleSize, 0);
  arrive('4');
  assert.equal(assertSameAsAnalysis(counter, strategy, runtime, history, 'one draw later').maxCount, 1);
});

test('the counter refuses what the analysis refuses and keeps counting after it', () => {
  const counter = new MonitorCounter();
  const good = { id: 'm', type: 'trend-monitor', play: 'one', position: 2, codes: ['3'], triggerThreshold: 1 };
  counter.push({ issue: '1', digits: [0, 0, 5] });
  assert.throws(() => counter.status(null, {}), { message: '策略不是监控策略' });
  assert.throws(() => counter.status({ type: 'custom-set', codes: ['3'] }, {}), { message: '策略不是监控策略' });
  assert.throws(() => counter.status({ ...good, codes: [] }, {}), { message: '监控策略没有有效监控号码' });
  assert.throws(() => counter.status({ type: 'cross-omission', play: 'one', codes: ['1'] }, {}), {
    message: 'AB互投遗漏策略的触发组或投注组没有有效号码',
  });
  counter.push({ issue: '2', digits: [3, 0, 1] });
  assert.equal(counter.status(good, {}).maxCount, 2);
  assert.throws(() => counter.status({ ...good, name: '乙', codes: 'x' }, {}), { message: '乙没有有效监控号码' });
  counter.push({ issue: '3', digits: [0, 0, 3] });
  assert.deepEqual(counter.status(good, {}).triggeredCodes, []);
});
