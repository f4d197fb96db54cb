// Monitor strategies: omission and streak analyses over the draw history,
// the campaign that bets after a trigger, the expansion of union and A/B
// cross-omission strategies into their members, and the status texts.
import { MAX_DRAW_HISTORY, PAIR_POSITIONS, POSITION_LABELS, getPlayMeta, normalizePairId } from './constants.js';
import { compareIssuesExact, isDigitIssue, sameIssue } from './issue.js';
import { getAlternateGroupCodes, getAlternateOmissionWait } from './strategy-alternate.js';
import {
  drawDigits, firstGiven, hasDrawDigits, getOutcomeCode, getStrategyCodes, isGiven, nameOr, normalizeCodesForPlay,
  positionOf, readInteger, universeWithout,
} from './strategy-codes.js';

// Thresholds and campaign lengths never exceed what the draw history can hold.
const MAX_MONITOR_COUNT = MAX_DRAW_HISTORY;
const MONITOR_TYPES = new Set(['trend-monitor', 'union-monitor', 'cross-omission']);
const MODE_LABELS = { miss: '遗漏', streak: '连开' };
const DIRECTION_LABELS = { positive: '正向', reverse: '反向' };

export function isMonitorStrategy(strategy) {
  const s = strategy || {};
  return MONITOR_TYPES.has(s.type) || s.monitorEnabled === true;
}

export function isUnionMonitor(strategy) {
  const s = strategy || {};
  return s.type === 'union-monitor' || (s.monitorUnionScope === true && s.play === 'one');
}

export function getMonitorDirection(strategy) {
  const s = strategy || {};
  if (s.monitorDirection === 'positive' || s.monitorDirection === 'reverse') return s.monitorDirection;
  return s.monitorMode === 'streak' ? 'reverse' : 'positive';
}

export function getMonitorAggregation(strategy) {
  const s = strategy || {};
  if (s.monitorEnabled === true && s.monitorUnionScope !== true) return 'group';
  if (s.monitorAggregation === 'group' || s.monitorAggregation === 'per-code') return s.monitorAggregation;
  const meta = getPlayMeta(s.play);
  return meta && getStrategyCodes(s).length === meta.universe ? 'per-code' : 'group';
}

function directionOf(value, strategy) {
  return value === 'positive' || value === 'reverse' ? value : getMonitorDirection(strategy);
}

// Codes for a direction: the codes themselves, or the universe less them.
function directedCodes(play, codes, direction) {
  return direction === 'reverse' ? universeWithout(play, codes) : codes;
}

function requirePlay(strategy, fallbackName) {
  if (!getPlayMeta(strategy.play)) throw new Error(`${nameOr(strategy, fallbackName)}的玩法无效`);
}

function monitorBetCodesFor(strategy, triggerCodes, direction) {
  const s = strategy || {};
  requirePlay(s, '监控策略');
  return directedCodes(s.play, normalizeCodesForPlay(triggerCodes ?? [], s.play), direction);
}

export function getMonitorBetCodes(strategy, triggerCodes) {
  return monitorBetCodesFor(strategy, triggerCodes, getMonitorDirection(strategy));
}

export function getCrossOmissionTargetCodes(strategy) {
  const s = strategy || {};
  requirePlay(s, 'AB互投遗漏策略');
  const fromBranch = s.crossBranch === 'b-to-a' ? s.crossCodesA : s.crossCodesB;
  const source = firstGiven(s.crossBetCodes, fromBranch);
  return source === undefined ? [] : normalizeCodesForPlay(source, s.play);
}

export function getCrossOmissionBetCodes(strategy, direction = getMonitorDirection(strategy)) {
  return directedCodes(strategy.play, getCrossOmissionTargetCodes(strategy), direction);
}

function readCampaignRounds(value) {
  return readInteger(value, 0, 0, MAX_MONITOR_COUNT);
}

export function getCrossCampaignRounds(strategyOrValue) {
  const value = strategyOrValue !== null && typeof strategyOrValue === 'object'
    ? strategyOrValue.crossCampaignRounds
    : strategyOrValue;
  return readCampaignRounds(value);
}

