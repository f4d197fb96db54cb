// A strategy's run state: settling a plan against its draw, moving the ladder,
// stop rules, A/B switching, the monitor campaign and the recipe cursor on,
// and keeping the histories and the live and rehearsal statistics.
import { nowIso } from './clock.js';
import { compareIssues, sameIssue } from './issue.js';
import { calculateBetMath, normalizeLadder, roundToCents, toFiniteNumber } from './math.js';
import { advanceRecipeRotation, normalizeRecipeRotationStrategy } from './recipe.js';
import {
  getAlternateLadder, getAlternateLossStreak, getAlternateOmissionWait, getAlternateSide, getAlternateStreak,
  getAlternateSwitchLosses, getAlternateSwitchMode, otherSide, sideOf,
} from './strategy-alternate.js';
import { codeTexts, drawDigits, getOutcomeCode, isGiven, readInteger } from './strategy-codes.js';
import { betPositionsOf, getMonitorCampaignRounds, isMonitorStrategy } from './strategy-monitor.js';

const MAX_HISTORY_ENTRIES = 400;
// Settlement entries carry up to 1,000 codes, so the stored histories are also
// held within a budget of JSON characters; the oldest entries go first.
const HISTORY_CHARACTER_BUDGET = 400 * 1024;

const ROUND_LIMIT_CODE = 'round-limit';
const LADDER_END_CODE = 'ladder-end';
const LADDER_END_REASON = '倍率阶梯已到末级';

function roundLimitReason(maxRounds) {
  return `已完成设定的 ${maxRounds} 期`;
}

function emptyBucket() {
  return {
    rounds: 0, wins: 0, losses: 0, ladderFailures: 0, consecutiveLosses: 0, maxConsecutiveLosses: 0,
    grossWinPoints: 0, winPoints: 0, net: 0, totalStaked: 0, lastSettlement: null,
  };
}

function emptySideBucket() {
  return { rounds: 0, wins: 0, losses: 0, net: 0, totalStaked: 0, grossWinPoints: 0 };
}

function emptySideStats() {
  return {
    live: { a: emptySideBucket(), b: emptySideBucket() },
    rehearsal: { a: emptySideBucket(), b: emptySideBucket() },
  };
}

export function createRuntimeStatistics() {
  return { live: emptyBucket(), rehearsal: emptyBucket() };
}

export function createRuntime() {
  return {
    step: 0,
    ladderMisses: 0,
    alternateSide: 'a',
    alternateLossStreak: 0,
    alternateWinStreak: 0,
    alternateAwaitingOmission: false,
    alternateSideStats: emptySideStats(),
    pending: null,
    wins: 0,
    losses: 0,
    rounds: 0,
    runRounds: 0,
    ladderFailures: 0,
    grossWinPoints: 0,
    winPoints: 0,
    consecutiveLosses: 0,
    maxConsecutiveLosses: 0,
    net: 0,
    totalStaked: 0,
    stopped: false,
    stopReason: '',
    stopCode: '',
    monitorCampaign: null,
    monitorResetIssue: '',
    monitorStatus: null,
    recipeRotation: null,
    lastSettlement: null,
    lastActivity: null,
    activityHistory: [],
    settlementHistory: [],
    statistics: createRuntimeStatistics(),
  };
}

// Statistics bucket of a settlement: rehearsal only for a dry run.
function modeKey(executionMode) {
  return executionMode === 'dry-run' ? 'rehearsal' : 'live';
}

function count(value) {
  return readInteger(value, 0, 0);
}

function amount(value) {
  return toFiniteNumber(value, 0);
}

function issueOf(record) {
  return record && record.issue != null ? String(record.issue) : '';
}

