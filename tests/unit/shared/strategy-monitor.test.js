import test from 'node:test';
import assert from 'node:assert/strict';
import {
  analyzeAlternateSideOmission, analyzeCrossOmission, analyzeMonitor, buildBetPlan, combineStrategyStatusText,
  describeMonitorStatus, expandCrossOmissionStrategies, expandMonitorStrategies, getMonitorAggregation,
  getMonitorCampaignRounds, getMonitorDirection, getMonitorHistorySinceReset, getMonitorScopeDefinitions,
} from '../../../src/shared/strategy.js';

// Draws newest first from their digits; issues count down from 1010.
function draws(...digitLists) {
  return digitLists.map((digits, i) => ({ issue: String(1010 - i), digits, sum: 0 }));
}
const units = (...values) => draws(...values.map((u) => [0, 0, u]));

const monitor = (extra) => ({ id: 'm', type: 'custom-set', monitorEnabled: true, play: 'one', position: 2, ...extra });

test('monitor counts: group and per-code omissions, streaks and union scope', () => {
  const cases = [
    {
      name: 'group miss', strategy: monitor({ codes: ['3', '7'], triggerThreshold: 2 }), history: units(1, 5, 7, 2),
      counts: { 3: 2, 7: 2 }, triggered: ['3', '7'], groupCount: 2, leaders: ['3', '7'],
    },
    {
      name: 'per-code miss on a full set', strategy: { ...monitor({ codesText: '0123456789' }), monitorEnabled: false, type: 'trend-monitor' },
      history: units(1, 5, 7, 2), counts: { 7: 2, 3: 4, 1: 0, 2: 3 }, triggered: [], groupCount: null, leaders: ['0', '3', '4', '6', '8', '9'],
    },
    {
      name: 'streak', strategy: monitor({ codes: ['5', '2'], monitorMode: 'streak', triggerThreshold: 3 }),
      history: units(5, 5, 5, 2), counts: { 5: 3, 2: 0 }, triggered: ['5'], groupCount: null, leaders: ['5'],
    },
    {
      name: 'union group miss', strategy: monitor({ codes: ['7'], monitorUnionScope: true, monitorAggregation: 'group', monitorEnabled: false, type: 'union-monitor' }),
      history: draws([1, 2, 3], [4, 7, 6], [1, 1, 1]), counts: { 7: 1 }, triggered: ['7'], groupCount: 1, threshold: 1,
    },
    {
      name: 'union per-code miss', strategy: { ...monitor({ codes: ['7', '1'], monitorUnionScope: true }), monitorEnabled: false, type: 'union-monitor', monitorAggregation: 'per-code' },
      history: draws([1, 2, 3], [4, 7, 6], [1, 1, 1]), counts: { 7: 1, 1: 0 }, triggered: [], groupCount: null,
    },
    {
      name: 'union streak', strategy: monitor({ codes: ['7'], monitorUnionScope: true, monitorMode: 'streak' }),
      history: draws([7, 1, 1], [2, 7, 3], [1, 2, 3]), counts: { 7: 2 }, triggered: [], groupCount: null,
    },
    {
      name: 'draws without three digits are skipped', strategy: monitor({ codes: ['3'] }),
      history: [{ issue: '9', digits: [3] }, ...units(1, 3)], counts: { 3: 1 }, triggered: [], groupCount: 1, sampleSize: 2,
    },
  ];
  for (const c of cases) {
    const status = analyzeMonitor({ triggerThreshold: c.threshold, ...c.strategy }, c.history);
    const counts = Object.fromEntries(status.stats.filter((s) => c.counts[s.code] !== undefined).map((s) => [s.code, s.count]));
    assert.deepEqual(counts, c.counts, c.name);
    assert.deepEqual(status.triggeredCodes, c.triggered, c.name);
    assert.equal(status.groupCount, c.groupCount, c.name);
    if (c.leaders) assert.deepEqual(status.leaders, c.leaders, c.name);
    assert.equal(status.sampleSize, c.sampleSize ?? c.history.length, c.name);
    assert.equal(status.latestIssue, '1010', c.name);
  }
  const streak = analyzeMonitor(monitor({ codes: ['5'], monitorMode: 'streak' }), units(5));
  assert.deepEqual([streak.modeLabel, streak.direction, streak.directionLabel, streak.threshold], ['连开', 'reverse', '反向', 10]);
  assert.deepEqual(analyzeMonitor(monitor({ codes: ['5'] }), []).top, [{ code: '5', count: 0 }]);
});

