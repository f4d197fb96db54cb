// The strategy types that the backtest page offers, and the conversion of its
// loose form values into a complete strategy record that the backtest runs.

import { PAIR_POSITIONS, getPlayMeta, hasOwnKey, isPlayId } from "./constants.js";
import { toFiniteNumber } from "./math.js";
import { binaryRecipeLadder, buildRecipeGroups } from "./recipe.js";

export const BACKTEST_STRATEGY_CATALOG = Object.freeze(
  [
    ["follow-size", "跟随大小", "按上期指定位置的大或小，投注同一类别。"],
    ["follow-parity", "跟随单双", "按上期指定位置的单或双，投注同一类别。"],
    ["exclude-random", "随机排除一号", "每个位置随机排除一个数字，可选同时排除上期本位。"],
    ["random-digit-set", "随机位数集合", "每期随机选择数字集合，再展开为一定、二定或三定号码。"],
    ["random-subset", "随机选码数", "每期从玩法全部号码中随机抽取指定注数。"],
    ["recipe-rotation", "组码轮换", "导入 77 段配方，按组和顺序轮换筛选号码。"],
    ["custom-set", "手工号码组", "直接输入固定号码，支持一定、二定和三定。"],
    ["union-monitor", "百十个联合监控", "一个号码在百十个三个位置一起监控、一起投注。"],
    ["cross-omission", "AB 互投遗漏", "A 组遗漏后投 B，B 组遗漏后投 A。"],
    ["alternate-set", "A/B 交替跟投", "A、B 两组交替投注，按连中或连错条件切换。"],
    ["trend-monitor", "遗漏/连开监控", "号码或号码组达到遗漏、连开阈值后开始投注。"],
  ].map(([type, label, description]) => Object.freeze({ type, label, description })),
);

const MIN_STAKE = 0.0001;
const DEFAULT_STAKE = 0.1;
const NAME_LIMIT = 80;
const ONE_DIGIT_TYPES = new Set(["follow-size", "follow-parity", "exclude-random", "union-monitor"]);

export function strategyCatalogItem(type) {
  return BACKTEST_STRATEGY_CATALOG.find((item) => item.type === type) || null;
}

function fail(message) {
  throw new Error(message);
}

function asText(value) {
  if (value === undefined || value === null) return "";
  return Array.isArray(value) ? value.join(",") : String(value);
}

// Blank text reads as 0; an absent or unreadable value takes the default.
export function readFormNumber(value, fallback) {
  return value === undefined || value === null ? fallback : toFiniteNumber(value, fallback);
}

export function readFormInteger(value, min, max, fallback) {
  return Math.min(max, Math.max(min, Math.floor(readFormNumber(value, fallback))));
}

export function readFormStake(value, fallback = DEFAULT_STAKE) {
  return Math.max(MIN_STAKE, readFormNumber(value, fallback));
}

// Multipliers above 0 from a list or a text; none gives a copy of the fallback.
export function readFormLadder(value, fallback = [1]) {
  const entries = Array.isArray(value) ? value : asText(value).split(/[\s,，、]+/);
  const ladder = entries.map((entry) => readFormNumber(entry, NaN)).filter((factor) => factor > 0);
  return ladder.length ? ladder : [...fallback];
}

// Runs of digits; a run as long as a code is one, a run of a multiple of that
// length is cut into consecutive codes, anything else is dropped.
function readCodeList(value, codeLength) {
  const pieces = (Array.isArray(value) ? value : [value]).flatMap((item) => asText(item).split(/[^0-9]+/));
  const codes = new Set();
  for (const piece of pieces) {
    if (!piece || piece.length % codeLength !== 0) continue;
    for (let start = 0; start < piece.length; start += codeLength) codes.add(piece.slice(start, start + codeLength));
  }
  return [...codes];
}

function inferPlay(type, input) {
  if (type === "recipe-rotation") return "three";
  if (ONE_DIGIT_TYPES.has(type)) return "one";
  if (isPlayId(input.play)) return input.play;
  const source = [input.codes, input.crossCodesA, input.alternateCodesA].find((value) => value !== undefined && value !== null);
  const digits = asText(source).match(/[0-9]+/)?.[0] ?? "";
  return { 1: "one", 2: "two", 3: "three" }[digits.length] || "three";
}