export function settleBet(plan, draw, settings) {
  if (!plan || !draw || !sameIssue(plan.targetIssue, draw.issue)) return null;
  // A draw without three digits has no outcome: judging the plan a miss
  // against it would book a loss that never happened.
  const digits = drawDigits(draw);
  if (!digits) return null;
  const codes = Array.isArray(plan.codes) ? codeTexts(plan.codes) : [];
  const math = calculateBetMath({ play: plan.play, coverageCount: codes.length, unitStake: plan.unitStake }, settings);
  const positions = betPositionsOf(plan);
  let figures;
  if (positions.length > 0) {
    const matched = positions.filter((p) => codes.includes(String(digits[p]))).length;
    const stake = Math.max(0, amount(plan.unitStake));
    const cost = positions.length * codes.length * stake;
    const gross = matched > 0 ? math.grossMultiplier * stake * matched : 0;
    figures = {
      outcome: digits.join(''), hit: matched > 0, unionHit: matched > 0, matchedPositions: matched,
      gross, cost, net: gross - cost,
    };
  } else {
    const outcome = getOutcomeCode(draw, plan);
    const hit = codes.includes(outcome);
    figures = {
      outcome, hit, unionHit: false,
      gross: hit ? math.grossIfWin : 0, cost: math.roundCost, net: hit ? math.netIfWin : math.netIfLose,
    };
  }
  // Built field by field: a spread in the middle of a literal takes a slow
  // path that costs more than the rest of the settlement.
  const settlement = { planId: plan.id, strategyId: plan.strategyId, issue: issueOf(draw) };
  Object.assign(settlement, figures);
  settlement.codeCount = codes.length;
  settlement.step = count(plan.step);
  settlement.factor = toFiniteNumber(plan.factor ?? 1, 1);
  settlement.recipeGroupNumber = plan.recipeGroupNumber ?? null;
  settlement.recipeNumber = plan.recipeNumber ?? null;
  settlement.recipeNumbers = Array.isArray(plan.recipeNumbers) ? [...plan.recipeNumbers] : [];
  if (plan.strategyType === 'alternate-set' && positions.length === 0) settlement.alternateSide = sideOf(plan.alternateSide);
  settlement.executionMode = String(plan.executionMode ?? '');
  settlement.executionSource = String(plan.executionSource ?? '');
  settlement.settledAt = nowIso();
  return settlement;
}

// Gross won by a settlement or history entry: its gross on a hit (else net
// plus cost), nothing on a miss.
function grossWon(entry) {
  if (entry.hit !== true) return 0;
  return isGiven(entry.gross) ? amount(entry.gross) : amount(entry.net) + amount(entry.cost);
}

function normalizeBucket(bucket) {
  const b = bucket && typeof bucket === 'object' ? bucket : {};
  const consecutiveLosses = count(b.consecutiveLosses);
  return {
    rounds: count(b.rounds),
    wins: count(b.wins),
    losses: count(b.losses),
    ladderFailures: count(b.ladderFailures),
    consecutiveLosses,
    maxConsecutiveLosses: Math.max(consecutiveLosses, count(b.maxConsecutiveLosses)),
    grossWinPoints: amount(b.grossWinPoints),
    winPoints: amount(b.winPoints),
    net: amount(b.net),
    totalStaked: amount(b.totalStaked),
    lastSettlement: b.lastSettlement && typeof b.lastSettlement === 'object' ? b.lastSettlement : null,
  };
}

function addToBucket(bucket, settlement) {
  const b = normalizeBucket(bucket);
  const hit = settlement.hit === true;
  const consecutiveLosses = hit ? 0 : b.consecutiveLosses + 1;
  return {
    rounds: b.rounds + 1,
    wins: b.wins + (hit ? 1 : 0),
    losses: b.losses + (hit ? 0 : 1),
    ladderFailures: b.ladderFailures + (settlement.ladderFailure === true ? 1 : 0),
    consecutiveLosses,
    maxConsecutiveLosses: Math.max(b.maxConsecutiveLosses, consecutiveLosses),
    grossWinPoints: b.grossWinPoints + grossWon(settlement),
    winPoints: b.winPoints + (hit ? amount(settlement.net) : 0),
    net: b.net + amount(settlement.net),
    totalStaked: b.totalStaked + amount(settlement.cost),
    lastSettlement: settlement,
  };
}

function addToStatistics(statistics, settlement) {
  const key = modeKey(settlement.executionMode);
  return { ...statistics, [key]: addToBucket(statistics[key], settlement) };
}

