// What a strategy card and the strategy detail show, as plain texts and
// figures: labels, the description, the level and risk of the current step,
// the statistics, the activity line, the record history and the detail rows.
// Everything comes from the strategy engine and the workspace; nothing here
// touches the page.
import { PAIR_POSITIONS, getPlayMeta } from "../shared/constants.js";
import { compareIssues, sameIssue } from "../shared/issue.js";
import {
  calculateBetMath,
  calculateLadderExposure,
  estimateCoverage,
  formatMoney,
  formatPercent,
  formatPoints,
  formatSignedMoney,
  moneyTone,
  normalizeLadder,
  probabilityOfConsecutiveLosses,
  toFiniteNumber,
} from "../shared/math.js";
import { getCurrentRecipeSelection, getRecipeRotationPreview, normalizeRecipeRotationStrategy } from "../shared/recipe.js";
import {
  combineStrategyStatusText,
  describeMonitorStatus,
  getAlternateBaseStake,
  getAlternateGroupCodes,
  getAlternateLadder,
  getAlternateOmissionWait,
  getAlternateSideStatistics,
  getAlternateStreak,
  getAlternateSwitchLosses,
  getAlternateSwitchMode,
  getStrategyCodes,
  normalizeRuntimeStatistics,
} from "../shared/strategy.js";
import { isHistoricalReviewPlan, isLivePlanWaitingToSend, isPlanAwaitingReview } from "../shared/dispatch.js";
import { realRoundIssues } from "../core/workspace-editing.js";
import { readInteger } from "../shared/strategy-codes.js";
import { isObject, listOf, textOf } from "../shared/values.js";

export const TYPE_LABELS = Object.freeze({
  "follow-size": "大小跟随",
  "follow-parity": "单双跟随",
  "exclude-random": "随机排一号",
  "random-digit-set": "随机位数集合",
  "random-subset": "随机选码数",
  "recipe-rotation": "组码轮换",
  "custom-set": "手工号码组",
  "union-monitor": "百十个联合监控",
  "cross-omission": "AB互投遗漏",
  "alternate-set": "A/B交替跟投",
});

export const DISPATCH_LABELS = Object.freeze({
  simulated: "演练",
  planned: "待发送",
  sending: "发送中",
  sent: "已发送",
  partial: "部分发送",
  failed: "失败",
  cancelled: "已取消",
  confirmed: "服务器已确认",
  rejected: "服务器拒绝",
});

export const DETAIL_ROW_LIMIT = 400;
const HISTORY_ENTRIES_SHOWN = 8;
const DETAIL_TYPES = new Set(["settlement", "plan", "waiting", "skipped", "error"]);
const FIXED_CODE_TYPES = new Set(["custom-set", "union-monitor", "cross-omission", "trend-monitor"]);
const DETAIL_CODES_SHOWN = 40;

function own(table, key) {
  return typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined;
}

export function typeLabel(type) {
  return own(TYPE_LABELS, type) ?? textOf(type);
}

export function dispatchLabel(status) {
  return own(DISPATCH_LABELS, status);
}

export function executionLabel(mode) {
  if (mode === "live") return "下单";
  if (mode === "dry-run") return "演练";
  return "记录";
}

function sideLetter(side) {
  return side === "b" ? "B" : "A";
}

function hasSide(record) {
  return record?.alternateSide === "a" || record?.alternateSide === "b";
}


function hasOwnRecord(map, id) {
  return isObject(map) && Object.hasOwn(map, id) && isObject(map[id]) ? map[id] : null;
}

export function runtimeOf(state, strategyId) {
  return hasOwnRecord(state?.offline?.runtimes, textOf(strategyId));
}

// ---- union groups ----

// The members of the union group a strategy belongs to (union-monitor
// strategies sharing its group id), in list order; the strategy alone when
// it is not part of a group of more than one.
export function unionGroupOf(strategies, strategy) {
  const groupId = textOf(strategy?.monitorGroupId);
  if (strategy?.type !== "union-monitor" || !groupId) return [strategy];
  const members = listOf(strategies).filter((other) => other?.type === "union-monitor" && textOf(other.monitorGroupId) === groupId);
  return members.length > 1 ? members : [strategy];
}