test('monitor ranking: larger counts first, then codes in order, cut at ten', () => {
  const codes = ['900', '005', '123', '050', '777', '001', '010', '100', '999', '555', '321', '002'];
  const status = analyzeMonitor(
    { id: 'm', type: 'trend-monitor', play: 'three', codes, monitorAggregation: 'per-code' },
    draws([1, 2, 3], [0, 0, 5], [9, 0, 0]),
  );
  const longest = ['001', '002', '010', '050', '100', '321', '555', '777', '999'];
  assert.deepEqual(status.leaders, longest);
  assert.deepEqual(status.top, [...longest.map((code) => ({ code, count: 3 })), { code: '900', count: 2 }]);
});

test('monitor reading and refusals', () => {
  assert.throws(() => analyzeMonitor({ type: 'custom-set', codes: ['1'] }, []), { message: '策略不是监控策略' });
  assert.throws(() => analyzeMonitor(monitor({ name: '甲', codes: ['x'] }), []), { message: '甲没有有效监控号码' });
  assert.throws(() => analyzeMonitor(monitor({ codes: [] }), []), { message: '监控策略没有有效监控号码' });
  assert.throws(() => analyzeCrossOmission(monitor({ codes: ['1'] }), []), { message: '策略不是AB互投遗漏策略' });
  assert.throws(() => analyzeCrossOmission({ type: 'cross-omission', play: 'one', codes: ['1'] }, []), {
    message: 'AB互投遗漏策略的触发组或投注组没有有效号码',
  });
  const cases = [
    { strategy: {}, direction: 'positive', aggregation: 'group', rounds: 0 },
    { strategy: { monitorMode: 'streak', monitorEnabled: true, monitorCampaignRounds: 7.9 }, direction: 'reverse', aggregation: 'group', rounds: 7 },
    { strategy: { type: 'union-monitor', monitorAggregation: 'per-code', monitorCampaignRounds: 900 }, direction: 'positive', aggregation: 'per-code', rounds: 500 },
    { strategy: { type: 'cross-omission', crossCampaignRounds: 4, monitorCampaignRounds: 9, monitorDirection: 'reverse' }, direction: 'reverse', aggregation: 'group', rounds: 4 },
  ];
  for (const c of cases) {
    assert.equal(getMonitorDirection(c.strategy), c.direction);
    assert.equal(getMonitorAggregation(c.strategy), c.aggregation);
    assert.equal(getMonitorCampaignRounds(c.strategy), c.rounds);
  }
  assert.equal(getMonitorCampaignRounds(monitor({}), 3), 3);
});

test('history since reset', () => {
  const history = [
    { issue: '10010', digits: [1, 1, 1] },
    { issue: '1006', digits: [1, 1, 1] },
    { issue: 'abc', digits: [1, 1, 1] },
    { issue: '1005', digits: [1, 1, 1] },
    { issue: '1004', digits: [1, 1, 1] },
  ];
  const cases = [
    { reset: '1005', history, issues: ['10010', '1006', 'abc'] },
    { reset: ' 1005 ', history: history.filter((d) => d.issue !== '1005'), issues: ['10010', '1006'] },
    { reset: '', history, issues: history.map((d) => d.issue) },
  ];
  for (const c of cases) {
    const kept = getMonitorHistorySinceReset(monitor({}), { monitorResetIssue: c.reset }, c.history);
    assert.deepEqual(kept.map((d) => d.issue), c.issues, c.reset);
  }
  const plain = getMonitorHistorySinceReset({ type: 'custom-set' }, { monitorResetIssue: '1005' }, history);
  assert.equal(plain.length, history.length);
});

function monitorPlan(strategy, options = {}, runtime = {}) {
  return buildBetPlan({ name: '', baseStake: 0.1, ...strategy }, { issue: '1010', digits: [0, 0, 1] }, runtime, {}, options);
}

