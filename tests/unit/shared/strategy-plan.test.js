import test from 'node:test';
import assert from 'node:assert/strict';
import { buildBetPlan } from '../../../src/shared/strategy.js';
import { parseRecipeText } from '../../../src/shared/recipe.js';
import { recipeText } from '../../fixtures/recipe-text.js';

const DRAW = Object.freeze({ issue: '1000', digits: [3, 7, 4], sum: 14 });

// A random source that hands out the given values in turn, and counts calls.
function fixedRandom(...values) {
  const random = () => values[random.calls++ % values.length];
  random.calls = 0;
  return random;
}

function plan(strategy, { draw = DRAW, runtime = {}, settings = {}, ...options } = {}) {
  return buildBetPlan({ id: 's1', name: '', baseStake: 0.1, ...strategy }, draw, runtime, settings, options);
}

test('follow types bet the class of the source digit', () => {
  const cases = [
    { type: 'follow-size', position: 1, codes: ['5', '6', '7', '8', '9'], label: '十位大' },
    { type: 'follow-size', position: 0, codes: ['0', '1', '2', '3', '4'], label: '百位小' },
    { type: 'follow-parity', position: 0, codes: ['1', '3', '5', '7', '9'], label: '百位单' },
    { type: 'follow-parity', position: 2, codes: ['0', '2', '4', '6', '8'], label: '个位双' },
    { type: 'follow-size', position: undefined, codes: ['0', '1', '2', '3', '4'], label: '百位小' },
  ];
  for (const c of cases) {
    const p = plan({ type: c.type, play: 'one', position: c.position });
    assert.deepEqual(p.codes, c.codes, c.label);
    assert.equal(p.targetLabel, c.label);
  }
  const refusals = [
    { digits: [12, 3, 4], message: '无效号码: 12' },
    { digits: ['a', '3', '4'], message: '无效号码: a' },
    { digits: [5, 'x', 3], message: '无效号码: 5x3' },
    { digits: [], message: '无效号码: 空' },
  ];
  for (const r of refusals) {
    assert.throws(() => plan({ type: 'follow-size', play: 'one', position: 0 }, { draw: { issue: '1', digits: r.digits } }), {
      message: r.message,
    });
  }
});

test('exclude-random draws one digit over its whole range', () => {
  const cases = [
    { previous: false, value: 0, excluded: ['0'], label: '个位排除0' },
    { previous: false, value: 0.9999, excluded: ['9'], label: '个位排除9' },
    { previous: false, value: 1.5, excluded: ['9'], label: '个位排除9' },
    { previous: false, value: Number.NaN, excluded: ['0'], label: '个位排除0' },
    { previous: true, value: 0.9999, excluded: ['9', '4'], label: '个位排除随机9和上期4' },
    { previous: true, value: 0, excluded: ['0', '4'], label: '个位排除随机0和上期4' },
    // The source digit is left out of the draw, so it is never excluded twice.
    { previous: true, value: 0.45, excluded: ['5', '4'], label: '个位排除随机5和上期4' },
  ];
  for (const c of cases) {
    const random = fixedRandom(c.value);
    const p = plan({ type: 'exclude-random', play: 'one', position: 2, excludeLastDrawDigit: c.previous }, { random });
    assert.deepEqual(p.excludedDigits, c.excluded, c.label);
    assert.equal(p.targetLabel, c.label);
    assert.equal(p.codes.length, 10 - c.excluded.length);
    assert.ok(c.excluded.every((digit) => !p.codes.includes(digit)));
    assert.equal(random.calls, 1);
  }
  assert.throws(
    () => plan({ type: 'exclude-random', play: 'one', excludeLastDrawDigit: true }, { draw: { issue: '1' } }),
    { message: '随机排号策略缺少上期本位号码' },
  );
});