// Stored statistics, each bucket normalised (rule 1 below): its gross won
// summed from the history when the bucket has none, and, with `findLatest`,
// its last settlement the latest by issue among its own and the history
// entries of its mode (the later listed wins a tie). One pass over the
// history serves both buckets, and none is made when nothing is looked for.
function normalizeStoredStatistics(rt, findLatest) {
  const result = {};
  const sumGross = {};
  for (const key of ['live', 'rehearsal']) {
    const stored = rt.statistics[key] && typeof rt.statistics[key] === 'object' ? rt.statistics[key] : {};
    result[key] = normalizeBucket(stored);
    sumGross[key] = stored.grossWinPoints === undefined || stored.grossWinPoints === null;
    if (sumGross[key]) result[key].grossWinPoints = 0;
  }
  const walk = findLatest || sumGross.live || sumGross.rehearsal;
  if (!walk || !Array.isArray(rt.settlementHistory)) return result;
  for (const entry of rt.settlementHistory) {
    if (!entry || typeof entry !== 'object') continue;
    const key = modeKey(entry.executionMode);
    const bucket = result[key];
    if (sumGross[key]) bucket.grossWinPoints += grossWon(entry);
    if (findLatest && (bucket.lastSettlement === null
      || compareIssues(issueOf(entry), issueOf(bucket.lastSettlement)) >= 0)) {
      bucket.lastSettlement = entry;
    }
  }
  return result;
}

export function normalizeRuntimeStatistics(runtime) {
  const rt = runtime || {};
  if (rt.statistics && typeof rt.statistics === 'object') return normalizeStoredStatistics(rt, true);
  const history = Array.isArray(rt.settlementHistory)
    ? rt.settlementHistory.filter((e) => e && typeof e === 'object')
    : [];
  if (history.length > 0) {
    return history.reduceRight((statistics, entry) => addToStatistics(statistics, entry), createRuntimeStatistics());
  }
  const statistics = createRuntimeStatistics();
  if (count(rt.rounds) > 0) {
    const key = modeKey(rt.lastSettlement && rt.lastSettlement.executionMode);
    statistics[key] = normalizeBucket({
      rounds: rt.rounds, wins: rt.wins, losses: rt.losses, ladderFailures: rt.ladderFailures,
      grossWinPoints: rt.grossWinPoints, winPoints: rt.winPoints, net: rt.net, totalStaked: rt.totalStaked,
      consecutiveLosses: rt.consecutiveLosses, maxConsecutiveLosses: rt.maxConsecutiveLosses,
      lastSettlement: rt.lastSettlement,
    });
  }
  return statistics;
}

// The statistics with one more settlement. Stored statistics are running
// totals: the settlement is added to them as they stand, without walking the
// history again (a full history holds 400 entries). Only a runtime saved
// without statistics is rebuilt from its history, and from the runtime as it
// was before this settlement, so the new one is never counted twice.
function statisticsWith(rt, settlement) {
  const statistics = rt.statistics && typeof rt.statistics === 'object'
    ? normalizeStoredStatistics(rt, false)
    : normalizeRuntimeStatistics(rt);
  return addToStatistics(statistics, settlement);
}

function text(value) {
  return value == null ? '' : String(value);
}

const RECIPE_ACTIVITY_KEYS = ['recipeGroupNumber', 'recipeNumber', 'recipeRotationToGroup', 'recipeRotationToNumber'];

// True for a key of an activity that is left out of the entry because it
// carries nothing.
function isEmptyActivityKey(a, key) {
  if (key === 'alternateSide') return a.alternateSide !== 'a' && a.alternateSide !== 'b';
  if (key === 'recipeNumbers') return !Array.isArray(a.recipeNumbers);
  if (!RECIPE_ACTIVITY_KEYS.includes(key)) return false;
  const value = a[key];
  return value === undefined || value === null || value === 0 || value === '';
}