export function getMonitorCampaignRounds(strategy, override) {
  const s = strategy || {};
  if (!isMonitorStrategy(s)) return 0;
  if (override !== undefined && override !== null) return readCampaignRounds(override);
  return readCampaignRounds(s.type === 'cross-omission' ? s.crossCampaignRounds : s.monitorCampaignRounds);
}

export function issueText(draw) {
  return draw && draw.issue != null ? String(draw.issue).trim() : '';
}

// The runtime's reset issue, trimmed; empty when none is set.
export function monitorResetIssueOf(runtime) {
  return runtime && runtime.monitorResetIssue != null ? String(runtime.monitorResetIssue).trim() : '';
}

// Whether a draw counts after a reset issue that the history no longer holds.
export function isAfterResetIssue(draw, resetIssue) {
  const issue = issueText(draw);
  return isDigitIssue(issue) && compareIssuesExact(issue, resetIssue) > 0;
}

// Where the reset draw stands in a history, newest first (-1 when it is gone).
export function resetIndexOf(history, resetIssue) {
  return history.findIndex((draw) => sameIssue(issueText(draw), resetIssue));
}

export function getMonitorHistorySinceReset(strategy, runtime, drawHistory) {
  const history = Array.isArray(drawHistory) ? drawHistory : [];
  const resetIssue = monitorResetIssueOf(runtime);
  if (!isMonitorStrategy(strategy) || resetIssue === '') return history;
  const index = resetIndexOf(history, resetIssue);
  if (index >= 0) return history.slice(0, index);
  // The capped history no longer holds the reset draw: keep the later issues.
  return history.filter((draw) => isAfterResetIssue(draw, resetIssue));
}

export function getMonitorScopeDefinitions(play) {
  if (play === 'one') {
    return POSITION_LABELS.map((label, position) => ({
      key: `one-${position}`, label: `${label}位`, play: 'one', position, pair: 'front',
    }));
  }
  if (play === 'two') {
    return Object.entries(PAIR_POSITIONS).map(([pair, meta]) => ({
      key: `two-${pair}`,
      label: pair === 'cross' ? meta.title : `${meta.label}（${meta.title}）`,
      play: 'two',
      position: 0,
      pair,
    }));
  }
  return [{ key: 'three', label: '百十个', play: 'three', position: 0, pair: 'front' }];
}

// Distinct codes of one length (as a strategy's codes are) in ascending order,
// which is their ranking order among codes of one count. Text order is then
// number order, so each code is put at its number's place: one pass, where
// sorting a thousand texts every round costs far more.
function ascendingCodes(codes) {
  if (codes.length < 2) return codes;
  const places = new Array(10 ** codes[0].length);
  for (const code of codes) places[Number(code)] = code;
  const sorted = [];
  for (const code of places) if (code !== undefined) sorted.push(code);
  return sorted;
}

// The ten codes that rank first (the larger count, then the code): taken a
// count at a time from the largest down, each count's codes in order, rather
// than by sorting every code each round.
function topTen(stats, leaders, maxCount) {
  const top = leaders.slice(0, 10).map((code) => ({ code, count: maxCount }));
  let above = maxCount;
  while (top.length < 10) {
    let count = -1;
    for (const stat of stats) if (stat.count < above && stat.count > count) count = stat.count;
    if (count < 0) break;
    const codes = ascendingCodes(stats.filter((stat) => stat.count === count).map((stat) => stat.code));
    for (const code of codes.slice(0, 10 - top.length)) top.push({ code, count });
    above = count;
  }
  return top;
}

function validDraws(history) {
  return (Array.isArray(history) ? history : []).filter(hasDrawDigits);
}

function leadingCount(draws, test) {
  const index = draws.findIndex((draw) => !test(draw));
  return index < 0 ? draws.length : index;
}