test('random digit sets cover every code of the drawn digits, or a sorted sample', () => {
  const cases = [
    {
      strategy: { play: 'two', randomDigitCount: 3 }, random: [0],
      codes: ['00', '01', '02', '10', '11', '12', '20', '21', '22'], subset: false, calls: 3,
      label: '二定随机3位（012） · 覆盖9码', commands: ['百十012各0.1'],
    },
    {
      strategy: { play: 'two', randomDigitCount: 3, randomCodeCount: 9 }, random: [0],
      codes: ['00', '01', '02', '10', '11', '12', '20', '21', '22'], subset: false, calls: 3,
      label: '二定随机3位（012） · 覆盖9码', commands: ['百十012各0.1'],
    },
    {
      // Every draw near the top: digits 9, 0, 1, then a sample of four codes.
      strategy: { play: 'two', randomDigitCount: 3, randomCodeCount: 4 }, random: [0.99],
      codes: ['00', '01', '09', '99'], subset: true, calls: 7,
      label: '二定随机3位（019） · 随机取4码 · 覆盖4码', commands: ['百十00 01 09 99各0.1'],
    },
    {
      strategy: { play: 'three', randomDigitCount: 1 }, random: [0.5],
      codes: ['555'], subset: false, calls: 1, label: '三定随机1位（5） · 覆盖1码', commands: ['百十个5各0.1'],
    },
    {
      strategy: { play: 'one', position: 1, randomDigitCount: 0 }, random: [0],
      codes: ['0'], subset: false, calls: 1, label: '一定随机1位（0） · 覆盖1码', commands: ['十0各0.1'],
    },
  ];
  for (const c of cases) {
    const random = fixedRandom(...c.random);
    const p = plan({ type: 'random-digit-set', ...c.strategy }, { random });
    assert.deepEqual(p.codes, c.codes, c.label);
    assert.equal(p.randomCodeSubset, c.subset);
    assert.equal(p.targetLabel, c.label);
    assert.deepEqual(p.commands, c.commands);
    assert.equal(random.calls, c.calls);
  }
});

test('random subsets sample the universe or bet all of it in chunks', () => {
  const cases = [
    { count: 0, codes: 1000, first: '000', commands: 25, label: '三定随机选码 1000/1000 码' },
    { count: 1000, codes: 1000, first: '000', commands: 25, label: '三定随机选码 1000/1000 码' },
    { count: 500, codes: 500, first: '000', commands: 13, label: '三定随机选码 500/1000 码' },
  ];
  for (const c of cases) {
    const p = plan({ type: 'random-subset', play: 'three', randomCodeCount: c.count }, { random: fixedRandom(0) });
    assert.equal(p.codes.length, c.codes);
    assert.equal(p.codes[0], c.first);
    assert.deepEqual(p.codes, [...p.codes].sort());
    assert.equal(p.randomCodeSubset, true);
    assert.equal(p.targetLabel, c.label);
    assert.equal(p.commands.length, c.commands);
    assert.equal(p.commands[0].split(' ').length, 40);
  }
  const two = plan({ type: 'random-subset', play: 'two', randomCodeCount: 3 }, { random: fixedRandom(0.999) });
  assert.deepEqual(two.codes, ['00', '01', '99']);
  assert.deepEqual(two.commands, ['00 01 99前0.1']);
});