// The given fields in their order, the record's own fields over them, the
// empty optional keys left out. Copied key by key rather than spread and then
// trimmed with `delete`: an object with deleted keys turns slow to read and
// to measure, and histories hold hundreds of these.
function buildActivity(activity) {
  const a = activity || {};
  const fields = {
    type: text(a.type) || 'status',
    issue: text(a.issue),
    executionMode: text(a.executionMode),
    status: text(a.status),
    codeCount: count(a.codeCount),
    step: count(a.step),
    cost: amount(a.cost),
    net: a.net === undefined || a.net === null ? null : amount(a.net),
    hit: typeof a.hit === 'boolean' ? a.hit : null,
    detail: text(a.detail),
    time: text(a.time) || nowIso(),
  };
  const entry = {};
  for (const key of Object.keys(a)) {
    if (isEmptyActivityKey(a, key)) continue;
    const value = Object.hasOwn(fields, key) ? fields[key] : a[key];
    if (key === '__proto__') Object.defineProperty(entry, key, { value, writable: true, enumerable: true, configurable: true });
    else entry[key] = value;
  }
  for (const key of Object.keys(fields)) {
    if (!Object.hasOwn(a, key)) entry[key] = fields[key];
  }
  if (!isEmptyActivityKey(a, 'alternateSide')) entry.alternateSide = a.alternateSide;
  if (Array.isArray(a.recipeNumbers)) entry.recipeNumbers = [...a.recipeNumbers];
  return entry;
}

// JSON sizes of history entries and the totals of whole history lists,
// remembered per entry and per list: neither is ever changed in place, and
// every settlement would otherwise measure two full histories.
const entrySizes = new WeakMap();
const listSizes = new WeakMap();

function jsonSize(entry) {
  if (entry === null || typeof entry !== 'object') return (JSON.stringify(entry) ?? '').length;
  let size = entrySizes.get(entry);
  if (size === undefined) {
    size = (JSON.stringify(entry) ?? '').length;
    entrySizes.set(entry, size);
  }
  return size;
}

function listSize(list) {
  let size = listSizes.get(list);
  if (size === undefined) {
    size = 0;
    for (const item of list) size += jsonSize(item);
    listSizes.set(list, size);
  }
  return size;
}

// The total size of the new entry followed by the old list cut to 400.
function prependedSize(entry, list) {
  let total = jsonSize(entry) + listSize(list);
  for (let index = MAX_HISTORY_ENTRIES - 1; index < list.length; index += 1) total -= jsonSize(list[index]);
  return total;
}

// The entry followed by the list, cut to 400 entries.
// Allocated once at its final length: a list grown by pushes is copied over
// and over as it grows, and each settlement makes two of these.
function prependCut(entry, list) {
  const end = Math.min(list.length, MAX_HISTORY_ENTRIES - 1);
  const entries = new Array(end + 1);
  entries[0] = entry;
  for (let index = 0; index < end; index += 1) entries[index + 1] = list[index];
  return entries;
}

// New entry in front, at most 400 entries, and within the character budget;
// the newest entry always stays. Sizes never fall below 0, so the entries
// kept by a walk from the newest are those left after dropping the oldest
// until the total fits; that drops only the few that go.
export function prependBounded(entry, list) {
  const old = Array.isArray(list) ? list : [];
  const entries = prependCut(entry, old);
  let total = prependedSize(entry, old);
  while (entries.length > 1 && total > HISTORY_CHARACTER_BUDGET) total -= jsonSize(entries.pop());
  listSizes.set(entries, total);
  return entries;
}

function sameActivity(a, b) {
  return ['type', 'issue', 'executionMode', 'status', 'detail'].every((key) => a[key] === b[key]);
}

export function recordRuntimeActivity(runtime, activity) {
  const entry = buildActivity(activity);
  if (!runtime || typeof runtime !== 'object') return entry;
  const last = runtime.lastActivity;
  if (last && typeof last === 'object' && sameActivity(last, entry)) return last;
  const old = Array.isArray(runtime.activityHistory) ? runtime.activityHistory : [];
  const history = prependCut(entry, old);
  // Carries the list's known size on, so the next settlement need not
  // measure the whole list again.
  if (listSizes.has(old)) listSizes.set(history, prependedSize(entry, old));
  runtime.lastActivity = entry;
  runtime.activityHistory = history;
  return entry;
}

function orMark(value) {
  return value === undefined || value === null || value === '' ? '?' : value;
}