function monitorCounts({ codes, draws, union, mode, aggregation, strategy }) {
  // A draw's outcome is worked out when a count first reaches it: every count
  // stops at the first draw that ends its run, mostly long before the oldest
  // of a history of hundreds.
  const outcomes = new Array(draws.length).fill(null);
  const outcomeAt = (index) => {
    if (outcomes[index] === null) {
      const draw = draws[index];
      outcomes[index] = union ? drawDigits(draw).map(String) : [getOutcomeCode(draw, strategy)];
    }
    return outcomes[index];
  };
  const shows = (index, code) => outcomeAt(index).includes(code);
  const leading = (test) => {
    let index = 0;
    while (index < draws.length && test(index)) index += 1;
    return index;
  };
  if (mode === 'streak') {
    if (union) {
      return codes.map((code) => leading((i) => shows(i, code)));
    }
    const newest = draws.length > 0 ? outcomeAt(0)[0] : null;
    const run = leading((i) => outcomeAt(i)[0] === newest);
    return codes.map((code) => (code === newest ? run : 0));
  }
  if (aggregation === 'group') {
    const group = new Set(codes);
    const count = leading((i) => !outcomeAt(i).some((code) => group.has(code)));
    return codes.map(() => count);
  }
  return codes.map((code) => leading((i) => !shows(i, code)));
}

function readThreshold(strategyThreshold) {
  return readInteger(strategyThreshold ?? 10, 10, 1, MAX_MONITOR_COUNT);
}

function crossLabels(strategy) {
  const reversed = strategy.crossBranch === 'b-to-a';
  return {
    trigger: strategy.crossTriggerLabel || (reversed ? 'B' : 'A'),
    bet: strategy.crossBetLabel || (reversed ? 'A' : 'B'),
  };
}

// What the analysis of a monitor strategy reads from it: the codes, how they
// are counted, and the threshold and labels of its status. Refuses what
// `analyzeMonitor` refuses.
function readMonitorSettings(strategy) {
  const s = strategy || {};
  if (s.type !== 'trend-monitor' && s.type !== 'union-monitor' && s.monitorEnabled !== true) {
    throw new Error(`${nameOr(s, '策略')}不是监控策略`);
  }
  const codes = getStrategyCodes(s);
  if (codes.length === 0) throw new Error(`${nameOr(s, '监控策略')}没有有效监控号码`);
  const mode = s.monitorMode === 'streak' ? 'streak' : 'miss';
  return {
    strategy: s,
    cross: false,
    codes,
    mode,
    aggregation: mode === 'miss' ? getMonitorAggregation(s) : 'per-code',
    direction: getMonitorDirection(s),
    threshold: readThreshold(s.triggerThreshold),
    union: s.monitorUnionScope === true && s.play === 'one',
  };
}

// The same for a cross-omission branch: its trigger group counted as a group.
function readCrossSettings(strategy) {
  const s = strategy || {};
  if (s.type !== 'cross-omission') throw new Error(`${nameOr(s, '策略')}不是AB互投遗漏策略`);
  const codes = getStrategyCodes(s);
  const betCodes = getCrossOmissionTargetCodes(s);
  if (codes.length === 0 || betCodes.length === 0) {
    throw new Error(`${nameOr(s, 'AB互投遗漏策略')}的触发组或投注组没有有效号码`);
  }
  return {
    strategy: s,
    cross: true,
    codes,
    betCodes,
    mode: 'miss',
    aggregation: 'group',
    direction: getMonitorDirection(s),
    threshold: readThreshold(s.triggerThreshold),
    union: false,
    labels: crossLabels(s),
  };
}

export function readStrategyMonitorSettings(strategy) {
  return strategy && strategy.type === 'cross-omission' ? readCrossSettings(strategy) : readMonitorSettings(strategy);
}

// The status fields every analysis starts with. `sample` holds the number of
// draws analysed and the newest one's issue.
function statusHead(settings, sample) {
  const { mode, aggregation, union, direction } = settings;
  return {
    mode,
    modeLabel: settings.cross ? `${settings.labels.trigger}组遗漏` : MODE_LABELS[mode],
    aggregation,
    aggregationLabel: (aggregation === 'group' ? '整组' : '逐码') + (union ? '联合' : ''),
    union,
    unionLabel: union ? '百十个联合' : '',
    direction,
    directionLabel: DIRECTION_LABELS[direction],
    threshold: settings.threshold,
    sampleSize: sample.size,
    latestIssue: sample.latestIssue,
  };
}

