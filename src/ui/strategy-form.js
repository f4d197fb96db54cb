// The strategy editor's rules without the page: the values a strategy fills
// the form with, the strategy the form's values make, which fields a type
// shows, the count line and coverage notes, the plan preview, the refusals
// of a save, and the strategies a save writes and replaces.
import { PLAY_META, getPlayMeta } from "../shared/constants.js";
import { normalizeCodeInput } from "../shared/parser.js";
import { formatPercent, formatPoints, normalizeLadder, toFiniteNumber } from "../shared/math.js";
import { binaryRecipeLadder, normalizeRecipeRotationStrategy } from "../shared/recipe.js";
import { defaultCommandTemplate } from "../shared/strategy-commands.js";
import {
  analyzeStrategyMonitor,
  buildBetPlan,
  createRuntime,
  expandCrossOmissionStrategies,
  expandMonitorStrategies,
  getAlternateBaseStake,
  getAlternateGroupCodes,
  getAlternateLadder,
  getAlternateSwitchLosses,
  getMonitorDirection,
} from "../shared/strategy.js";
import { normalizeWorkspaceStrategy } from "../shared/state.js";
import { readInteger } from "../shared/strategy-codes.js";
import { copyJson, errorText, isObject, listOf, textOf } from "../shared/values.js";
import { strategyWithCodes, typeLabel, unionGroupOf } from "./strategy-card-model.js";

const CONFIGURABLE = new Set([
  "custom-set", "random-digit-set", "random-subset", "union-monitor", "cross-omission", "alternate-set",
  "recipe-rotation", "trend-monitor",
]);
const SIMPLE = new Set(["follow-size", "follow-parity", "exclude-random"]);
const NO_FIXED_CODES = new Set(["cross-omission", "alternate-set", "random-subset", "recipe-rotation"]);

// The form's fields, by the key this module uses; each element's id is
// "strategy-" followed by the key in kebab case ("alternateStakeA" ->
// "strategy-alternate-stake-a").
export const FORM_FIELDS = Object.freeze([
  "id", "name", "type", "play", "position", "pair", "codes", "crossCodesA", "crossCodesB", "monitorEnabled",
  "monitorMode", "triggerThreshold", "crossThresholdA", "crossThresholdB", "monitorCampaignRounds", "monitorScope",
  "monitorDirection", "monitorLadderEndAction", "randomCount", "randomCodeCount", "excludeLastDrawDigit", "baseStake",
  "ladder", "alternateSwitchMode", "alternateDirection", "alternateStakeA", "alternateStakeB", "alternateLadderA",
  "alternateLadderB", "alternateSwitchLossesA", "alternateSwitchLossesB", "alternateOmissionWait", "maxRounds",
  "ladderEnd", "template", "recipeGroupSize", "recipeGroupCount", "recipeWithinMode", "recipeLevels", "recipeMisses",
]);

export const CHECKBOX_FIELDS = new Set(["monitorEnabled", "excludeLastDrawDigit"]);