function randomSuffix() {
  const values = new Uint32Array(5);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(values);
  else values.forEach((_, index) => (values[index] = Math.floor(Math.random() * 36)));
  return [...values].map((value) => (value % 36).toString(36)).join("");
}

function defaultCommandTemplate(play) {
  return play === "three" ? "{codes}各{stake}" : "{position}{digits}各{stake}";
}

function baseStrategy(type, label, play, input) {
  const id = asText(input.id);
  const name = [...asText(input.name ?? label).trim()].slice(0, NAME_LIMIT).join("") || label;
  const template = asText(input.commandTemplate);
  return {
    id: id || `web-${type}-${Date.now().toString(36)}-${randomSuffix()}`,
    name,
    type,
    enabled: true,
    executionMode: "inherit",
    play,
    position: readFormInteger(input.position, 0, 2, 0),
    pair: hasOwnKey(PAIR_POSITIONS, input.pair) ? input.pair : "front",
    baseStake: readFormStake(input.baseStake),
    ladder: readFormLadder(input.ladder),
    maxRounds: readFormInteger(input.maxRounds, 0, 100000, 0),
    onLadderEnd: input.onLadderEnd === "stop" ? "stop" : "reset",
    commandTemplate: template || defaultCommandTemplate(play),
  };
}

function directionOf(input) {
  return input.direction === "reverse" ? "reverse" : "positive";
}

function threshold(value) {
  return readFormInteger(value, 1, 500, 10);
}

function campaignRounds(value) {
  return readFormInteger(value, 0, 500, 0);
}

function monitorBlock(input) {
  return {
    monitorMode: input.monitorMode === "streak" ? "streak" : "miss",
    monitorAggregation: "group",
    monitorDirection: directionOf(input),
    triggerThreshold: threshold(input.threshold),
    monitorCampaignRounds: campaignRounds(input.campaignRounds),
    monitorLadderEndAction: input.ladderEndAction === "reobserve" ? "reobserve" : "continue",
  };
}

function requiredCodes(value, codeLength, message) {
  const codes = readCodeList(value, codeLength);
  if (!codes.length) fail(message);
  return codes;
}

function recipeRotationFields(base, input) {
  const recipes = Array.isArray(input.recipes) ? structuredClone(input.recipes) : [];
  if (!recipes.length) fail("组码轮换至少需要一份配方");
  const recipeLadderLevels = readFormInteger(input.recipeLadderLevels, 1, 20, 9);
  const rotation = input.rotation && typeof input.rotation === "object" ? input.rotation : {};
  const groupSize = readFormInteger(rotation.groupSize, 1, 30, 6);
  const groupCount = readFormInteger(rotation.groupCount, 1, 30, Math.max(1, Math.ceil(recipes.length / groupSize)));
  const givenGroups = Array.isArray(rotation.groups) && rotation.groups.length
    ? rotation.groups
        .map((group) => (Array.isArray(group) ? group : []).map(Number).filter(Number.isFinite))
        .filter((group) => group.length)
    : null;
  const groups = givenGroups ?? buildRecipeGroups(recipes.map((recipe) => recipe?.number), groupSize, groupCount);
  return {
    ...base,
    play: "three",
    position: 0,
    pair: "front",
    recipes,
    rotation: {
      groupSize,
      groupCount,
      groups,
      withinGroupMode: rotation.withinGroupMode === "union" ? "union" : "sequence",
    },
    recipeLadderLevels,
    recipeMissesPerLevel: readFormInteger(input.recipeMissesPerLevel, 1, 100, 1),
    ladder: readFormLadder(input.ladder, binaryRecipeLadder(recipeLadderLevels)),
    commandTemplate: "{codes}各{stake}",
  };
}