// The full status of a monitor from every code's count (by the code's place),
// with the per-code records and the ranking.
export function monitorStatusFrom(settings, sample, counts) {
  const { codes, threshold } = settings;
  if (settings.cross) {
    const omission = counts[0];
    const triggered = omission >= threshold;
    return Object.assign(statusHead(settings, sample), {
      codes: [...codes],
      betCodes: [...settings.betCodes],
      stats: codes.map((code) => ({ code, count: omission, triggered })),
      triggeredCodes: triggered ? [...codes] : [],
      maxCount: omission,
      omissionCount: omission,
      groupCount: null,
      leaders: [...codes],
      top: [{ code: `${settings.labels.trigger}组`, count: omission }],
      groupLabel: settings.labels.trigger,
      betGroupLabel: settings.labels.bet,
    });
  }
  const stats = codes.map((code, i) => ({ code, count: counts[i], triggered: counts[i] >= threshold }));
  const maxCount = stats.reduce((max, stat) => Math.max(max, stat.count), 0);
  const leaders = ascendingCodes(stats.filter((stat) => stat.count === maxCount).map((stat) => stat.code));
  return Object.assign(statusHead(settings, sample), {
    codes: [...codes],
    stats,
    triggeredCodes: stats.filter((stat) => stat.triggered).map((stat) => stat.code),
    maxCount,
    groupCount: settings.aggregation === 'group' && settings.mode === 'miss' ? counts[0] : null,
    leaders,
    top: topTen(stats, leaders, maxCount),
  });
}

// The status without the per-code records and the ranking (stats, leaders,
// top), from figures worked out already: the triggered codes, the largest
// count and the group count (the omission for a cross-omission branch).
export function monitorSummaryFrom(settings, sample, { triggeredCodes, maxCount, groupCount }) {
  if (settings.cross) {
    return Object.assign(statusHead(settings, sample), {
      codes: settings.codes,
      betCodes: settings.betCodes,
      triggeredCodes,
      maxCount,
      omissionCount: groupCount,
      groupCount: null,
      groupLabel: settings.labels.trigger,
      betGroupLabel: settings.labels.bet,
    });
  }
  return Object.assign(statusHead(settings, sample), {
    codes: settings.codes,
    triggeredCodes,
    maxCount,
    groupCount: settings.aggregation === 'group' && settings.mode === 'miss' ? groupCount : null,
  });
}

function sampleOf(draws) {
  return { size: draws.length, latestIssue: draws.length > 0 ? issueText(draws[0]) : '' };
}

export function analyzeMonitor(strategy, drawHistory) {
  const settings = readMonitorSettings(strategy);
  const draws = validDraws(drawHistory);
  const counts = monitorCounts({ ...settings, draws });
  return monitorStatusFrom(settings, sampleOf(draws), counts);
}

export function analyzeCrossOmission(strategy, drawHistory) {
  const settings = readCrossSettings(strategy);
  const draws = validDraws(drawHistory);
  const group = new Set(settings.codes);
  const omission = leadingCount(draws, (draw) => !group.has(getOutcomeCode(draw, settings.strategy)));
  return monitorStatusFrom(settings, sampleOf(draws), [omission]);
}

export function analyzeStrategyMonitor(strategy, drawHistory) {
  return strategy && strategy.type === 'cross-omission'
    ? analyzeCrossOmission(strategy, drawHistory)
    : analyzeMonitor(strategy, drawHistory);
}

export function analyzeAlternateSideOmission(strategy, side, drawHistory) {
  const s = strategy || {};
  const wait = getAlternateOmissionWait(s);
  const codes = getAlternateGroupCodes(s, side);
  if (wait === 0) return { triggered: true, groupCount: 0, threshold: 0, codes, analysis: null };
  const analysis = analyzeMonitor({
    name: nameOr(s, 'A/B交替策略'),
    type: 'custom-set',
    monitorEnabled: true,
    play: s.play,
    position: s.position,
    pair: s.pair,
    codes,
    monitorMode: 'miss',
    monitorAggregation: 'group',
    monitorDirection: 'positive',
    triggerThreshold: wait,
  }, drawHistory);
  const groupCount = readInteger(analysis.groupCount, 0, 0);
  return { triggered: groupCount >= wait, groupCount, threshold: wait, codes, analysis };
}