export function fieldElementId(key) {
  return `strategy-${key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`)}`;
}

export const NEW_STRATEGY = Object.freeze({
  name: "三定手工号码组",
  type: "custom-set",
  play: "three",
  position: 0,
  pair: "front",
  codes: [],
  crossThresholdA: 10,
  crossThresholdB: 10,
  monitorCampaignRounds: 0,
  randomDigitCount: 3,
  randomCodeCount: 0,
  recipeLadderLevels: 9,
  recipeMissesPerLevel: 1,
  monitorMode: "miss",
  monitorAggregation: "group",
  monitorDirection: "positive",
  monitorLadderEndAction: "continue",
  triggerThreshold: 10,
  excludeLastDrawDigit: false,
  baseStake: 0.1,
  ladder: [1],
  maxRounds: 0,
  onLadderEnd: "reset",
  commandTemplate: "{codes}各{stake}",
});

function ladderText(ladder) {
  return normalizeLadder(ladder).join(",");
}

function joined(codes) {
  return listOf(codes).map(textOf).join(" ");
}

function typeOf(strategy) {
  return strategy.type === "trend-monitor" ? "custom-set" : textOf(strategy.type);
}

function hiddenScopeOf(strategy) {
  if (strategy.monitorScope === "union" || strategy.monitorUnionScope === true) return "union";
  if (textOf(strategy.monitorGroupId) || strategy.crossScope === "all") return "all";
  return "single";
}

// The form's values for a strategy (the new-strategy values without one).
// A union-monitor member stands for its whole group: the form shows the
// group's name and every member's digit, so that a save keeps them all.
export function formValuesFor(strategy, strategies = []) {
  const source = strategy ? strategyWithCodes(strategy) : { ...NEW_STRATEGY };
  const type = typeOf(source);
  const group = strategy ? unionGroupOf(strategies, strategy) : [];
  let codes = listOf(source.codes);
  let name = textOf(source.name);
  if (type === "union-monitor" && strategy) {
    codes = group.flatMap((member) => listOf(strategyWithCodes(member).codes));
    name = textOf(source.monitorBaseName).trim() || name;
  }
  if (type === "cross-omission") name = textOf(source.crossBaseName).trim() || name;
  const alternate = type === "alternate-set";
  const sideCodes = (side) => (alternate ? getAlternateGroupCodes(source, side) : listOf(source[`crossCodes${side.toUpperCase()}`]));
  const sideStake = (side) => (alternate ? getAlternateBaseStake(source, side) : toFiniteNumber(source.baseStake, 0.1));
  const sideLadder = (side) => ladderText(alternate ? getAlternateLadder(source, side) : source.ladder);
  const sideSwitch = (side) => (alternate ? getAlternateSwitchLosses(source, side) : 1);
  const rotation = isObject(source.rotation) ? source.rotation : {};
  return {
    id: strategy ? textOf(source.id) : "",
    name,
    type,
    play: textOf(source.play) || "three",
    position: String(readInteger(source.position, 0, 0, 2)),
    pair: textOf(source.pair) || "front",
    codes: joined(codes),
    crossCodesA: joined(sideCodes("a")),
    crossCodesB: joined(sideCodes("b")),
    monitorEnabled: source.type === "trend-monitor" || source.monitorEnabled === true,
    monitorMode: source.monitorMode === "streak" ? "streak" : "miss",
    triggerThreshold: String(readInteger(source.triggerThreshold ?? 10, 10, 1, 500)),
    crossThresholdA: String(readInteger(source.crossThresholdA ?? 10, 10, 1, 500)),
    crossThresholdB: String(readInteger(source.crossThresholdB ?? 10, 10, 1, 500)),
    monitorCampaignRounds: String(readInteger(type === "cross-omission" ? source.crossCampaignRounds : source.monitorCampaignRounds, 0, 0, 500)),
    monitorScope: hiddenScopeOf(source),
    monitorDirection: getMonitorDirection(source),
    monitorLadderEndAction: source.monitorLadderEndAction === "reobserve" ? "reobserve" : "continue",
    randomCount: String(readInteger(source.randomDigitCount ?? 3, 3, 1, 10)),
    randomCodeCount: String(readInteger(source.randomCodeCount ?? 0, 0, 0, 1000)),
    excludeLastDrawDigit: source.excludeLastDrawDigit === true,
    baseStake: String(toFiniteNumber(source.baseStake, 0.1)),
    ladder: ladderText(source.ladder),
    alternateSwitchMode: source.alternateSwitchMode === "win" ? "win" : "loss",
    alternateDirection: source.alternateDirection === "reverse" ? "reverse" : "positive",
    alternateStakeA: String(sideStake("a")),
    alternateStakeB: String(sideStake("b")),
    alternateLadderA: sideLadder("a"),
    alternateLadderB: sideLadder("b"),
    alternateSwitchLossesA: String(sideSwitch("a")),
    alternateSwitchLossesB: String(sideSwitch("b")),
    alternateOmissionWait: String(readInteger(source.alternateOmissionWait ?? 0, 0, 0, 500)),
    maxRounds: String(readInteger(source.maxRounds ?? 0, 0, 0)),
    ladderEnd: source.onLadderEnd === "stop" ? "stop" : "reset",
    template: textOf(source.commandTemplate).trim() || defaultCommandTemplate(type, source.play),
    recipeGroupSize: String(readInteger(rotation.groupSize ?? 6, 6, 1, 30)),
    recipeGroupCount: String(readInteger(rotation.groupCount ?? 5, 5, 1, 30)),
    recipeWithinMode: rotation.withinGroupMode === "union" ? "union" : "sequence",
    recipeLevels: String(readInteger(source.recipeLadderLevels ?? normalizeLadder(source.ladder).length, 9, 1, 20)),
    recipeMisses: String(readInteger(source.recipeMissesPerLevel ?? 1, 1, 1, 100)),
    recipes: copyJson(listOf(source.recipes)),
  };
}

// ---- what the form shows ----

export function effectivePlay(values) {
  if (values.type === "union-monitor") return "one";
  if (values.type === "recipe-rotation") return "three";
  if (CONFIGURABLE.has(values.type)) return getPlayMeta(values.play) ? values.play : "three";
  return "one";
}

function isMonitored(values) {
  return (values.type === "custom-set" && values.monitorEnabled === true) || values.type === "cross-omission" || values.type === "union-monitor";
}

// Whether the hidden scope may hold "union": a hand-picked set of play one
// with its monitor on.
export function unionScopeOffered(values) {
  return values.type === "custom-set" && values.monitorEnabled === true && effectivePlay(values) === "one";
}

// The name a new strategy carries until the user names it: the play where
// the type lets the user choose one, then the type as its card names it
// ("三定手工号码组").
export function defaultStrategyName(values) {
  const play = visibleFields(values).play ? getPlayMeta(effectivePlay(values))?.label ?? "" : "";
  return `${play}${typeLabel(values.type)}`;
}

// Field key -> shown, for the fields that some types hide.
export function visibleFields(values) {
  const type = values.type;
  const play = effectivePlay(values);
  const monitorOn = type === "custom-set" && values.monitorEnabled === true;
  const monitored = isMonitored(values);
  const scope = type === "union-monitor" ? "union" : values.monitorScope;
  const spread = monitored && play !== "three" && (scope === "all" || scope === "union");
  return {
    play: CONFIGURABLE.has(type) && type !== "union-monitor",
    position: (play === "one" || SIMPLE.has(type)) && !spread,
    pair: CONFIGURABLE.has(type) && play === "two" && !spread,
    codes: type === "custom-set" || type === "union-monitor",
    crossCodesA: type === "cross-omission" || type === "alternate-set",
    crossCodesB: type === "cross-omission" || type === "alternate-set",
    monitorEnabled: type === "custom-set",
    monitorMode: monitorOn,
    triggerThreshold: monitorOn || type === "union-monitor",
    crossThresholdA: type === "cross-omission",
    crossThresholdB: type === "cross-omission",
    monitorCampaignRounds: monitored,
    monitorScope: false,
    monitorDirection: monitored,
    monitorLadderEndAction: monitorOn && values.ladderEnd === "reset",
    randomCount: type === "random-digit-set",
    randomCodeCount: type === "random-subset",
    excludeLastDrawDigit: type === "exclude-random",
    baseStake: type !== "alternate-set",
    // An alternate-set climbs the ladders of its two groups; the shared one
    // would have no effect.
    ladder: type !== "recipe-rotation" && type !== "alternate-set",
    alternateSwitchMode: type === "alternate-set",
    alternateDirection: type === "alternate-set",
    alternateStakeA: type === "alternate-set",
    alternateStakeB: type === "alternate-set",
    alternateLadderA: type === "alternate-set",
    alternateLadderB: type === "alternate-set",
    alternateSwitchLossesA: type === "alternate-set",
    alternateSwitchLossesB: type === "alternate-set",
    alternateOmissionWait: type === "alternate-set",
    recipes: type === "recipe-rotation",
  };
}

export const CODE_PLACEHOLDERS = Object.freeze({ one: "1 3 5", two: "12 13 15", three: "000 001 002" });

export function directionTexts(type) {
  return type === "cross-omission"
    ? { positive: "正向投注（买对方组）", reverse: "反向投注（排除对方组）" }
    : { positive: "正向投注（买触发号码）", reverse: "反向投注（排除触发号码）" };
}

export function codesLabel(values) {
  return (values.type === "custom-set" && values.monitorEnabled === true) || values.type === "union-monitor" ? "监控号码" : "号码组";
}

// ---- the strategy the form makes ----

function int(value, fallback, min, max = Infinity) {
  return readInteger(value, fallback, min, max);
}

function stakeOf(value, fallback) {
  return Math.max(0.1, toFiniteNumber(value, fallback));
}

// The strategy of the form's values. `saved` is the edited strategy (null
// for a new one); `recipes` the editor's recipe list; `now` the time in
// milliseconds that names a new strategy.
export function formStrategy(values, { saved = null, recipes = [], now = Date.now() } = {}) {
  const type = textOf(values.type);
  const play = effectivePlay(values);
  const codeLength = PLAY_META[play].codeLength;
  const monitorOn = type === "custom-set" && values.monitorEnabled === true;
  const union = type === "union-monitor";
  const cross = type === "cross-omission";
  const alternate = type === "alternate-set";
  const recipe = type === "recipe-rotation";
  const codesText = textOf(values.codes).trim();
  const textA = textOf(values.crossCodesA).trim();
  const textB = textOf(values.crossCodesB).trim();
  const groupA = normalizeCodeInput(textA, codeLength);
  const groupB = normalizeCodeInput(textB, codeLength);
  const sharedStake = stakeOf(values.baseStake, 0.1);
  // A union member turned into another type leaves its group behind.
  const grouped = saved?.type === "union-monitor" && !union ? null : saved;
  const savedScope = textOf(grouped?.monitorScope).trim();
  const selectedScope = ["all", "union"].includes(values.monitorScope) ? values.monitorScope : "single";
  const name = textOf(values.name).trim();

  const strategy = {
    id: textOf(values.id).trim() || `strategy-${now}`,
    name,
    type,
    play,
    enabled: saved?.enabled === true,
    executionMode: saved?.executionMode === "inherit" ? "inherit" : "rehearsal",
    position: int(values.position, 0, 0, 2),
    pair: ["front", "cross", "back"].includes(values.pair) ? values.pair : "front",
    codes: NO_FIXED_CODES.has(type) ? [] : normalizeCodeInput(codesText, codeLength),
    codesText,
    crossCodesA: cross ? groupA : [],
    crossCodesB: cross ? groupB : [],
    alternateCodesA: alternate ? groupA : [],
    alternateCodesB: alternate ? groupB : [],
    alternateCodesAText: alternate ? textA : "",
    alternateCodesBText: alternate ? textB : "",
    crossThresholdA: int(values.crossThresholdA, 10, 1, 500),
    crossThresholdB: int(values.crossThresholdB, 10, 1, 500),
    crossCampaignRounds: cross ? int(values.monitorCampaignRounds, 0, 0, 500) : 0,
    monitorEnabled: monitorOn,
    monitorCampaignRounds: monitorOn || union ? int(values.monitorCampaignRounds, 0, 0, 500) : 0,
    randomDigitCount: int(values.randomCount, 3, 1, 10),
    randomCodeCount:
      type === "random-subset"
        ? int(values.randomCodeCount, 0, 0, 1000)
        : type === "random-digit-set" && saved?.type === "random-digit-set"
          ? int(saved.randomCodeCount, 0, 0, 1000)
          : 0,
    monitorMode: cross || union ? "miss" : values.monitorMode === "streak" ? "streak" : "miss",
    monitorDirection: values.monitorDirection === "reverse" ? "reverse" : "positive",
    monitorLadderEndAction: values.monitorLadderEndAction === "reobserve" && (monitorOn || union) ? "reobserve" : "continue",
    monitorUnionScope:
      union || (grouped?.monitorUnionScope === true && play === "one" && monitorOn && selectedScope === "union"),
    triggerThreshold: int(values.triggerThreshold, 10, 1, 500),
    excludeLastDrawDigit: type === "exclude-random" && values.excludeLastDrawDigit === true,
    baseStake: alternate ? stakeOf(values.alternateStakeA, sharedStake) : sharedStake,
    ladder: alternate
      ? normalizeLadder(values.alternateLadderA)
      : recipe
        ? binaryRecipeLadder(int(values.recipeLevels, 9, 1, 20))
        : normalizeLadder(values.ladder),
    maxRounds: int(values.maxRounds, 0, 0),
    onLadderEnd: values.ladderEnd === "stop" ? "stop" : "reset",
    commandTemplate: recipe ? "{codes}各{stake}" : textOf(values.template).trim() || defaultCommandTemplate(type, play),
  };
  if (union) strategy.monitorAggregation = "per-code";
  else if (monitorOn) strategy.monitorAggregation = "group";

  if (cross && saved?.type === "cross-omission") {
    for (const key of ["crossGroupId", "crossScope"]) if (saved[key] !== undefined) strategy[key] = saved[key];
    // The group's members are named after the name given here.
    strategy.crossBaseName = name;
  }
  if (grouped?.monitorGroupId !== undefined) strategy.monitorGroupId = grouped.monitorGroupId;
  if (union) strategy.monitorBaseName = name;
  else if (grouped?.monitorBaseName !== undefined) strategy.monitorBaseName = grouped.monitorBaseName;

  if (union) strategy.monitorScope = "union";
  else if (savedScope) strategy.monitorScope = savedScope;
  else if (monitorOn) strategy.monitorScope = selectedScope;

  if (union) strategy.betPositions = [0, 1, 2];
  else if (grouped?.betPositions !== undefined) strategy.betPositions = copyJson(grouped.betPositions);

  if (alternate) {
    Object.assign(strategy, {
      alternateBaseStakeA: stakeOf(values.alternateStakeA, sharedStake),
      alternateBaseStakeB: stakeOf(values.alternateStakeB, sharedStake),
      alternateLadderA: normalizeLadder(values.alternateLadderA),
      alternateLadderB: normalizeLadder(values.alternateLadderB),
      alternateSwitchLossesA: int(values.alternateSwitchLossesA, 1, 1, 500),
      alternateSwitchLossesB: int(values.alternateSwitchLossesB, 1, 1, 500),
      alternateSwitchMode: values.alternateSwitchMode === "win" ? "win" : "loss",
      alternateDirection: values.alternateDirection === "reverse" ? "reverse" : "positive",
      alternateOmissionWait: int(values.alternateOmissionWait, 0, 0, 500),
    });
  }
  if (recipe) {
    Object.assign(strategy, {
      recipes: copyJson(listOf(recipes)),
      rotation: {
        groupSize: int(values.recipeGroupSize, 6, 1, 30),
        groupCount: int(values.recipeGroupCount, 5, 1, 30),
        withinGroupMode: values.recipeWithinMode === "union" ? "union" : "sequence",
      },
      recipeLadderLevels: int(values.recipeLevels, 9, 1, 20),
      recipeMissesPerLevel: int(values.recipeMisses, 1, 1, 100),
    });
  }
  return strategy;
}

// ---- count line and coverage notes ----

function randomDigitCoverage(strategy) {
  const expanded = strategy.randomDigitCount ** PLAY_META[strategy.play].codeLength;
  const picked = strategy.randomCodeCount;
  return { expanded, picked, count: picked > 0 && picked < expanded ? picked : expanded };
}

function randomSubsetCoverage(strategy) {
  const universe = PLAY_META[strategy.play].universe;
  const picked = strategy.randomCodeCount;
  return { universe, picked, count: picked > 0 && picked < universe ? picked : universe };
}

export function countLine(strategy, recipeCount = listOf(strategy.recipes).length) {
  const type = strategy.type;
  if (type === "alternate-set") return `A组 ${strategy.alternateCodesA.length} 码 · B组 ${strategy.alternateCodesB.length} 码`;
  // A cross-omission bets one group when the other is missing: both sizes
  // say more than one count would.
  if (type === "cross-omission") return `A组 ${strategy.crossCodesA.length} 码 · B组 ${strategy.crossCodesB.length} 码`;
  if (type === "recipe-rotation") return `${recipeCount} 份配方 · 筛出多少条就全量下注`;
  const n = strategy.codes.length;
  if (type === "union-monitor") return `${n} 个监控号码 → 保存后 ${n} 条策略，每条只盯 1 个号码、同时下 百/十/个 三个位置`;
  let count = 5;
  if (type === "custom-set") count = n;
  else if (type === "exclude-random") count = strategy.excludeLastDrawDigit ? 8 : 9;
  else if (type === "random-digit-set") count = randomDigitCoverage(strategy).count;
  else if (type === "random-subset") count = randomSubsetCoverage(strategy).count;
  return `${count} 个${strategy.monitorEnabled ? "监控" : "有效"}号码`;
}

export function coverageNotes(strategy) {
  const notes = { randomCount: "", randomCodeCount: "" };
  if (strategy.type === "random-digit-set") {
    const { expanded, picked, count } = randomDigitCoverage(strategy);
    notes.randomCount = picked > 0 && picked < expanded ? `覆盖 ${expanded} 码 · 随机取 ${picked} 码` : `覆盖 ${count} 码`;
  }
  if (strategy.type === "random-subset") {
    const { universe, picked } = randomSubsetCoverage(strategy);
    notes.randomCodeCount = picked > 0 && picked < universe ? `覆盖 ${universe} 码 · 随机取 ${picked} 码` : `覆盖 ${universe} 码（全部号码）`;
  }
  return notes;
}

// ---- preview ----

const SAMPLE_DRAW = Object.freeze({ issue: "000", digits: [1, 2, 3], sum: 6 });
// Said under a preview whose codes come from the sample draw, so that its
// figures are not taken for those of a real round (the card waits for the
// first draw).
export const SAMPLE_DRAW_NOTE = "尚无开奖：以上按示例开奖 1 2 3 计算，首期开奖后按实际开奖重算。";
const DRAWN_CODE_TYPES = new Set(["recipe-rotation", "follow-size", "follow-parity", "exclude-random"]);
const UNION_NOTE =
  "百十个联合监控：每个监控号码各自一条策略（保存后按号码拆分）。每条策略同时盯 百/十/个 三个位置：三个位置都没出现才累计遗漏，满阈值后三个位置各下一注；任一个位置开出就结束这条号码的追号、它回去重新监控；没开出的号码各自继续按自己的阶梯倍投，互不影响。";

function sidePlanText(strategy, side, plan, groupSize, switchWord) {
  const key = side === "b" ? "B" : "A";
  return `${key}组触发 ${groupSize}码 → 实际投注 ${plan.codes.length}码 · 金额 ${formatPoints(getAlternateBaseStake(strategy, side))} · 阶梯 ${getAlternateLadder(strategy, side).join("/")} · ${switchWord} ${getAlternateSwitchLosses(strategy, side)} 次后切换；`;
}

// {text, lines, commands} of the plan the strategy would make next, from the
// workspace's latest draw (a sample draw without one); {error} when the
// strategy cannot make one.
export function strategyPreview(formed, { latestDraw = null, drawHistory = [], settings = {} } = {}) {
  try {
    // A cross-omission is previewed as its first branch (A missing, bet B).
    const strategy = formed.type === "cross-omission" ? expandCrossOmissionStrategies(formed, "single", [])[0] : formed;
    const draw = isObject(latestDraw) ? latestDraw : SAMPLE_DRAW;
    const history = listOf(drawHistory).length > 0 ? drawHistory : [draw];
    const monitored = (strategy.type === "custom-set" && strategy.monitorEnabled) || strategy.type === "cross-omission" || strategy.type === "union-monitor";
    const options = { drawHistory: history };
    let triggered = false;
    if (monitored) {
      const analysis = analyzeStrategyMonitor(strategy, history);
      const codes = listOf(analysis.triggeredCodes);
      triggered = codes.length > 0;
      options.monitorAnalysis = analysis;
      options.monitorTriggerCodes = triggered
        ? codes
        : analysis.aggregation === "group"
          ? listOf(analysis.codes)
          : listOf(analysis.codes).slice(0, 1);
    }
    const runtime = { ...createRuntime(), step: 0, alternateSide: "a" };
    const plan = buildBetPlan(strategy, draw, runtime, settings, options);
    if (!plan) return { text: "本期没有可投注号码", lines: [], commands: [] };
    const percent = formatPercent(plan.hitProbability, 1);
    const cost = formatPoints(plan.roundCost);
    let text = `${monitored ? `${triggered ? "当前达线" : "示例预览"} · ` : ""}命中 ${percent} · 轮成本 ${cost} · ${plan.codes.length}码`;
    const lines = [];
    if (strategy.type === "recipe-rotation") {
      const n = plan.codes.length;
      text = `${n} 条筛出 → 全量 ${n} 码 · 第 ${plan.recipeGroupNumber || 1} 组 / ${plan.recipeNumber ?? "?"} 号配方 · 命中概率 ${percent} · 本轮成本 ${cost} · 提前 45 秒预载，最后 3 秒提交`;
    }
    if (strategy.type === "union-monitor" || strategy.monitorUnionScope === true) lines.push(UNION_NOTE);
    if (strategy.type === "random-digit-set" && strategy.randomCodeCount > 0) {
      lines.push(`这条「随机位数集合」保留了旧的随机取码设置：随机取 ${strategy.randomCodeCount} 码。要单独调整随机取码，请改用「随机选码数」策略。`);
    }
    if (strategy.type === "random-subset") {
      const { universe, count } = randomSubsetCoverage(strategy);
      lines.push(`随机选码数：每期从${PLAY_META[strategy.play].label}的全部 ${universe} 码里随机抽 ${count} 码投注，每期重新抽取；命中后回到第一阶梯。`);
    }
    if (strategy.type === "alternate-set") {
      const planB = buildBetPlan(strategy, draw, { ...runtime, alternateSide: "b" }, settings, options);
      const switchWord = strategy.alternateSwitchMode === "win" ? "连赢" : "连输";
      const direction = directionTexts("alternate-set")[strategy.alternateDirection === "reverse" ? "reverse" : "positive"];
      const wait = readInteger(strategy.alternateOmissionWait, 0, 0);
      lines.push(
        `${direction} · ${switchWord}切换；` +
          sidePlanText(strategy, "a", plan, strategy.alternateCodesA.length, switchWord) +
          sidePlanText(strategy, "b", planB, strategy.alternateCodesB.length, switchWord) +
          (wait > 0 ? `（切换后等待遗漏 ${wait} 期）` : ""),
      );
    }
    if (draw === SAMPLE_DRAW && DRAWN_CODE_TYPES.has(strategy.type)) lines.push(SAMPLE_DRAW_NOTE);
    return { text, lines, commands: listOf(plan.commands).map(textOf) };
  } catch (error) {
    return { error: errorText(error, "预览失败") };
  }
}

// ---- saving ----

// The refusal of a save, or "" when the strategy may be saved.
export function saveRefusal(strategy) {
  if (!strategy.name) return "请填写策略名称";
  if (strategy.type === "recipe-rotation") {
    if (listOf(strategy.recipes).length === 0) return "组码轮换至少需要导入或粘贴 1 份配方";
    try {
      normalizeRecipeRotationStrategy(strategy);
    } catch (error) {
      return textOf(error?.message ?? error);
    }
  }
  if ((strategy.type === "custom-set" || strategy.type === "union-monitor") && strategy.codes.length === 0) return "没有有效号码";
  if (strategy.type === "cross-omission" && (strategy.crossCodesA.length === 0 || strategy.crossCodesB.length === 0)) {
    return "A组和B组都必须录入有效号码";
  }
  if (strategy.type === "alternate-set" && (strategy.alternateCodesA.length === 0 || strategy.alternateCodesB.length === 0)) {
    return "A组和B组都必须录入有效号码";
  }
  return "";
}

// One text per stored definition, whatever the order of its keys.
function definitionText(strategy) {
  const sorted = (value) => {
    if (Array.isArray(value)) return value.map(sorted);
    if (!isObject(value)) return value;
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])]));
  };
  return JSON.stringify(sorted(normalizeWorkspaceStrategy(strategy)));
}

// A union member names its digit; one saved without that name is known by
// its one code, so that a save finds it again.
function withUnionCode(member) {
  if (member.type !== "union-monitor" || textOf(member.monitorUnionCode)) return member;
  const codes = listOf(strategyWithCodes(member).codes);
  return codes.length === 1 ? { ...member, monitorUnionCode: codes[0] } : member;
}

// The strategies a form's strategy stands for: a cross-omission's two
// branches, a union monitor's one strategy per digit, else itself. Members
// of the group already saved keep their ids, switches and execution modes.
function expandForSave(strategy, list) {
  let expanded = [strategy];
  if (strategy.type === "cross-omission") expanded = expandCrossOmissionStrategies(strategy, "single", list);
  else if (strategy.type === "union-monitor") expanded = expandMonitorStrategies(strategy, "union", list);
  const byId = new Map(list.map((entry) => [textOf(entry.id), entry]));
  return expanded.map((member) => {
    const existing = byId.get(textOf(member.id));
    return existing ? { ...member, enabled: existing.enabled === true, executionMode: existing.executionMode } : member;
  });
}

// What a save writes: {strategies, replaceIds}. `baseline` is the strategy
// the form made when it opened, so a member whose expansion is the same as
// then is one the user did not change. The edited strategy is written again
// (a fresh run that keeps its records); another member of its group only
// when it changed or is new, so the others keep their runs as they are; of a
// union group, which its card edits as a whole, no member unless it changed.
// Members the edit no longer holds (a digit taken out, the other branches
// of a cross group) are replaced. Nothing else is replaced: a strategy saved
// again under its id keeps its place and its records.
export function strategiesToSave(strategy, { saved = null, baseline = null, current = [] } = {}) {
  const list = listOf(current).filter(isObject).map(withUnionCode);
  const expanded = expandForSave(strategy, list);
  let before = new Map();
  if (saved && baseline) {
    try {
      before = new Map(expandForSave(baseline, list).map((member) => [textOf(member.id), definitionText(member)]));
    } catch {
      // a baseline that no longer expands: every member counts as changed
    }
  }
  let members = [];
  if (saved?.type === "cross-omission") members = groupMembers(list, "crossGroupId", textOf(saved.crossGroupId));
  if (saved?.type === "union-monitor") members = unionGroupOf(list, saved);
  const editedId = saved?.type === "union-monitor" && strategy.type === "union-monitor" ? "" : textOf(saved?.id);
  const strategies = expanded.filter((member) => {
    const id = textOf(member.id);
    return id === editedId || before.get(id) !== definitionText(member);
  });
  const kept = new Set(expanded.map((member) => textOf(member.id)));
  const replaceIds = members.map((member) => textOf(member.id)).filter((id) => id && !kept.has(id));
  return { strategies, replaceIds };
}

function groupMembers(strategies, key, id) {
  return id ? listOf(strategies).filter((other) => isObject(other) && textOf(other[key]) === id) : [];
}