// The cards of a list: one per strategy, one per union group at the place of
// its first member. Each entry is {strategy, members}.
export function strategyCards(strategies) {
  const list = listOf(strategies).filter(isObject);
  const shown = new Set();
  const cards = [];
  for (const strategy of list) {
    const members = unionGroupOf(list, strategy);
    const groupId = members.length > 1 ? textOf(strategy.monitorGroupId) : "";
    if (groupId && shown.has(groupId)) continue;
    if (groupId) shown.add(groupId);
    cards.push({ strategy: members[0], members });
  }
  return cards;
}

export function strategySummary(strategies, runtimes) {
  const list = listOf(strategies).filter(isObject);
  const enabled = list.filter((strategy) => strategy.enabled === true);
  const stopped = enabled.filter((strategy) => hasOwnRecord(runtimes, textOf(strategy.id))?.stopped === true).length;
  return `${enabled.length} 个启用${stopped > 0 ? `，${stopped} 个已停` : ""}，共 ${list.length} 个`;
}

// How many enabled strategies a real run sends for: those not held to
// rehearsal on their card.
export function realExecutionCount(strategies) {
  return listOf(strategies).filter((strategy) => isObject(strategy) && strategy.enabled === true && strategy.executionMode !== "rehearsal").length;
}

// ---- codes and description ----

export function strategyWithCodes(strategy) {
  const s = strategy ?? {};
  if (s.monitorEnabled === true || FIXED_CODE_TYPES.has(s.type)) return { ...s, codes: getStrategyCodes(s) };
  if (s.type === "alternate-set") {
    return { ...s, alternateCodesA: getAlternateGroupCodes(s, "a"), alternateCodesB: getAlternateGroupCodes(s, "b") };
  }
  return { ...s };
}

function playText(strategy) {
  if (strategy.play === "two") return own(PAIR_POSITIONS, strategy.pair)?.title ?? "二定";
  return getPlayMeta(strategy.play)?.label ?? textOf(strategy.play);
}

function codeText(strategy) {
  const coverage = estimateCoverage(strategy);
  const average = formatPoints(coverage.average);
  switch (strategy.type) {
    case "alternate-set":
      return `A${strategy.alternateCodesA.length}/B${strategy.alternateCodesB.length}码`;
    case "random-digit-set": {
      const digits = readInteger(strategy.randomDigitCount ?? 3, 3);
      return `${digits}位随机${readInteger(strategy.randomCodeCount, 0) > 0 ? ` · 随机取${average}码` : ""}`;
    }
    case "random-subset":
      return `随机选码 ${average}/${coverage.universe} 码`;
    default:
      return `${coverage.average > 0 ? average : listOf(strategy.codes).length}码`;
  }
}

function recipeNumbersText(numbers) {
  return listOf(numbers).map((number) => `${textOf(number)}号`).join("+");
}

export function strategyDescription(strategy, runtime) {
  const s = strategyWithCodes(strategy);
  try {
    if (s.type === "recipe-rotation") {
      const normalized = normalizeRecipeRotationStrategy(s);
      const selection = getCurrentRecipeSelection(normalized, runtime);
      const numbers = selection.recipes.map((recipe) => recipe.number);
      return `组码轮换 · 三定 · ${normalized.recipes.length}份配方 / ${normalized.rotation.groups.length}组 · 当期${selection.groupIndex + 1}组${recipeNumbersText(numbers)}全量下注`;
    }
    const union = s.type === "union-monitor" ? " · 三位置各下注" : s.monitorUnionScope === true ? " · 百十个联合" : "";
    return `${typeLabel(s.type)} · ${playText(s)} · ${codeText(s)}${union}`;
  } catch (error) {
    return `${typeLabel(s.type)} · ${textOf(error?.message ?? error)}`;
  }
}