test('monitor plans: waiting, trigger and pursuit labels', () => {
  const twelveMisses = units(...Array(12).fill(1));
  const positive = monitor({ codes: ['3', '7'] });
  const cases = [
    { name: 'not triggered', strategy: positive, options: { drawHistory: units(3) }, plan: null },
    {
      name: 'positive trigger', strategy: positive, options: { drawHistory: twelveMisses },
      codes: ['3', '7'], label: '遗漏10期已触发 · 当前遗漏12期 · 正向触发（投注 3 7）', pursuit: 0,
    },
    {
      name: 'reverse trigger', strategy: { ...positive, monitorDirection: 'reverse' }, options: { drawHistory: twelveMisses },
      codes: ['0', '1', '2', '4', '5', '6', '8', '9'], label: '遗漏10期已触发 · 当前遗漏12期 · 反向触发（排除 3 7，投注8码）',
    },
    {
      name: 'pursuit of a limited campaign', strategy: positive, options: { drawHistory: units(3) },
      runtime: { monitorCampaign: { triggerCodes: ['7'], maxRounds: 3, settledRounds: 1, triggeredAtIssue: '1000' } },
      codes: ['7'], label: '遗漏10期已触发 · 已追投第2/3期 · 当前遗漏0期 · 正向追投（投注 7）', pursuit: 2, at: '1000',
    },
    {
      name: 'pursuit until a hit', strategy: positive, options: { drawHistory: units(3) },
      runtime: { monitorCampaign: { codes: ['3'], betCodes: ['4'], direction: 'reverse', maxRounds: 0, settledRounds: 6 } },
      codes: ['4'], label: '遗漏10期已触发 · 已追投第7期 · 当前遗漏0期 · 反向追投（排除 3，投注1码）', pursuit: 7,
    },
    {
      name: 'cross omission', options: { drawHistory: units(1, 1) },
      strategy: {
        type: 'cross-omission', play: 'one', position: 2, codes: ['3'], crossBetCodes: ['4', '5'], triggerThreshold: 2,
        crossBranch: 'a-to-b',
      },
      codes: ['4', '5'], label: 'A组A组遗漏2期已触发 · 当前A组遗漏2期 · 正向触发（投注B组 4 5）',
    },
    {
      name: 'cross omission, reverse', options: { drawHistory: units(1, 1) },
      strategy: {
        type: 'cross-omission', play: 'one', position: 2, codes: ['3'], crossCodesA: ['4', '5'], triggerThreshold: 2,
        crossBranch: 'b-to-a', monitorDirection: 'reverse',
      },
      codes: ['0', '1', '2', '3', '6', '7', '8', '9'], label: 'B组B组遗漏2期已触发 · 当前B组遗漏2期 · 反向触发（排除A组 4 5，投注8码）',
    },
  ];
  for (const c of cases) {
    const p = monitorPlan(c.strategy, c.options, c.runtime);
    if (c.plan === null) {
      assert.equal(p, null, c.name);
      continue;
    }
    assert.deepEqual(p.codes, c.codes, c.name);
    assert.equal(p.targetLabel, c.label, c.name);
    if (c.pursuit !== undefined) assert.equal(p.monitorPursuitRound, c.pursuit, c.name);
    assert.equal(p.monitorTriggeredAtIssue, c.at ?? '1010', c.name);
  }
});

test('union monitor plans bet the digit at every position', () => {
  const [member] = expandMonitorStrategies({ id: 's1', type: 'union-monitor', codes: ['7'], triggerThreshold: 1 });
  const p = monitorPlan(member, { drawHistory: draws([1, 2, 3]) });
  assert.deepEqual(p.commands, ['百7各0.1', '十7各0.1', '个7各0.1']);
  assert.deepEqual([p.monitorUnionScope, p.betPositions, p.coverageCount], [true, [0, 1, 2], 3]);
  assert.ok(Math.abs(p.roundCost - 0.3) < 1e-12);
  assert.ok(Math.abs(p.hitProbability - (1 - 0.9 ** 3)) < 1e-12);
  assert.ok(Math.abs(p.returnRate - 0.98) < 1e-12);
  assert.equal(p.targetLabel, '百十个联合遗漏1期已触发 · 当前遗漏1期 · 正向触发（投注 7）');
});

test('union expansion: one member per digit, existing ids kept', () => {
  const base = { id: 's1', name: '联合', type: 'union-monitor', enabled: true, monitorCampaignRounds: '3' };
  const cases = [
    { strategy: { ...base, codes: ['3', '6'] }, existing: [], ids: ['s1-u3', 's1-u6'], names: ['联合（3）', '联合（6）'] },
    { strategy: { ...base, codes: ['3'] }, existing: [], ids: ['s1'], names: ['联合'] },
    { strategy: { ...base, codes: [] }, existing: [], ids: ['s1'], names: ['联合'] },
    {
      strategy: { ...base, codes: ['3', '6'] },
      existing: [{ id: 'old6', monitorGroupId: 'monitor-group-union-s1', monitorUnionCode: '6', enabled: false }],
      ids: ['s1-u3', 'old6'], names: ['联合（3）', '联合（6）'], enabled: [true, false],
    },
  ];
  for (const c of cases) {
    const members = expandMonitorStrategies(c.strategy, 'union', c.existing);
    assert.deepEqual(members.map((m) => m.id), c.ids);
    assert.deepEqual(members.map((m) => m.name), c.names);
    if (c.enabled) assert.deepEqual(members.map((m) => m.enabled), c.enabled);
    assert.ok(members.every((m) => m.monitorCampaignRounds === 3 && m.monitorUnionScope && m.betPositions.length === 3));
  }
  const single = expandMonitorStrategies({ ...monitor({}), monitorGroupId: 'g', monitorBaseName: 'b', monitorCampaignRounds: -2 });
  assert.deepEqual(
    [single.length, single[0].monitorGroupId, single[0].monitorScope, single[0].monitorUnionScope, single[0].monitorCampaignRounds],
    [1, undefined, 'single', false, 0],
  );
});