// The current count an analysis reports: group, else omission, else largest.
export function monitorCurrentCount(analysis) {
  const a = analysis || {};
  return readInteger(a.groupCount ?? a.omissionCount ?? a.maxCount ?? 0, 0, 0);
}

function campaignProgress(limit, pursuitRound) {
  return limit > 0 ? `已追投第${Math.min(limit, pursuitRound)}/${limit}期` : `已追投第${pursuitRound}期`;
}

// The monitor part of a plan: codes, label and monitor figures, or null when
// there is nothing to bet.
export function buildMonitorPlanPart(strategy, sourceDraw, runtime, options) {
  const s = strategy || {};
  const opts = options || {};
  const history = Array.isArray(opts.drawHistory) ? opts.drawHistory : [sourceDraw];
  const analysis = opts.monitorAnalysis || analyzeStrategyMonitor(s, history);
  const campaign = runtime && runtime.monitorCampaign && typeof runtime.monitorCampaign === 'object'
    ? runtime.monitorCampaign
    : null;
  const limit = getMonitorCampaignRounds(s, campaign ? campaign.maxRounds : undefined);
  const settled = campaign ? readInteger(campaign.settledRounds, 0, 0, limit || MAX_MONITOR_COUNT) : 0;
  const direction = directionOf(campaign && campaign.direction, s);
  const triggerSource = firstGiven(opts.monitorTriggerCodes, campaign && campaign.triggerCodes,
    campaign && campaign.codes, analysis.triggeredCodes);
  const triggerCodes = normalizeCodesForPlay(triggerSource ?? [], s.play);
  const betSource = firstGiven(opts.monitorBetCodes, campaign && campaign.betCodes);
  let betCodes;
  if (betSource !== undefined) betCodes = normalizeCodesForPlay(betSource, s.play);
  else if (s.type === 'cross-omission') betCodes = getCrossOmissionBetCodes(s, direction);
  else betCodes = monitorBetCodesFor(s, triggerCodes, direction);
  if (!betCodes || betCodes.length === 0) return null;

  const count = monitorCurrentCount(analysis);
  const pursuitRound = campaign ? settled + 1 : 0;
  const modeLabel = analysis.modeLabel ?? '';
  const state = `${modeLabel}${analysis.threshold}期已触发`
    + (campaign ? ` · ${campaignProgress(limit, pursuitRound)}` : '')
    + ` · 当前${modeLabel}${count}期`;
  const word = DIRECTION_LABELS[direction] + (campaign ? '追投' : '触发');
  let targetLabel;
  if (s.type === 'cross-omission') {
    const triggerLabel = analysis.groupLabel || s.crossTriggerLabel || 'A';
    const betLabel = analysis.betGroupLabel || s.crossBetLabel || 'B';
    targetLabel = direction === 'reverse'
      ? `${triggerLabel}组${state} · ${word}（排除${betLabel}组 ${getCrossOmissionTargetCodes(s).join(' ')}，投注${betCodes.length}码）`
      : `${triggerLabel}组${state} · ${word}（投注${betLabel}组 ${betCodes.join(' ')}）`;
  } else {
    const prefix = analysis.unionLabel || '';
    targetLabel = direction === 'reverse'
      ? `${prefix}${state} · ${word}（排除 ${triggerCodes.join(' ')}，投注${betCodes.length}码）`
      : `${prefix}${state} · ${word}（投注 ${betCodes.join(' ')}）`;
  }
  const union = isUnionMonitor(s);
  return {
    codes: betCodes,
    targetLabel,
    fields: {
      monitorMode: analysis.mode,
      monitorAggregation: (campaign && campaign.aggregation) || analysis.aggregation,
      monitorDirection: direction,
      monitorTriggerCodes: triggerCodes,
      monitorThreshold: analysis.threshold,
      monitorTriggeredAtIssue: (campaign && isGiven(campaign.triggeredAtIssue))
        ? String(campaign.triggeredAtIssue)
        : issueText(sourceDraw),
      monitorCampaignMaxRounds: limit,
      monitorCampaignSettledRounds: settled,
      monitorCurrentCount: count,
      monitorPursuitRound: pursuitRound,
      monitorTriggerThreshold: analysis.threshold,
      monitorUnionScope: union,
      betPositions: union ? betPositionsOf(s) : [],
    },
  };
}