// ---- the current level ----

// The side an alternate-set bets now: the pending plan's, else the runtime's.
function activeSide(runtime) {
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  if (hasSide(pending)) return pending.alternateSide;
  return runtime?.alternateSide === "b" ? "b" : "a";
}

function currentCoverage(strategy, runtime, side) {
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  if (strategy.type === "alternate-set") return side === "b" ? strategy.alternateCodesB.length : strategy.alternateCodesA.length;
  if (strategy.type === "recipe-rotation") {
    if (pending && Array.isArray(pending.codes)) return pending.codes.length;
    const settled = runtime?.lastSettlement?.codeCount;
    if (settled !== undefined && settled !== null) return readInteger(settled, 0, 0);
  }
  return estimateCoverage(strategy).average;
}

// A recipe rotation's codes come from the draw before its round: until a
// plan or a settlement holds them, its figures are not known.
function awaitsFirstDraw(strategy, runtime) {
  if (strategy.type !== "recipe-rotation") return false;
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  const settled = runtime?.lastSettlement?.codeCount;
  return !(pending && Array.isArray(pending.codes)) && (settled === undefined || settled === null);
}

function isUnionCard(strategy) {
  return strategy.type === "union-monitor" || strategy.monitorUnionScope === true;
}

// Hit probability, round cost, full-ladder funds and the chance of missing to
// the ladder's end, at the current level.
function riskFigures(strategy, settings, side, ladder, factor, coverage) {
  const alternate = strategy.type === "alternate-set";
  const baseStake = alternate ? getAlternateBaseStake(strategy, side) : toFiniteNumber(strategy.baseStake, 1);
  const unitStake = baseStake * factor;
  const math = calculateBetMath({ play: strategy.play, coverageCount: coverage, unitStake }, settings);
  let hitProbability = math.hitProbability;
  let roundCost = math.roundCost;
  if (isUnionCard(strategy)) {
    // Every digit is bet at all three positions: the cost counts each
    // position, a hit needs the digit at any one of them.
    const digits = Math.min(10, Math.max(0, Math.round(coverage / 3)));
    hitProbability = 1 - (1 - digits / 10) ** 3;
    roundCost = Math.max(0, coverage) * Math.max(0, unitStake);
  }
  let exposure;
  if (alternate) {
    exposure = Math.max(
      ...["a", "b"].map((key) => {
        const group = key === "b" ? strategy.alternateCodesB : strategy.alternateCodesA;
        const sided = { ...strategy, baseStake: getAlternateBaseStake(strategy, key), ladder: getAlternateLadder(strategy, key) };
        return calculateLadderExposure(sided, settings, group.length).totalRequired;
      }),
    );
  } else {
    const recipeCoverage = strategy.type === "recipe-rotation" && coverage > 0 ? coverage : undefined;
    exposure = calculateLadderExposure(strategy, settings, recipeCoverage).totalRequired;
  }
  return {
    hitProbability,
    roundCost,
    exposure,
    lossRisk: probabilityOfConsecutiveLosses(hitProbability, ladder.length),
  };
}

function recipeState(strategy, runtime) {
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  const preview = getRecipeRotationPreview(strategy, runtime);
  let group = pending?.recipeGroupNumber;
  let numbers = listOf(pending?.recipeNumbers);
  if (!group || numbers.length === 0) {
    const selection = getCurrentRecipeSelection(strategy, runtime);
    group = selection.groupIndex + 1;
    numbers = selection.recipes.map((recipe) => recipe.number);
  }
  const next = preview.nextRecipeNumber ?? "?";
  return ` · 当前第${group}组/${numbers.map(textOf).join("+")}号 · 下一期第${preview.nextGroupNumber}组/${next}号`;
}

