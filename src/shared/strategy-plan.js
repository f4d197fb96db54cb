// Plan building: a strategy, the draw just seen and the strategy's runtime
// become the bet of the next round, with its codes, stake, figures and the
// bet-command texts.
import { nowIso } from './clock.js';
import { POSITION_LABELS, getPlayMeta } from './constants.js';
import { incrementIssue } from './issue.js';
import { calculateBetMath, normalizeLadder, toFiniteNumber } from './math.js';
import { cachedRecipeCandidates, generateRecipeCandidates, getCurrentRecipeSelection } from './recipe.js';
import {
  getAlternateBaseStake, getAlternateBetCodes, getAlternateDirection, getAlternateGroupCodes, getAlternateLadder,
  getAlternateSide, getAlternateStreak, getAlternateSwitchLosses, getAlternateSwitchMode, sideKey,
} from './strategy-alternate.js';
import {
  codeTexts, drawDigits, followDigits, followGroupForDigit, getStrategyCodes, isDigit, nameOr, playLabelOr, positionOf,
  readInteger, universeWithout,
} from './strategy-codes.js';
import { buildPlanCommands } from './strategy-commands.js';
import { buildMonitorPlanPart, isMonitorStrategy } from './strategy-monitor.js';

const LARGEST_RANDOM = 0.9999999999999999;
// A recipe plan is prepared this long before the round closes and submitted
// in its last seconds.
const RECIPE_SUBMIT_DELAY_SECONDS = 3;
const RECIPE_PREPARATION_LEAD_SECONDS = 45;

// Values of the platform's cryptographic generator, drawn a block at a time:
// a tick builds dozens of random plans, and one generator call per value
// costs far more than the value itself.
const RANDOM_BLOCK_SIZE = 1024;
let randomBlock = new Uint32Array(0);
let randomBlockIndex = 0;

// One value in [0, 1) from the platform's cryptographic generator, or its
// ordinary random numbers where there is none.
export function defaultRandom() {
  if (randomBlockIndex >= randomBlock.length) {
    const crypto = globalThis.crypto;
    if (!crypto || typeof crypto.getRandomValues !== 'function') return Math.random();
    randomBlock = crypto.getRandomValues(new Uint32Array(RANDOM_BLOCK_SIZE));
    randomBlockIndex = 0;
  }
  const value = randomBlock[randomBlockIndex];
  randomBlockIndex += 1;
  return value / 2 ** 32;
}

function randomReader(random) {
  const source = typeof random === 'function' ? random : defaultRandom;
  return () => {
    const value = Number(source());
    return Number.isFinite(value) ? Math.min(LARGEST_RANDOM, Math.max(0, value)) : 0;
  };
}

// The first n of the candidates after a partial Fisher-Yates shuffle.
export function partialShuffle(candidates, n, nextValue) {
  const pool = [...candidates];
  for (let i = 0; i < n; i += 1) {
    const j = i + Math.floor(nextValue() * (pool.length - i));
    const swapped = pool[i];
    pool[i] = pool[j];
    pool[j] = swapped;
  }
  return pool.slice(0, n);
}

const indexLists = new Map();
function indexesUpTo(length) {
  if (!indexLists.has(length)) indexLists.set(length, Object.freeze(Array.from({ length }, (_, index) => index)));
  return indexLists.get(length);
}

// The n codes a partial shuffle of an ascending list of distinct codes picks,
// ascending: the same draw of random values and the same codes as sorting
// the shuffled pick, but the picks are marked by place and read back in
// the list's order, where a sort of a few hundred texts costs more than
// the draw itself.
function pickAscending(ascending, n, nextValue) {
  const chosen = new Uint8Array(ascending.length);
  for (const index of partialShuffle(indexesUpTo(ascending.length), n, nextValue)) chosen[index] = 1;
  return ascending.filter((_, index) => chosen[index] === 1);
}

function requireRandomPlay(strategy) {
  const meta = getPlayMeta(strategy.play);
  if (!meta) throw new Error(`${nameOr(strategy, '策略')}的玩法无效`);
  return meta;
}

const ALL_DIGITS = Object.freeze(['0', '1', '2', '3', '4', '5', '6', '7', '8', '9']);