function settlementDetail(settlement, recipe) {
  // Written to the cent: a net of 9.8 - 3 would read 6.800000000000001.
  const net = roundToCents(amount(settlement.net));
  const head = `${settlement.hit === true ? '命中' : '未中'}，净分 ${net >= 0 ? '+' : ''}${net}`;
  if (!recipe) return head;
  return `${head}；${orMark(recipe.pending.recipeGroupNumber)}组/${orMark(recipe.pending.recipeNumber)}号 → 下期`
    + `${orMark(recipe.next && recipe.next.nextGroupNumber)}组/${orMark(recipe.next && recipe.next.nextRecipeNumber)}号`;
}

function ladderOf(strategy, settlement, runtime) {
  if (strategy.type !== 'alternate-set') return normalizeLadder(strategy.ladder);
  const side = settlement.alternateSide === 'a' || settlement.alternateSide === 'b'
    ? settlement.alternateSide
    : getAlternateSide(runtime);
  return getAlternateLadder(strategy, side);
}

function advanceCampaign({ strategy, runtime, settlement, resolved, ladderEnd, ladderStop }) {
  const unchanged = {
    monitorCampaign: runtime.monitorCampaign ?? null,
    monitorResetIssue: runtime.monitorResetIssue ?? '',
    limitedFinished: false,
  };
  const campaign = runtime.monitorCampaign;
  if (!isMonitorStrategy(strategy) || !campaign || typeof campaign !== 'object') return unchanged;
  const limit = getMonitorCampaignRounds(strategy, campaign.maxRounds);
  const settled = count(campaign.settledRounds) + 1;
  const ended = { monitorCampaign: null, monitorResetIssue: settlement.issue, limitedFinished: false };
  if (limit > 0) {
    if (settled >= limit) return { ...ended, limitedFinished: true };
    return { ...unchanged, monitorCampaign: { ...campaign, maxRounds: limit, settledRounds: settled } };
  }
  const watchesAgain = strategy.type === 'trend-monitor' || strategy.type === 'union-monitor'
    || strategy.monitorEnabled === true;
  const reobserve = watchesAgain && strategy.monitorLadderEndAction === 'reobserve' && ladderEnd && !ladderStop;
  if (resolved || campaign.resetAfterPending === true || reobserve) return ended;
  return unchanged;
}

function advanceAlternate({ strategy, runtime, settlement, hit, ladderStop }) {
  const betSide = settlement.alternateSide === 'a' || settlement.alternateSide === 'b'
    ? settlement.alternateSide
    : getAlternateSide(runtime);
  const mode = getAlternateSwitchMode(strategy);
  const runLength = getAlternateSwitchLosses(strategy, betSide);
  let lossStreak = hit ? 0 : getAlternateLossStreak(runtime) + 1;
  let winStreak = hit ? getAlternateStreak(runtime, 'win') + 1 : 0;
  const switches = !ladderStop && (mode === 'win' ? hit && winStreak >= runLength : !hit && lossStreak >= runLength);
  let awaiting = runtime.alternateAwaitingOmission === true;
  if (hit) awaiting = false;
  else if (switches) awaiting = getAlternateOmissionWait(strategy) > 0;
  if (switches) {
    lossStreak = 0;
    winStreak = 0;
  }
  const key = modeKey(settlement.executionMode);
  const sideStats = emptySideStats();
  for (const k of ['live', 'rehearsal']) {
    for (const side of ['a', 'b']) sideStats[k][side] = getAlternateSideStatistics(runtime, k, side);
  }
  const bucket = sideStats[key][betSide];
  sideStats[key][betSide] = {
    rounds: bucket.rounds + 1,
    wins: bucket.wins + (hit ? 1 : 0),
    losses: bucket.losses + (hit ? 0 : 1),
    net: bucket.net + amount(settlement.net),
    totalStaked: bucket.totalStaked + amount(settlement.cost),
    grossWinPoints: bucket.grossWinPoints + (hit ? amount(settlement.gross) : 0),
  };
  return {
    betSide,
    fields: {
      alternateSide: switches ? otherSide(betSide) : betSide,
      alternateLossStreak: lossStreak,
      alternateWinStreak: winStreak,
      alternateAwaitingOmission: awaiting,
      alternateSideStats: sideStats,
    },
  };
}