function stateText(strategy, runtime, ladder, step, side) {
  const rt = runtime ?? {};
  if (rt.stopped === true) return `已停：${textOf(rt.stopReason).trim() || "策略停止"}`;
  const maxRounds = readInteger(strategy.maxRounds, 0, 0);
  const runRounds = readInteger(rt.runRounds, 0, 0);
  // The rounds of the current run: 中/未中 beside it count every run.
  let text = `第 ${step + 1}/${ladder.length} 级 · 本次运行 ${maxRounds > 0 ? `${runRounds}/${maxRounds} 期` : `${runRounds} 期`}`;
  const failures = readInteger(rt.ladderFailures, 0, 0);
  if (failures > 0) text += ` · 已爆阶${failures}次`;
  if (strategy.type === "recipe-rotation") {
    text += ` · 本级已错 ${readInteger(rt.ladderMisses, 0, 0)}/${readInteger(strategy.recipeMissesPerLevel ?? 1, 1, 1)}`;
    try {
      text += recipeState(strategy, runtime);
    } catch {
      // an incomplete recipe list has no rotation to show; the description says why
    }
  }
  if (strategy.type === "alternate-set") {
    const letter = sideLetter(side);
    const mode = getAlternateSwitchMode(strategy);
    text += ` · ${isObject(rt.pending) ? "本期" : "下一期"}投${letter}组`;
    text += ` · ${mode === "win" ? "连赢" : "连输"}${getAlternateStreak(rt, mode)}/${getAlternateSwitchLosses(strategy, side)}切换`;
    if (rt.alternateAwaitingOmission === true) text += ` · 等待${letter}组遗漏${getAlternateOmissionWait(strategy)}期`;
  }
  return text;
}

export function effectiveMode(strategy, runtime, settings) {
  if (strategy?.executionMode === "rehearsal") return "dry-run";
  if (settings?.liveExecutionAuthorized === true && settings?.autoAdvanceUnlocked === true) return "live";
  return textOf(runtime?.pending?.executionMode).trim() || "dry-run";
}

function codeCountOf(runtime) {
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  if (pending && Array.isArray(pending.codes)) return pending.codes.length;
  for (const record of [runtime?.lastActivity, runtime?.lastSettlement]) {
    if (isObject(record) && record.codeCount !== undefined && record.codeCount !== null) return readInteger(record.codeCount, 0, 0);
  }
  return 0;
}

// ---- activity ----

function shortfallText(plan) {
  const shortfall = plan?.dispatchShortfall;
  if (!isObject(shortfall) || !(Number(shortfall.rejected) > 0)) return "";
  return ` · 受理 ${readInteger(shortfall.accepted, 0, 0)}/${readInteger(shortfall.planned, 0, 0)} 注（被拒 ${readInteger(shortfall.rejected, 0, 0)}）`;
}

export function strategyActivityText(runtime) {
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  if (pending) {
    const status = isPlanAwaitingReview(pending)
      ? "待核对"
      : dispatchLabel(pending.dispatchStatus) ?? (textOf(pending.dispatchStatus).trim() || "待发送");
    const side = hasSide(pending) ? ` · ${sideLetter(pending.alternateSide)}组` : "";
    return `${textOf(pending.targetIssue)}期 · ${executionLabel(pending.executionMode)}${side} · ${listOf(pending.codes).length}码 · 成本 ${formatMoney(pending.roundCost)} · ${status}${shortfallText(pending)}`;
  }
  const last = isObject(runtime?.lastActivity) ? runtime.lastActivity : null;
  if (!last) return "尚未生成计划或结算记录";
  const pieces = [];
  if (textOf(last.issue).trim()) pieces.push(`${textOf(last.issue)}期`);
  if (textOf(last.executionMode).trim()) pieces.push(executionLabel(last.executionMode));
  if (hasSide(last)) pieces.push(`${sideLetter(last.alternateSide)}组`);
  pieces.push(textOf(last.detail).trim() || "状态已更新");
  return pieces.join(" · ");
}