// What the source draw holds, for a refusal that names it: the value at the
// position when that is not a digit, else the whole draw. A draw that is not
// three digits is never read as a partial one.
function heldValue(sourceDraw, position) {
  const held = sourceDraw && Array.isArray(sourceDraw.digits) ? sourceDraw.digits : [];
  const value = held[position];
  if (value === undefined || value === null || value === '') return held.length ? held.join('') : '空';
  return isDigit(value) ? held.join('') : String(value);
}

function followCodes(strategy, digits, sourceDraw) {
  const position = positionOf(strategy.position);
  if (!digits) throw new Error(`无效号码: ${heldValue(sourceDraw, position)}`);
  const group = followGroupForDigit(digits[position], strategy.type);
  return { codes: followDigits(group), targetLabel: `${POSITION_LABELS[position]}位${group}` };
}

function excludeRandomCodes(strategy, digits, nextValue) {
  const position = positionOf(strategy.position);
  const label = POSITION_LABELS[position];
  let excluded;
  let targetLabel;
  if (strategy.excludeLastDrawDigit) {
    const previous = digits ? digits[position] : undefined;
    if (!isDigit(previous)) throw new Error(`${nameOr(strategy, '随机排号策略')}缺少上期本位号码`);
    const others = ALL_DIGITS.filter((digit) => digit !== String(previous));
    const picked = others[Math.floor(nextValue() * 9)];
    excluded = [picked, String(previous)];
    targetLabel = `${label}位排除随机${picked}和上期${previous}`;
  } else {
    const picked = String(Math.min(9, Math.floor(nextValue() * 10)));
    excluded = [picked];
    targetLabel = `${label}位排除${picked}`;
  }
  return { codes: ALL_DIGITS.filter((digit) => !excluded.includes(digit)), targetLabel, excludedDigits: excluded };
}

function randomDigitSetCodes(strategy, nextValue) {
  const meta = requireRandomPlay(strategy);
  const count = readInteger(strategy.randomDigitCount ?? 3, 3, 1, 10);
  const digitSet = partialShuffle(ALL_DIGITS, count, nextValue).sort();
  // Digits marked by place and codes read by char code: the check runs over
  // the whole universe every round. All ten digits cover all of it.
  const allowed = new Array(10).fill(false);
  for (const digit of digitSet) allowed[Number(digit)] = true;
  const allAllowed = (code) => {
    for (let index = 0; index < code.length; index += 1) if (!allowed[code.charCodeAt(index) - 48]) return false;
    return true;
  };
  const universe = universeWithout(strategy.play, []);
  const covered = digitSet.length === ALL_DIGITS.length ? universe : universe.filter(allAllowed);
  const wanted = readInteger(strategy.randomCodeCount, 0);
  const sampled = wanted > 0 && wanted < covered.length;
  const codes = sampled ? pickAscending(covered, wanted, nextValue) : covered;
  const targetLabel = `${meta.label}随机${count}位（${digitSet.join('')}）`
    + (sampled ? ` · 随机取${wanted}码` : '')
    + ` · 覆盖${codes.length}码`;
  return { codes, targetLabel, randomDigits: digitSet, randomCodeSubset: sampled };
}

function randomSubsetCodes(strategy, nextValue) {
  const meta = requireRandomPlay(strategy);
  const universe = universeWithout(strategy.play, []);
  const wanted = readInteger(strategy.randomCodeCount, 0);
  const codes = wanted > 0 && wanted < universe.length ? pickAscending(universe, wanted, nextValue) : universe;
  return {
    codes,
    targetLabel: `${meta.label}随机选码 ${codes.length}/${universe.length} 码`,
    randomCodeSubset: true,
  };
}

function recipeLabelPart(recipe) {
  return `${recipe.number}号` + (recipe.name !== `配方${recipe.number}` ? `（${recipe.name}）` : '');
}

function isStrictlyAscendingText(list) {
  for (let index = 0; index < list.length; index += 1) {
    if (typeof list[index] !== 'string' || (index > 0 && !(list[index - 1] < list[index]))) return false;
  }
  return true;
}

// The codes of all lists in order, repeats removed (first occurrence kept).
// A single recipe's candidates come in ascending order and so hold no repeat:
// they are taken as they are, without a set over a thousand codes.
function distinctCodes(lists) {
  if (lists.length === 1 && isStrictlyAscendingText(lists[0])) return [...lists[0]];
  return [...new Set(lists.flat())];
}