export function betPositionsOf(holder) {
  const list = holder && Array.isArray(holder.betPositions) ? holder.betPositions : [];
  return list.map(Number).filter((p) => Number.isInteger(p) && p >= 0 && p <= 2);
}

export function expandMonitorStrategies(strategy, scope = 'single', existingStrategies = []) {
  const s = strategy || {};
  if (s.type !== 'union-monitor') {
    const { monitorGroupId, monitorBaseName, ...rest } = s;
    return [{
      ...rest,
      monitorScope: 'single',
      monitorUnionScope: false,
      monitorCampaignRounds: getMonitorCampaignRounds(s),
    }];
  }
  const baseName = String(s.monitorBaseName || s.name || '百十个联合监控').trim();
  const groupId = s.monitorGroupId || `monitor-group-union-${s.id}`;
  const read = normalizeCodesForPlay(Array.isArray(s.codes) ? s.codes : s.codesText, 'one');
  const digits = read.length > 0 ? read : ['0'];
  const members = (Array.isArray(existingStrategies) ? existingStrategies : [])
    .filter((other) => other && other.monitorGroupId === groupId);
  const single = digits.length === 1;
  const campaignRounds = getMonitorCampaignRounds(s);
  return digits.map((digit) => {
    const existing = members.find((m) => String(m.monitorUnionCode) === digit) || (single ? members[0] : undefined);
    return {
      ...s,
      id: existing ? existing.id : single ? s.id : `${s.id}-u${digit}`,
      name: single ? baseName : `${baseName}（${digit}）`,
      enabled: existing ? existing.enabled : s.enabled,
      play: 'one',
      position: 0,
      codes: [digit],
      codesText: digit,
      monitorScope: 'union',
      monitorUnionScope: true,
      monitorMode: 'miss',
      monitorAggregation: 'per-code',
      monitorUnionCode: digit,
      monitorGroupId: groupId,
      monitorBaseName: baseName,
      betPositions: [0, 1, 2],
      monitorCampaignRounds: campaignRounds,
    };
  });
}

function currentScopeDefinition(strategy, definitions) {
  const s = strategy;
  let found;
  if (s.play === 'one') found = definitions.find((d) => d.position === positionOf(s.position));
  else if (s.play === 'two') found = definitions.find((d) => d.pair === normalizePairId(s.pair));
  else found = definitions[0];
  return found || definitions[0];
}

function sameBranchMember(member, branch, definition) {
  if (member.crossBranch !== branch) return false;
  if (definition.play === 'one') return positionOf(member.position) === definition.position;
  if (definition.play === 'two') return normalizePairId(member.pair) === definition.pair;
  return true;
}

const CROSS_BRANCH_KEYS = ['codes', 'codesText', 'crossBetCodes', 'triggerThreshold', 'crossBranch',
  'crossTriggerLabel', 'crossBetLabel'];