export function activityStatusText(activity) {
  const a = activity ?? {};
  switch (a.type) {
    case "settlement":
      return a.hit === true ? "命中已结算" : "未中已结算";
    case "waiting":
      return "监控中";
    case "review":
      return "待核对，不计胜负";
    case "skipped":
      return "未发送，不计胜负";
    case "error":
      return "异常";
    default:
      break;
  }
  const dispatch = dispatchLabel(a.status);
  if (dispatch) return dispatch;
  if (a.type === "receipt") return "回执更新";
  if (a.type === "plan") return "计划已生成";
  return "状态更新";
}

function hasAnyActivity(runtime) {
  return isObject(runtime?.lastActivity) || listOf(runtime?.activityHistory).length > 0;
}

// {text, mode} of the activity line, or null when there is nothing to say.
function activityLine(strategy, runtime, workspace) {
  const pending = isObject(runtime?.pending) ? runtime.pending : null;
  const activity = pending || hasAnyActivity(runtime) ? strategyActivityText(runtime) : "";
  let text = combineStrategyStatusText(activity, describeMonitorStatus(strategy, runtime));
  if (!text) return null;
  if (pending && isHistoricalReviewPlan(pending, workspace.roundIssue, workspace.latestIssue)) text = `历史待核对 · ${text}`;
  const mode = pending?.executionMode ?? runtime?.lastActivity?.executionMode;
  return { text, mode: mode === "live" ? "live" : "rehearsal" };
}

// ---- statistics ----

const EMPTY_BUCKET = { rounds: 0, wins: 0, losses: 0, ladderFailures: 0, maxConsecutiveLosses: 0, net: 0, totalStaked: 0 };

function bucketOf(statistics, key) {
  const bucket = isObject(statistics?.[key]) ? statistics[key] : {};
  return Object.fromEntries(Object.keys(EMPTY_BUCKET).map((field) => [field, toFiniteNumber(bucket[field], 0)]));
}

// The live and rehearsal figures of one runtime, or of a union group's
// runtimes together (counts and points added, the longest losing run the
// longest of any member).
export function combinedStatistics(runtimes) {
  const total = { live: { ...EMPTY_BUCKET }, rehearsal: { ...EMPTY_BUCKET } };
  for (const runtime of runtimes) {
    if (!isObject(runtime)) continue;
    const statistics = normalizeRuntimeStatistics(runtime);
    for (const key of ["live", "rehearsal"]) {
      const bucket = bucketOf(statistics, key);
      for (const field of Object.keys(EMPTY_BUCKET)) {
        total[key][field] = field === "maxConsecutiveLosses"
          ? Math.max(total[key][field], bucket[field])
          : total[key][field] + bucket[field];
      }
    }
  }
  return total;
}

function statisticsRows(statistics, legacyRehearsal) {
  return [
    { key: "live", label: "真实", ...statistics.live },
    { key: "rehearsal", label: legacyRehearsal ? "旧版演练（归档）" : "演练", ...statistics.rehearsal },
  ];
}

// ---- record history ----

// A plan's record stands for its round only while that plan still waits to
// be sent; once sent or simulated the round's later records tell the rest.
function shownActivity(activity, runtime) {
  if (activity.type !== "plan") return true;
  const plan = runtime?.pending;
  return isObject(plan) && sameIssue(plan.targetIssue, activity.issue) && isLivePlanWaitingToSend(plan);
}

// The activities of one runtime as it keeps them (newest first), or of a
// union group's runtimes merged newest first; one record per round.
function activitiesOf(runtimes) {
  const all = [];
  for (const runtime of runtimes) {
    const history = listOf(runtime?.activityHistory).filter(isObject);
    const records = history.length > 0 ? history : isObject(runtime?.lastActivity) ? [runtime.lastActivity] : [];
    all.push(...records.filter((activity) => shownActivity(activity, runtime)));
  }
  return runtimes.length > 1 ? all.sort(compareNewestFirst) : all;
}

function compareNewestFirst(a, b) {
  const byIssue = compareIssues(textOf(b.issue), textOf(a.issue));
  if (byIssue !== 0) return byIssue;
  const left = textOf(a.time);
  const right = textOf(b.time);
  return left === right ? 0 : left < right ? 1 : -1;
}