export function advanceRuntime(runtime, settlement, strategy, options = {}) {
  const rt = runtime && typeof runtime === 'object' ? runtime : createRuntime();
  const given = strategy || {};
  const recipeType = given.type === 'recipe-rotation';
  const s = recipeType ? normalizeRecipeRotationStrategy(given) : given;
  const persist = !options || options.persistReplayHistory !== false;
  const hit = settlement.hit === true;
  const resolved = hit || settlement.unionHit === true;
  const pending = rt.pending && typeof rt.pending === 'object' ? rt.pending : {};

  const ladder = ladderOf(s, settlement, rt);
  const previous = count(rt.step);
  let nextStep = resolved ? 0 : previous + 1;
  let ladderMisses = count(rt.ladderMisses);
  if (recipeType) {
    if (hit) {
      ladderMisses = 0;
    } else if (!resolved) {
      const misses = ladderMisses + 1;
      const perLevel = readInteger(s.recipeMissesPerLevel ?? 1, 1, 1);
      nextStep = misses >= perLevel ? previous + 1 : previous;
      ladderMisses = misses >= perLevel ? 0 : misses;
    }
  }
  const ladderEnd = !resolved && nextStep >= ladder.length;
  const ladderStop = ladderEnd && s.onLadderEnd !== 'reset';

  const rounds = count(rt.rounds) + 1;
  const runRounds = count(rt.runRounds) + 1;
  const maxRounds = readInteger(s.maxRounds, 0, 0);
  const roundLimit = maxRounds > 0 && runRounds >= maxRounds;
  const stop = ladderStop || roundLimit;

  const campaign = advanceCampaign({ strategy: s, runtime: rt, settlement, resolved, ladderEnd, ladderStop });
  const alternate = s.type === 'alternate-set'
    ? advanceAlternate({ strategy: s, runtime: rt, settlement, hit, ladderStop })
    : null;
  const recipeRotation = recipeType ? advanceRecipeRotation(s, rt, settlement) : rt.recipeRotation ?? null;

  let step;
  if (campaign.limitedFinished && !stop && !alternate) step = 0;
  else if (alternate ? hit : resolved) step = 0;
  else if (ladderStop) step = previous;
  else if (ladderEnd) step = 0;
  else step = nextStep;

  const gross = grossWon(settlement);
  const net = amount(settlement.net);
  const cost = amount(settlement.cost);
  // Copied with Object.assign: a spread of settlements of varying shapes takes
  // a slow path that costs more than the rest of the settlement.
  const recorded = Object.assign({}, settlement);
  recorded.ladderFailure = ladderEnd;
  // The history entry is built only where it is kept: a replay that keeps
  // no history would otherwise copy the whole code list every round.
  let histories = {};
  if (persist) {
    const entryFields = {
      type: 'settlement',
      status: 'settled',
      issue: settlement.issue,
      executionMode: settlement.executionMode || pending.executionMode,
      codeCount: settlement.codeCount ?? (Array.isArray(pending.codes) ? pending.codes.length : 0),
      codes: Array.isArray(pending.codes) ? pending.codes.map(String) : [],
      step: settlement.step ?? previous,
      cost,
      gross,
      net,
      hit,
      ladderFailure: ladderEnd,
      time: settlement.settledAt,
    };
    if (recipeType) {
      const recipeNumber = toFiniteNumber(pending.recipeNumber, 0);
      Object.assign(entryFields, {
        recipeGroupNumber: pending.recipeGroupNumber,
        recipeNumber: recipeNumber > 0 ? pending.recipeNumber : null,
        recipeNumbers: Array.isArray(pending.recipeNumbers) ? pending.recipeNumbers : [],
        recipeName: pending.recipeName,
        recipeRotationToGroup: recipeRotation.nextGroupNumber,
        recipeRotationToNumber: recipeRotation.nextRecipeNumber,
      });
    }
    if (alternate) {
      entryFields.alternateSide = alternate.betSide;
      entryFields.alternateLossStreak = alternate.fields.alternateLossStreak;
    }
    entryFields.detail = settlementDetail(settlement, recipeType ? { pending, next: recipeRotation } : null);
    const entry = buildActivity(entryFields);
    histories = {
      settlementHistory: prependBounded(entry, rt.settlementHistory),
      activityHistory: prependBounded(entry, rt.activityHistory),
      lastActivity: entry,
    };
  }
  const statistics = statisticsWith(rt, recorded);
  const consecutiveLosses = hit ? 0 : count(rt.consecutiveLosses) + 1;

  let stopReason = rt.stopReason ?? '';
  let stopCode = rt.stopCode ?? '';
  if (roundLimit) [stopReason, stopCode] = [roundLimitReason(maxRounds), ROUND_LIMIT_CODE];
  else if (ladderStop) [stopReason, stopCode] = [LADDER_END_REASON, LADDER_END_CODE];

  // The runtime copied once and its fields set in turn (the same keys in the
  // same order as one literal of spreads, without the spreads' slow path).
  const next = { ...rt };
  next.step = step;
  if (recipeType) next.ladderMisses = ladderMisses;
  next.pending = null;
  next.rounds = rounds;
  next.runRounds = runRounds;
  next.wins = count(rt.wins) + (hit ? 1 : 0);
  next.losses = count(rt.losses) + (hit ? 0 : 1);
  next.ladderFailures = count(rt.ladderFailures) + (ladderEnd ? 1 : 0);
  next.grossWinPoints = amount(rt.grossWinPoints) + (hit ? gross : 0);
  next.winPoints = amount(rt.winPoints) + (hit ? net : 0);
  next.net = amount(rt.net) + net;
  next.totalStaked = amount(rt.totalStaked) + cost;
  next.consecutiveLosses = consecutiveLosses;
  next.maxConsecutiveLosses = Math.max(count(rt.maxConsecutiveLosses), consecutiveLosses);
  next.stopped = rt.stopped === true || stop;
  next.stopReason = stopReason;
  next.stopCode = stopCode;
  next.monitorCampaign = campaign.monitorCampaign;
  next.monitorResetIssue = campaign.monitorResetIssue;
  next.recipeRotation = recipeRotation;
  if (alternate) Object.assign(next, alternate.fields);
  next.lastSettlement = recorded;
  Object.assign(next, histories);
  next.statistics = statistics;
  return next;
}