export function expandCrossOmissionStrategies(strategy, scope = 'single', existingStrategies = []) {
  const s = strategy || {};
  if (s.type !== 'cross-omission') return [s];
  requirePlay(s, 'AB互投遗漏策略');
  const groupA = normalizeCodesForPlay(s.crossCodesA ?? [], s.play);
  const groupB = normalizeCodesForPlay(s.crossCodesB ?? [], s.play);
  if (groupA.length === 0 || groupB.length === 0) throw new Error('A组和B组都必须录入有效号码');
  const all = getMonitorScopeDefinitions(s.play);
  const current = currentScopeDefinition(s, all);
  const spread = scope === 'all' && s.play !== 'three';
  const definitions = spread ? all : [current];
  const baseName = String(s.crossBaseName || s.name || 'AB互投遗漏').trim();
  const groupId = s.crossGroupId || `cross-group-${s.id}`;
  const thresholdA = readThreshold(s.crossThresholdA);
  const thresholdB = readThreshold(s.crossThresholdB);
  const campaignRounds = getCrossCampaignRounds(s);
  const members = (Array.isArray(existingStrategies) ? existingStrategies : [])
    .filter((other) => other && other.crossGroupId === groupId);
  const base = { ...s };
  for (const key of CROSS_BRANCH_KEYS) delete base[key];
  const branches = [
    { key: 'a-to-b', trigger: 'A', bet: 'B', triggerCodes: groupA, betCodes: groupB, threshold: thresholdA },
    { key: 'b-to-a', trigger: 'B', bet: 'A', triggerCodes: groupB, betCodes: groupA, threshold: thresholdB },
  ];
  return definitions.flatMap((definition) => branches.map((branch) => {
    const existing = members.find((m) => sameBranchMember(m, branch.key, definition));
    const isHome = definition === current && branch.key === 'a-to-b';
    return {
      ...base,
      id: existing ? existing.id : isHome ? s.id : `${s.id}-${definition.key}-${branch.key}`,
      name: `${baseName}（${definition.label}·${branch.trigger}缺投${branch.bet}）`,
      enabled: existing ? existing.enabled : s.enabled,
      executionMode: existing ? existing.executionMode : s.executionMode,
      position: definition.position,
      pair: definition.pair,
      codes: [...branch.triggerCodes],
      codesText: branch.triggerCodes.join(' '),
      crossBetCodes: [...branch.betCodes],
      triggerThreshold: branch.threshold,
      monitorMode: 'miss',
      crossBranch: branch.key,
      crossTriggerLabel: branch.trigger,
      crossBetLabel: branch.bet,
      crossCodesA: [...groupA],
      crossCodesB: [...groupB],
      crossThresholdA: thresholdA,
      crossThresholdB: thresholdB,
      crossCampaignRounds: campaignRounds,
      crossGroupId: groupId,
      crossBaseName: baseName,
      crossScope: spread ? 'all' : 'single',
    };
  }));
}

export function describeMonitorStatus(strategy, runtime) {
  const s = strategy || {};
  if (!isMonitorStrategy(s)) return '';
  const rt = runtime || {};
  const status = rt.monitorStatus && typeof rt.monitorStatus === 'object' ? rt.monitorStatus : null;
  const campaign = rt.monitorCampaign && typeof rt.monitorCampaign === 'object' ? rt.monitorCampaign : null;
  const hasSample = status !== null && readInteger(status.sampleSize, 0) > 0;
  if (!hasSample && !campaign) {
    const resetIssue = monitorResetIssueOf(rt);
    return resetIssue ? `上一轮已完成 · 从 ${resetIssue} 期之后重新监控` : '';
  }
  const direction = directionOf(firstGiven(status && status.direction, campaign && campaign.direction), s);
  const parts = [DIRECTION_LABELS[direction]];
  const count = monitorCurrentCount(status);
  if (status && (readInteger(status.sampleSize, 0) > 0 || readInteger(status.threshold, 0) > 0)) {
    const modeLabel = status.modeLabel || (campaign && campaign.mode === 'streak' ? '连开' : '遗漏');
    parts.push(`当前${modeLabel}${count}期`);
  }
  const thresholdSource = firstGiven(status && status.threshold, campaign && campaign.threshold, s.triggerThreshold);
  const threshold = readInteger(thresholdSource ?? 0, 0, 0);
  if (threshold > 0) parts.push(`触发阈值${threshold}期`);
  if (campaign) {
    const settled = readInteger(campaign.settledRounds, 0, 0);
    parts.push(campaignProgress(readInteger(campaign.maxRounds, 0, 0), settled + 1));
  } else {
    parts.push(count >= threshold ? '已触发' : '未触发');
  }
  return parts.join(' · ');
}

export function combineStrategyStatusText(activityText, monitorText) {
  const activity = String(activityText ?? '').trim();
  const monitor = String(monitorText ?? '').trim();
  if (!activity) return monitor;
  if (!monitor || activity.includes(monitor)) return activity;
  return `${activity} · ${monitor}`;
}