function historyEntry(activity, alternate) {
  const status = activityStatusText(activity);
  const side = alternate && hasSide(activity) ? `${sideLetter(activity.alternateSide)}组 · ` : "";
  const net = activity.net === null || activity.net === undefined ? null : toFiniteNumber(activity.net, 0);
  return {
    title: `${textOf(activity.issue).trim() || "-"}期 · ${side}${status}`,
    detail: textOf(activity.detail).trim() || status,
    tone: net === null ? "" : moneyTone(net),
  };
}

function alternateSideRows(runtime, current) {
  const rows = [];
  for (const [mode, label] of [["live", "真实"], ["rehearsal", "演练"]]) {
    for (const side of ["a", "b"]) {
      const figures = getAlternateSideStatistics(runtime, mode, side);
      rows.push({
        title: `${sideLetter(side)}组${side === current ? " · 当前" : ""} · ${label}`,
        detail: `已结算 ${figures.rounds} · 中/未中 ${figures.wins}/${figures.losses} · 投入 ${formatMoney(figures.totalStaked)} · 净分 ${formatSignedMoney(figures.net)}`,
      });
    }
  }
  return rows;
}

export function strategyActivityHistory(strategy, runtimes, current) {
  const activities = activitiesOf(runtimes);
  const alternate = strategy.type === "alternate-set";
  const sections = [];
  for (const [key, label, belongs] of [
    ["live", "真实记录", (activity) => activity.executionMode !== "dry-run"],
    ["rehearsal", "演练记录", (activity) => activity.executionMode === "dry-run"],
  ]) {
    const entries = activities.filter(belongs);
    if (entries.length === 0) continue;
    sections.push({
      key,
      title: `${label} ${entries.length} 条`,
      entries: entries.slice(0, HISTORY_ENTRIES_SHOWN).map((entry) => historyEntry(entry, alternate)),
    });
  }
  return { sideRows: alternate ? alternateSideRows(runtimes[0], current) : [], sections };
}

// ---- the card ----

// Everything one card shows. `members` holds the union group's strategies
// (the strategy alone otherwise); the level and risk are the first
// member's, the statistics and records the whole group's.
export function strategyCardModel({ strategy, members = [strategy], state }) {
  const runtimes = members.map((member) => runtimeOf(state, member.id));
  const runtime = runtimes[0] ?? {};
  const settings = state?.offline?.settings ?? {};
  const s = strategyWithCodes(strategy);
  const group = members.length > 1;
  const side = activeSide(runtime);
  const ladder = s.type === "alternate-set" ? getAlternateLadder(s, side) : normalizeLadder(s.ladder);
  const step = readInteger(runtime.step, 0, 0, ladder.length - 1);
  const coverage = currentCoverage(s, runtime, side);
  const risk = riskFigures(s, settings, side, ladder, ladder[step], coverage);
  const codeCount = codeCountOf(runtime) || Math.round(coverage);
  const positions = Math.max(1, listOf(s.betPositions).length);
  const statistics = combinedStatistics(runtimes);

  let description = strategyDescription(strategy, runtime);
  if (group) description += ` · 监控号码 ${members.map((member) => listOf(strategyWithCodes(member).codes).join(" ")).join(" ")}`;
  const workspace = realRoundIssues(state);

  return {
    id: textOf(strategy.id),
    group,
    memberIds: members.map((member) => textOf(member.id)),
    name: group ? `${textOf(strategy.monitorBaseName).trim() || "百十个联合监控"}（${members.length} 个号码）` : textOf(strategy.name),
    enabled: members.every((member) => member.enabled === true),
    description: `${description} · ${stateText(s, runtime, ladder, step, side)}`,
    stopped: runtime.stopped === true,
    risk: awaitsFirstDraw(s, runtime)
      ? { hit: "-", cost: "-", exposure: "-", lossRisk: "-", note: "首期开奖后计算：本轮号码由上一期开奖筛出" }
      : {
          hit: formatPercent(risk.hitProbability, 1),
          cost: formatMoney(risk.roundCost),
          exposure: formatMoney(risk.exposure),
          lossRisk: formatPercent(risk.lossRisk, 2),
        },
    configuredMode: strategy.executionMode === "rehearsal" ? "rehearsal" : "inherit",
    executionLabel: executionLabel(effectiveMode(strategy, runtime, settings)),
    bets: group ? `${members.length}个号码` : codeCount > 0 ? String(codeCount * positions) : "-",
    level: `${step + 1}/${ladder.length}`,
    consecutiveLosses: String(readInteger(runtime.consecutiveLosses, 0, 0)),
    statistics: statisticsRows(statistics, runtime.legacyImported?.mode === "rehearsal"),
    activity: activityLine(s, runtime, workspace),
    history: strategyActivityHistory(s, runtimes, side),
  };
}