function recipeCodes(selection, sourceDraw, cache) {
  const sum = sourceDraw ? sourceDraw.sum : undefined;
  if (!Number.isInteger(sum) || sum < 0 || sum > 27) {
    throw new Error('组码轮换缺少有效的上一期开奖和值，已阻止使用默认和值生成号码');
  }
  const cacheMap = cache && typeof cache.get === 'function' && typeof cache.set === 'function' ? cache : null;
  const lists = selection.recipes.map((recipe) => (cacheMap
    ? cachedRecipeCandidates(recipe, sum, cacheMap)
    : generateRecipeCandidates(recipe, { discreteValue: sum })));
  const codes = distinctCodes(lists);
  const candidateCount = lists.reduce((total, list) => total + list.length, 0);
  const union = selection.mode === 'union';
  const targetLabel = `第${selection.groupIndex + 1}组 · ${selection.recipes.map(recipeLabelPart).join(' + ')}`
    + ` · 筛出${candidateCount}条，全量${codes.length}码` + (union ? ' · 组内并集' : '');
  const first = selection.recipes[0];
  const delays = selection.recipes.map((recipe) => Math.max(0, toFiniteNumber(recipe.delaySeconds, 0)));
  return {
    codes,
    targetLabel,
    recipeFields: {
      recipeGroupIndex: selection.groupIndex,
      recipeGroupNumber: selection.groupIndex + 1,
      recipeIndex: selection.recipeIndex,
      recipeNumbers: selection.recipes.map((recipe) => recipe.number),
      recipeNames: selection.recipes.map((recipe) => recipe.name),
      recipeNumber: first ? first.number : null,
      recipeName: first ? first.name : '',
      recipeRotationMode: union ? 'union' : 'sequence',
      recipeCandidateCount: candidateCount,
      recipeDelaySeconds: Math.max(0, ...delays),
      recipeSubmitDelaySeconds: RECIPE_SUBMIT_DELAY_SECONDS,
      recipePreparationLeadSeconds: RECIPE_PREPARATION_LEAD_SECONDS,
      recipeSpecVersion: selection.strategy.recipeSpecVersion,
    },
  };
}

function alternateCodes(strategy, runtime) {
  const side = getAlternateSide(runtime);
  const codes = getAlternateBetCodes(strategy, side);
  if (codes.length === 0) throw new Error(`${nameOr(strategy, 'A/B交替策略')}${sideKey(side)}组没有可投注号码`);
  const mode = getAlternateSwitchMode(strategy);
  const direction = getAlternateDirection(strategy) === 'reverse'
    ? `（反向，排除${getAlternateGroupCodes(strategy, side).length}码）`
    : '（正向）';
  const targetLabel = `${playLabelOr(strategy.play, '手工')}${sideKey(side)}组${codes.length}码${direction}`
    + ` · ${mode === 'win' ? '连赢' : '连输'}${getAlternateStreak(runtime, mode)}/`
    + `${getAlternateSwitchLosses(strategy, side)}切换`;
  return { codes, targetLabel, alternateSide: side };
}

function customCodes(strategy) {
  const codes = getStrategyCodes(strategy);
  return { codes, targetLabel: `${playLabelOr(strategy.play, '手工')}手工${codes.length}码` };
}

const TYPE_BUILDERS = {
  'follow-size': ({ strategy, digits, sourceDraw }) => followCodes(strategy, digits, sourceDraw),
  'follow-parity': ({ strategy, digits, sourceDraw }) => followCodes(strategy, digits, sourceDraw),
  'exclude-random': ({ strategy, digits, nextValue }) => excludeRandomCodes(strategy, digits, nextValue),
  'random-digit-set': ({ strategy, nextValue }) => randomDigitSetCodes(strategy, nextValue),
  'random-subset': ({ strategy, nextValue }) => randomSubsetCodes(strategy, nextValue),
  'recipe-rotation': ({ selection, sourceDraw, options }) =>
    recipeCodes(selection, sourceDraw, options.recipeCandidatesCache),
  'alternate-set': ({ strategy, runtime }) => alternateCodes(strategy, runtime),
};

// The plan's own list of its codes as texts: the part's lists may be shared
// with the monitor fields, so a list already of texts is still copied, but
// by a plain slice rather than a call per code.
function ownCodeTexts(codes) {
  const texts = codeTexts(codes);
  return texts === codes ? codes.slice() : texts;
}

function typePart(context) {
  const { strategy } = context;
  if (Object.hasOwn(TYPE_BUILDERS, strategy.type)) return TYPE_BUILDERS[strategy.type](context);
  if (isMonitorStrategy(strategy)) {
    return buildMonitorPlanPart(strategy, context.sourceDraw, context.runtime, context.options);
  }
  return customCodes(strategy);
}