test('commands: default templates, chunking limits and unknown placeholders', () => {
  const cases = [
    { strategy: { play: 'one', position: 0, codes: ['1', '3', '5'] }, commands: ['百135各0.1'] },
    { strategy: { play: 'two', pair: 'cross', codes: ['12', '13'] }, commands: ['12 13百个0.1'] },
    { strategy: { play: 'two', pair: 'nowhere', codes: ['12'] }, commands: ['12前0.1'] },
    { strategy: { play: 'three', codes: ['001', '123'] }, commands: ['001 123各0.1'] },
    {
      strategy: { play: 'three', codes: ['001', '002', '003', '004', '005', '006', '007'] },
      settings: { maxCommandLength: 30 },
      commands: ['001 002 003 004 005 006各0.1', '007各0.1'],
    },
    {
      // The length that counts is the trimmed one: padding around the template does not shorten a chunk.
      strategy: { play: 'three', codes: ['001', '002', '003', '004', '005', '006', '007'], commandTemplate: `${' '.repeat(20)}{codes}各{stake}\n` },
      settings: { maxCommandLength: 30 },
      commands: ['001 002 003 004 005 006各0.1', '007各0.1'],
    },
    {
      strategy: { play: 'three', codes: ['001', '002', '003'] }, settings: { maxCodesPerCommand: 2 },
      commands: ['001 002各0.1', '003各0.1'],
    },
    {
      // A code that alone is longer than the limit still forms a command.
      strategy: { play: 'three', codes: ['001', '002'], commandTemplate: `{codes}${'x'.repeat(40)}` },
      settings: { maxCommandLength: 10 },
      commands: [`001${'x'.repeat(40)}`, `002${'x'.repeat(40)}`],
    },
    {
      strategy: { play: 'two', codes: ['12'], commandTemplate: ' {play}{scope}:{codes}@{stake}{odds}{ codes} ' },
      commands: ['二定百十:12@0.1{odds}{ codes}'],
    },
    { strategy: { play: 'one', codes: ['7'], baseStake: 0.25 }, commands: ['百7各0.25'] },
    { strategy: { play: 'one', codes: ['7'], baseStake: 1.004 }, commands: ['百7各1'] },
    { strategy: { play: 'one', codes: ['7'], baseStake: 2 }, commands: ['百7各2'] },
    { strategy: { play: 'one', codes: ['7'] }, options: { includeCommands: false }, commands: [] },
  ];
  for (const c of cases) {
    const p = plan({ type: 'custom-set', ...c.strategy }, { settings: c.settings, ...c.options });
    assert.deepEqual(p.commands, c.commands, JSON.stringify(c.strategy));
  }
});

test('level, stake, target issue and figures', () => {
  const strategy = { type: 'custom-set', play: 'one', codes: ['1', '2'], ladder: [1, 2], baseStake: undefined };
  const cases = [
    { runtime: undefined, step: 0, factor: 1 },
    { runtime: { step: 1 }, step: 1, factor: 2 },
    { runtime: { step: 9 }, step: 1, factor: 2 },
    { runtime: { step: -3 }, step: 0, factor: 1 },
  ];
  for (const c of cases) {
    const p = plan(strategy, { runtime: c.runtime });
    assert.equal(p.step, c.step);
    assert.equal(p.factor, c.factor);
    assert.equal(p.unitStake, c.factor);
    assert.equal(p.roundCost, 2 * c.factor);
  }
  assert.equal(plan(strategy, { draw: { issue: '0999' } }).targetIssue, '1000');
  assert.equal(plan(strategy, { targetIssue: ' 2000 ' }).targetIssue, '2000');
  const p = plan(strategy, { settings: { payoutMode: 'net' } });
  assert.equal(p.id, 's1:1000');
  assert.equal(p.grossIfWin, 10.8);
  assert.equal(p.monitorTriggeredAtIssue, '1000');
});

test('failure texts name the strategy or fall back to a type word', () => {
  const cases = [
    { strategy: { type: 'custom-set', play: 'one', codes: ['x'] }, message: '策略没有有效号码' },
    { strategy: { type: 'custom-set', name: '守号', play: 'one', codes: [], codesText: '5' }, message: '守号没有有效号码' },
    { strategy: { type: 'random-subset', play: 'four' }, message: '策略的玩法无效' },
    { strategy: { type: 'random-digit-set', name: '甲', play: '' }, message: '甲的玩法无效' },
    { strategy: { type: 'alternate-set', play: 'nine' }, message: 'A/B交替策略的玩法无效' },
    {
      strategy: { type: 'alternate-set', play: 'one', alternateCodesA: ['1'] }, runtime: { alternateSide: 'b' },
      message: 'A/B交替策略B组没有可投注号码',
    },
    {
      strategy: { type: 'alternate-set', name: '乙', play: 'one', alternateCodesA: ['1'], alternateDirection: 'reverse',
        alternateCodesB: '0 1 2 3 4 5 6 7 8 9' },
      runtime: { alternateSide: 'b' }, message: '乙B组没有可投注号码',
    },
    { strategy: { type: 'custom-set', play: 'seven', codes: ['123'] }, message: '未知玩法: seven' },
  ];
  for (const c of cases) {
    assert.throws(() => plan(c.strategy, { runtime: c.runtime }), { message: c.message });
  }
});

