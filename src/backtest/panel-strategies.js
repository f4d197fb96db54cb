// The strategies the manual, text and template panels hold, read from their
// fields as a run or "使用" takes them.

import { BACKTEST_STRATEGY_CATALOG, buildBacktestStrategy, strategyCatalogItem } from "../shared/backtest-strategy-catalog.js";
import { buildRecipeGroups, parseRecipeText } from "../shared/recipe.js";
import { pageFields } from "./page.js";
import { setStrategy } from "./state.js";
import { parseTextInput, splitTextBlocks } from "./text-input.js";

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function field(page, id) {
  return page.doc.getElementById(id);
}

export function numberOr(value, fallback) {
  const number = Number(value);
  return value === undefined || value === null || value === "" || !Number.isFinite(number) ? fallback : number;
}

export function monitorOptions(page, prefix) {
  return {
    monitorEnabled: field(page, `${prefix}-monitor-enabled`).checked,
    monitorMode: field(page, `${prefix}-monitor-mode`).value === "streak" ? "streak" : "miss",
    threshold: numberOr(field(page, `${prefix}-monitor-threshold`).value, 10),
    direction: field(page, `${prefix}-monitor-direction`).value === "reverse" ? "reverse" : "positive",
  };
}

export function manualStrategy(page) {
  if (!page.ui.manualCodes.value.trim()) throw new Error("请填写手工号码");
  return buildBacktestStrategy("custom-set", {
    ...pageFields(page),
    ...monitorOptions(page, "manual"),
    name: "手工输入",
    play: page.ui.manualPlay.value,
    position: page.ui.manualPosition.value,
    pair: page.ui.manualPair.value,
    codes: page.ui.manualCodes.value,
  });
}

// The text strategy of a run: parsed now when none is held; a custom set
// takes the panel's current monitor options.
export function textRunStrategy(page) {
  if (!page.textStrategy) {
    const result = parseTextInput(page.ui.textInput.value, { settings: pageFields(page), monitor: monitorOptions(page, "text") });
    page.textStrategy = setStrategy(page, result.strategy, { persist: false });
  }
  const strategy = page.textStrategy;
  if (strategy.type !== "custom-set") return strategy;
  const rebuilt = buildBacktestStrategy("custom-set", { ...strategy, ...monitorOptions(page, "text") });
  return { ...rebuilt, id: strategy.id, inputSource: strategy.inputSource };
}

export function templateType(page) {
  return strategyCatalogItem(page.templateType) ? page.templateType : BACKTEST_STRATEGY_CATALOG[0].type;
}

function readJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The recipes of the recipe field, parsed again only when its text changed.
export function templateRecipes(page) {
  const text = page.ui.templateRecipeText.value;
  if (!text.trim()) throw new Error("请粘贴配方文本或导入组码轮换 JSON");
  if (text !== page.parsedRecipes.text) {
    const json = readJson(text.trim());
    const recipes =
      isRecord(json) && Array.isArray(json.recipes)
        ? json.recipes
        : splitTextBlocks(text).map((block, index) => parseRecipeText(block, { number: index + 1, name: `配方${index + 1}` }));
    page.parsedRecipes = { text, recipes };
  }
  if (!page.parsedRecipes.recipes.length) throw new Error("没有解析到配方");
  return page.parsedRecipes.recipes;
}

function fieldValue(page, id) {
  return page.ui[id].value;
}

export function templateStrategy(page) {
  const type = templateType(page);
  const a = fieldValue(page, "templateCodesA");
  const b = fieldValue(page, "templateCodesB");
  const input = {
    ...pageFields(page),
    play: fieldValue(page, "templatePlay"),
    position: fieldValue(page, "templatePosition"),
    pair: fieldValue(page, "templatePair"),
    codes: fieldValue(page, "templateCodes"),
    crossCodesA: a,
    crossCodesB: b,
    alternateCodesA: a,
    alternateCodesB: b,
    monitorMode: fieldValue(page, "templateMonitorMode"),
    threshold: fieldValue(page, "templateThreshold"),
    direction: fieldValue(page, "templateDirection"),
    monitorEnabled: type === "custom-set" && page.ui.templateMonitorEnabled.checked,
    thresholdA: fieldValue(page, "templateThresholdA"),
    thresholdB: fieldValue(page, "templateThresholdB"),
    crossBranch: fieldValue(page, "templateCrossBranch"),
    randomDigitCount: fieldValue(page, "templateRandomDigits"),
    randomCodeCount: type === "random-subset" ? fieldValue(page, "templateRandomCodes") : 0,
    switchMode: fieldValue(page, "templateSwitchMode"),
    switchCount: fieldValue(page, "templateSwitchCount"),
    omissionWait: fieldValue(page, "templateOmissionWait"),
    recipeLadderLevels: fieldValue(page, "templateLadderLevels"),
    recipeMissesPerLevel: fieldValue(page, "templateMissesPerLevel"),
  };
  if (type === "recipe-rotation") {
    const recipes = templateRecipes(page);
    const groupSize = Math.max(1, Math.floor(numberOr(fieldValue(page, "templateGroupSize"), 6)) || 6);
    const groupCount = Math.max(1, Math.floor(numberOr(fieldValue(page, "templateGroupCount"), Math.ceil(recipes.length / groupSize))) || 1);
    input.recipes = recipes;
    input.rotation = {
      groupSize,
      groupCount,
      groups: buildRecipeGroups(recipes.map((recipe) => recipe?.number), groupSize, groupCount),
      withinGroupMode: fieldValue(page, "templateWithinGroup"),
    };
  }
  return buildBacktestStrategy(type, input);
}