export function calculateLatestLiveRoundTotals(runtimes) {
  const all = runtimes && typeof runtimes === 'object' ? Object.values(runtimes) : [];
  const settlements = all
    .map((rt) => normalizeRuntimeStatistics(rt).live.lastSettlement)
    .filter((s) => s && issueOf(s).trim() !== '' && s.executionMode !== 'dry-run');
  if (settlements.length === 0) {
    return { issue: '', net: 0, totalStaked: 0, wins: 0, losses: 0, strategyCount: 0 };
  }
  const latest = issueOf(settlements.reduce((a, b) => (compareIssues(issueOf(b), issueOf(a)) > 0 ? b : a)));
  const round = settlements.filter((s) => sameIssue(issueOf(s), latest));
  const wins = round.filter((s) => s.hit === true).length;
  return {
    issue: latest,
    net: round.reduce((total, s) => total + amount(s.net), 0),
    totalStaked: round.reduce((total, s) => total + amount(s.cost), 0),
    wins,
    losses: round.length - wins,
    strategyCount: round.length,
  };
}

export function getAlternateSideStatistics(runtime, mode = 'live', side) {
  const key = mode === 'rehearsal' || mode === 'dry-run' ? 'rehearsal' : 'live';
  const stored = runtime && runtime.alternateSideStats && runtime.alternateSideStats[key]
    ? runtime.alternateSideStats[key][sideOf(side)]
    : null;
  const b = stored && typeof stored === 'object' ? stored : {};
  return {
    rounds: count(b.rounds),
    wins: count(b.wins),
    losses: count(b.losses),
    net: amount(b.net),
    totalStaked: amount(b.totalStaked),
    grossWinPoints: amount(b.grossWinPoints),
  };
}