function crossOmissionFields(base, input, codeLength) {
  const crossCodesA = readCodeList(input.crossCodesA, codeLength);
  const crossCodesB = readCodeList(input.crossCodesB, codeLength);
  if (!crossCodesA.length || !crossCodesB.length) fail("A 组和 B 组都必须填写有效号码");
  const crossBranch = input.crossBranch === "b-to-a" ? "b-to-a" : "a-to-b";
  const crossThresholdA = threshold(input.thresholdA);
  const crossThresholdB = threshold(input.thresholdB);
  const fromA = crossBranch === "a-to-b";
  const trigger = fromA ? crossCodesA : crossCodesB;
  return {
    ...base,
    play: "one",
    commandTemplate: asText(input.commandTemplate) || defaultCommandTemplate("one"),
    codes: trigger,
    codesText: trigger.join(" "),
    crossBetCodes: fromA ? crossCodesB : crossCodesA,
    monitorMode: "miss",
    triggerThreshold: fromA ? crossThresholdA : crossThresholdB,
    crossCodesA,
    crossCodesB,
    crossCodesAText: crossCodesA.join(" "),
    crossCodesBText: crossCodesB.join(" "),
    crossThresholdA,
    crossThresholdB,
    crossCampaignRounds: campaignRounds(input.campaignRounds),
    monitorDirection: directionOf(input),
    crossBranch,
    crossTriggerLabel: fromA ? "A" : "B",
    crossBetLabel: fromA ? "B" : "A",
  };
}

function alternateSetFields(base, input, codeLength) {
  const alternateCodesA = readCodeList(input.alternateCodesA, codeLength);
  const alternateCodesB = readCodeList(input.alternateCodesB, codeLength);
  if (!alternateCodesA.length || !alternateCodesB.length) fail("A/B 两组都必须填写有效号码");
  const alternateBaseStakeA = readFormStake(input.baseStake, base.baseStake);
  const alternateLadderA = readFormLadder(input.alternateLadderA, base.ladder);
  const switchCount = readFormInteger(input.switchCount, 1, 500, 1);
  return {
    ...base,
    alternateCodesA,
    alternateCodesB,
    alternateCodesAText: alternateCodesA.join(" "),
    alternateCodesBText: alternateCodesB.join(" "),
    alternateBaseStakeA,
    alternateBaseStakeB: readFormStake(input.alternateBaseStakeB, alternateBaseStakeA),
    alternateLadderA,
    alternateLadderB: readFormLadder(input.alternateLadderB, alternateLadderA),
    alternateSwitchLossesA: switchCount,
    alternateSwitchLossesB: switchCount,
    alternateDirection: directionOf(input),
    alternateSwitchMode: input.switchMode === "win" ? "win" : "loss",
    alternateOmissionWait: readFormInteger(input.omissionWait, 0, 500, 0),
  };
}

export function buildBacktestStrategy(type, input = {}) {
  const item = strategyCatalogItem(type);
  if (!item) fail("未知回测策略类型");
  const form = input && typeof input === "object" ? input : {};
  const play = inferPlay(type, form);
  const { codeLength, universe } = getPlayMeta(play);
  const base = baseStrategy(type, item.label, play, form);

  switch (type) {
    case "exclude-random":
      return { ...base, excludeLastDrawDigit: form.excludeLastDrawDigit === true };
    case "random-digit-set":
      return {
        ...base,
        randomDigitCount: readFormInteger(form.randomDigitCount, 1, 10, 3),
        randomCodeCount: readFormInteger(form.randomCodeCount, 0, universe, 0),
      };
    case "random-subset":
      return { ...base, randomCodeCount: readFormInteger(form.randomCodeCount, 0, universe, 50) };
    case "recipe-rotation":
      return recipeRotationFields(base, form);
    case "custom-set": {
      const codes = requiredCodes(form.codes, codeLength, "请填写至少一个有效号码");
      const strategy = { ...base, codes, codesText: codes.join(" ") };
      return form.monitorEnabled === true ? { ...strategy, monitorEnabled: true, ...monitorBlock(form) } : strategy;
    }
    case "trend-monitor": {
      const codes = requiredCodes(form.codes, codeLength, "请填写至少一个监控号码");
      return { ...base, codes, codesText: codes.join(" "), ...monitorBlock(form) };
    }
    case "union-monitor": {
      const codes = requiredCodes(form.codes, 1, "请填写至少一个联合监控号码");
      const { monitorMode, monitorDirection, triggerThreshold, monitorCampaignRounds } = monitorBlock(form);
      return {
        ...base,
        play: "one",
        codes,
        codesText: codes.join(" "),
        monitorMode,
        monitorDirection,
        triggerThreshold,
        monitorCampaignRounds,
        monitorAggregation: "per-code",
        monitorScope: "union",
        monitorUnionScope: true,
        betPositions: [0, 1, 2],
      };
    }
    case "cross-omission":
      return crossOmissionFields(base, form, codeLength);
    case "alternate-set":
      return alternateSetFields(base, form, codeLength);
    default:
      return base;
  }
}