function levelOf(strategy, runtime) {
  const alternate = strategy.type === 'alternate-set';
  const side = getAlternateSide(runtime);
  const ladder = alternate ? getAlternateLadder(strategy, side) : normalizeLadder(strategy.ladder);
  const baseStake = alternate ? getAlternateBaseStake(strategy, side) : toFiniteNumber(strategy.baseStake, 1);
  const step = readInteger(runtime.step, 0, 0, ladder.length - 1);
  const factor = ladder[step];
  return { step, factor, unitStake: baseStake * factor };
}

// A union plan bets every code at every bet position: its cost is not capped
// at the play's universe, and it wins when any position shows a code. Cost
// and expectations grow with the coverage, so they scale from one code.
function unionBetMath(plan, settings) {
  const one = calculateBetMath({ play: plan.play, coverageCount: 1, unitStake: plan.unitStake }, settings);
  const coverageCount = plan.codes.length * plan.betPositions.length;
  const roundCost = one.roundCost * coverageCount;
  return {
    ...one,
    coverageCount,
    roundCost,
    hitProbability: 1 - (1 - Math.min(1, plan.codes.length / 10)) ** plan.betPositions.length,
    netIfWin: one.grossIfWin - roundCost,
    netIfLose: 0 - roundCost,
    expectedGross: one.expectedGross * coverageCount,
    expectedNet: one.expectedNet * coverageCount,
  };
}

const NO_MONITOR_FIELDS = Object.freeze({
  monitorMode: '',
  monitorAggregation: '',
  monitorDirection: '',
  monitorThreshold: 0,
  monitorCampaignMaxRounds: 0,
  monitorCampaignSettledRounds: 0,
  monitorCurrentCount: 0,
  monitorPursuitRound: 0,
  monitorTriggerThreshold: 0,
  monitorUnionScope: false,
});

export function buildBetPlan(strategy, sourceDraw, runtime, settings, options) {
  const opts = options || {};
  const rt = runtime || {};
  let s = strategy || {};
  let selection = null;
  if (s.type === 'recipe-rotation') {
    // The selection carries the normalised strategy: play three, its ladder
    // and stake, its command template.
    selection = getCurrentRecipeSelection(s, rt);
    s = selection.strategy;
  }
  const sourceIssue = sourceDraw && sourceDraw.issue != null ? String(sourceDraw.issue) : '';
  const givenTarget = opts.targetIssue != null ? String(opts.targetIssue).trim() : '';
  const level = levelOf(s, rt);
  const part = typePart({
    strategy: s, sourceDraw, digits: drawDigits(sourceDraw), runtime: rt, options: opts, selection,
    nextValue: randomReader(opts.random),
  });
  if (part === null) return null;
  if (part.codes.length === 0) throw new Error(`${nameOr(s, '策略')}没有有效号码`);

  const plan = {
    id: `${s.id}:${sourceIssue}`,
    strategyId: s.id,
    strategyName: s.name,
    strategyType: s.type,
    play: s.play,
    position: toFiniteNumber(s.position ?? 0, 0),
    pair: s.pair || 'front',
    sourceIssue,
    targetIssue: givenTarget || incrementIssue(sourceIssue),
    step: level.step,
    factor: level.factor,
    unitStake: level.unitStake,
    codes: ownCodeTexts(part.codes),
    randomDigits: part.randomDigits || [],
    randomCodeSubset: part.randomCodeSubset === true,
    excludedDigits: part.excludedDigits || [],
    alternateSide: part.alternateSide || null,
    ...NO_MONITOR_FIELDS,
    monitorTriggerCodes: [],
    monitorTriggeredAtIssue: sourceIssue,
    betPositions: [],
    ...(part.fields || {}),
    ...(part.recipeFields || {}),
    targetLabel: part.targetLabel,
  };
  plan.commands = opts.includeCommands === false ? [] : buildPlanCommands(plan, s, settings);
  plan.createdAt = nowIso();
  const union = plan.monitorUnionScope && plan.betPositions.length > 0;
  const math = union
    ? unionBetMath(plan, settings)
    : calculateBetMath({ play: plan.play, coverageCount: plan.codes.length, unitStake: plan.unitStake }, settings);
  return Object.assign(plan, math);
}