test('alternate sets bet the active side with its own stake and ladder', () => {
  const strategy = {
    type: 'alternate-set', play: 'one', position: 2, alternateCodesA: ['1', '2', '3'], alternateCodesBText: '7 8',
    alternateBaseStakeB: 2, alternateLadderB: [1, 3], alternateSwitchLossesA: 2, ladder: [1, 5], baseStake: 0.5,
  };
  const cases = [
    { runtime: {}, side: 'a', codes: ['1', '2', '3'], unitStake: 0.5, label: '一定A组3码（正向） · 连输0/2切换' },
    {
      runtime: { alternateSide: 'b', step: 1, alternateLossStreak: 0 }, side: 'b', codes: ['7', '8'], unitStake: 6,
      label: '一定B组2码（正向） · 连输0/1切换',
    },
    {
      strategy: { alternateDirection: 'reverse', alternateSwitchMode: 'win' }, runtime: { alternateWinStreak: 1 },
      side: 'a', codes: ['0', '4', '5', '6', '7', '8', '9'], unitStake: 0.5, label: '一定A组7码（反向，排除3码） · 连赢1/2切换',
    },
  ];
  for (const c of cases) {
    const p = plan({ ...strategy, ...c.strategy }, { runtime: c.runtime });
    assert.equal(p.alternateSide, c.side);
    assert.deepEqual(p.codes, c.codes);
    assert.equal(p.unitStake, c.unitStake);
    assert.equal(p.targetLabel, c.label);
  }
});

function blankRecipe(number, name) {
  return parseRecipeText(recipeText(), { number, name, parsedAt: '2026-01-01T00:00:00.000Z' });
}

test('recipe rotation bets what the current recipes let through for the source sum', () => {
  const withLimit = parseRecipeText(recipeText({ sumLower: '0', sumUpper: '1' }), { number: 2, parsedAt: 'x' });
  const strategy = {
    type: 'recipe-rotation', name: '轮换', recipes: [blankRecipe(1), withLimit, blankRecipe(3, '自选')],
    rotation: { groups: [[1, 2], [3]], withinGroupMode: 'union' }, baseStake: 0.1,
  };
  const cache = new Map();
  const p = plan(strategy, { draw: { issue: '1000', digits: [9, 9, 9], sum: 27 }, recipeCandidatesCache: cache });
  // Recipe 1 leaves out the source sum 27 ("999"); recipe 2 keeps only sums 0 and 1.
  assert.equal(p.codes.length, 999);
  assert.equal(p.recipeCandidateCount, 999 + 4);
  assert.equal(p.targetLabel, '第1组 · 1号 + 2号 · 筛出1003条，全量999码 · 组内并集');
  assert.deepEqual([p.recipeNumbers, p.recipeNumber, p.recipeGroupNumber, p.recipeRotationMode], [[1, 2], 1, 1, 'union']);
  assert.deepEqual([p.recipeSubmitDelaySeconds, p.recipePreparationLeadSeconds, p.play], [3, 45, 'three']);
  assert.deepEqual([...cache.keys()], ['1:27', '2:27']);

  const second = plan(strategy, { runtime: { recipeRotation: { groupIndex: 1 } }, draw: { issue: '7', digits: [0, 0, 0], sum: 0 } });
  assert.equal(second.targetLabel, '第2组 · 3号（自选） · 筛出999条，全量999码 · 组内并集');
  assert.throws(() => plan(strategy, { draw: { issue: '1', digits: [1, 2, 3] } }), {
    message: '组码轮换缺少有效的上一期开奖和值，已阻止使用默认和值生成号码',
  });
});

test('a code list changed in place after a plan is read afresh for the next', () => {
  const codes = ['12', '34'];
  const strategy = { type: 'custom-set', play: 'two', pair: 'back', codes };
  assert.deepEqual(plan(strategy).codes, ['12', '34']);
  codes[1] = '12';
  codes.push('5', '78');
  assert.deepEqual(plan(strategy).codes, ['12', '78']);
});