// ---- the detail dialog ----

function recipeCell(activity) {
  const numbers = listOf(activity.recipeNumbers).length > 0 ? activity.recipeNumbers : activity.recipeNumber ? [activity.recipeNumber] : [];
  if (!activity.recipeGroupNumber && numbers.length === 0) return "-";
  return `第${textOf(activity.recipeGroupNumber) || "?"}组 / ${numbers.map(textOf).join("+")}号`;
}

function rotationCell(activity) {
  if (!activity.recipeRotationToGroup && !activity.recipeRotationToNumber) return "-";
  return `→ 第${textOf(activity.recipeRotationToGroup) || "?"}组/${textOf(activity.recipeRotationToNumber)}号`;
}

function detailRow(activity) {
  const codes = listOf(activity.codes).map(textOf);
  const cost = toFiniteNumber(activity.cost, 0);
  const net = activity.net === null || activity.net === undefined ? null : toFiniteNumber(activity.net, 0);
  const mode = textOf(activity.executionMode).trim();
  return {
    issue: `${textOf(activity.issue)}期`,
    mode: !mode ? "-" : mode === "dry-run" ? "演练" : "真实",
    recipe: recipeCell(activity),
    rotation: rotationCell(activity),
    codes: codes.length > 0 ? codes.slice(0, DETAIL_CODES_SHOWN).join(" ") : "-",
    codesTitle: codes.join(" "),
    status: activityStatusText(activity),
    cost: cost > 0 ? formatMoney(cost) : "-",
    net: net === null ? "-" : formatSignedMoney(net),
    tone: net === null ? "" : moneyTone(net),
  };
}

// The fifth column lists the codes bet in the issue, not the draw.
export const DETAIL_COLUMNS = Object.freeze(["期号", "模式", "组/配方", "轮换去向", "下注号码", "状态", "投入", "盈亏"]);

// Title, summary and rows (newest issue first, issues compared as numbers)
// of the detail of a strategy or of a union group's members together.
export function strategyDetailModel({ name, runtimes }) {
  const statistics = combinedStatistics(runtimes);
  const live = statistics.live;
  const rehearsal = statistics.rehearsal;
  const rows = activitiesOf(runtimes)
    .filter((activity) => DETAIL_TYPES.has(activity.type))
    .sort(compareNewestFirst)
    .slice(0, DETAIL_ROW_LIMIT)
    .map(detailRow);
  return {
    title: `${textOf(name)} · 最近 400 期`,
    summary:
      `真实 中/未中 ${live.wins}/${live.losses} · 最高连错 ${live.maxConsecutiveLosses} · 实际盈亏 ${formatSignedMoney(live.net)} · 投入 ${formatMoney(live.totalStaked)}；` +
      `演练 中/未中 ${rehearsal.wins}/${rehearsal.losses} · 最高连错 ${rehearsal.maxConsecutiveLosses} · 盈亏 ${formatSignedMoney(rehearsal.net)}。明细只保留最近 400 期，号码组特别大时会更少。`,
    rows,
  };
}