test('cross-omission expansion into its two branches per scope', () => {
  const base = {
    id: 's1', type: 'cross-omission', play: 'one', position: 2, crossCodesA: ['1', '2'], crossCodesB: '3 4',
    crossThresholdA: 5, codes: ['9'], triggerThreshold: 99,
  };
  const single = expandCrossOmissionStrategies(base, 'single', []);
  assert.deepEqual(single.map((s) => s.id), ['s1', 's1-one-2-b-to-a']);
  assert.deepEqual(single.map((s) => s.name), ['AB互投遗漏（个位·A缺投B）', 'AB互投遗漏（个位·B缺投A）']);
  assert.deepEqual(single.map((s) => [s.codes, s.crossBetCodes, s.triggerThreshold]), [
    [['1', '2'], ['3', '4'], 5], [['3', '4'], ['1', '2'], 10],
  ]);
  const all = expandCrossOmissionStrategies(base, 'all', [{ id: 'keep', crossGroupId: 'cross-group-s1', crossBranch: 'b-to-a', position: 0 }]);
  assert.deepEqual(all.map((s) => s.id), [
    's1-one-0-a-to-b', 'keep', 's1-one-1-a-to-b', 's1-one-1-b-to-a', 's1', 's1-one-2-b-to-a',
  ]);
  assert.ok(all.every((s) => s.crossScope === 'all'));
  const two = expandCrossOmissionStrategies({ ...base, play: 'two', pair: 'cross', crossCodesA: ['12'], crossCodesB: ['34'] });
  assert.deepEqual(two.map((s) => s.name), ['AB互投遗漏（百个·A缺投B）', 'AB互投遗漏（百个·B缺投A）']);
  assert.throws(() => expandCrossOmissionStrategies({ ...base, crossCodesB: [] }), { message: 'A组和B组都必须录入有效号码' });
  assert.throws(() => expandCrossOmissionStrategies({ ...base, play: 'x' }), { message: 'AB互投遗漏策略的玩法无效' });
  assert.deepEqual(getMonitorScopeDefinitions('two').map((d) => d.label), ['前（百十）', '百个', '后（十个）']);
});

test('alternate side omission wait', () => {
  const strategy = { type: 'alternate-set', play: 'one', position: 2, alternateCodesA: ['3'], alternateCodesB: ['7'] };
  const cases = [
    { wait: 0, triggered: true, count: 0, analysis: false },
    { wait: 2, triggered: true, count: 2, analysis: true },
    { wait: 3, triggered: false, count: 2, analysis: true },
  ];
  for (const c of cases) {
    const result = analyzeAlternateSideOmission({ ...strategy, alternateOmissionWait: c.wait }, 'b', units(1, 3, 7));
    assert.deepEqual([result.triggered, result.groupCount, result.analysis !== null], [c.triggered, c.count, c.analysis]);
    assert.deepEqual(result.codes, ['7']);
  }
});

test('status texts', () => {
  const status = { sampleSize: 20, modeLabel: '遗漏', direction: 'positive', groupCount: 4, threshold: 5 };
  const cases = [
    { strategy: { type: 'custom-set' }, runtime: { monitorStatus: status }, text: '' },
    { strategy: monitor({}), runtime: {}, text: '' },
    { strategy: monitor({}), runtime: { monitorResetIssue: '1005' }, text: '上一轮已完成 · 从 1005 期之后重新监控' },
    { strategy: monitor({}), runtime: { monitorStatus: status }, text: '正向 · 当前遗漏4期 · 触发阈值5期 · 未触发' },
    { strategy: monitor({}), runtime: { monitorStatus: { ...status, groupCount: 5 } }, text: '正向 · 当前遗漏5期 · 触发阈值5期 · 已触发' },
    {
      strategy: monitor({}), runtime: { monitorCampaign: { direction: 'reverse', threshold: 8, maxRounds: 2, settledRounds: 4 } },
      text: '反向 · 触发阈值8期 · 已追投第2/2期',
    },
  ];
  for (const c of cases) assert.equal(describeMonitorStatus(c.strategy, c.runtime), c.text);
  const combined = [
    ['', ' 监控 ', '监控'],
    ['计划 ', '', '计划'],
    ['计划 · 监控', '监控', '计划 · 监控'],
    ['计划', '监控', '计划 · 监控'],
  ];
  for (const [activity, monitorText, expected] of combined) {
    assert.equal(combineStrategyStatusText(activity, monitorText), expected);
  }
});
