// The manual, text and template panels: using what their fields hold, and
// filled again from a strategy when one is restored, applied or chosen.

import { BACKTEST_STRATEGY_CATALOG } from "../shared/backtest-strategy-catalog.js";
import { decodeBacktestText } from "../shared/text-decoding.js";
import { el, replaceContent } from "../ui/dom.js";
import { errorMessage, pageFields, setStatus, showToast } from "./page.js";
import { field, manualStrategy, monitorOptions, numberOr, templateRecipes, templateStrategy, templateType } from "./panel-strategies.js";
import { strategySummary } from "./plan-summary.js";
import { setSource, setStrategy, slotOf } from "./state.js";
import { TEXT_KIND_LABELS, parseTextInput } from "./text-input.js";

const ONE_DIGIT_TYPES = new Set(["follow-size", "follow-parity", "exclude-random", "union-monitor"]);
const PLAYS = new Set(["one", "two", "three"]);

function codesText(strategy, listKey, textKey) {
  return Array.isArray(strategy[listKey]) ? strategy[listKey].join(" ") : String(strategy[textKey] ?? "");
}

// ---- monitor options (manual and text panels) ----

// The options are hidden and disabled while the box is unticked.
export function alignMonitor(page, prefix) {
  const enabled = field(page, `${prefix}-monitor-enabled`).checked;
  const options = field(page, `${prefix}-monitor-options`);
  options.hidden = !enabled;
  for (const control of options.querySelectorAll("input, select")) control.disabled = !enabled;
}

function fillMonitor(page, prefix, strategy) {
  field(page, `${prefix}-monitor-enabled`).checked = strategy.monitorEnabled === true;
  field(page, `${prefix}-monitor-mode`).value = strategy.monitorMode === "streak" ? "streak" : "miss";
  field(page, `${prefix}-monitor-threshold`).value = String(numberOr(strategy.triggerThreshold, 10));
  field(page, `${prefix}-monitor-direction`).value = strategy.monitorDirection === "reverse" ? "reverse" : "positive";
  alignMonitor(page, prefix);
}

// ---- manual panel ----

export function alignManualFields(page) {
  const play = page.ui.manualPlay.value;
  page.ui.manualPositionField.hidden = play !== "one";
  page.ui.manualPairField.hidden = play !== "two";
}

export function useManual(page) {
  try {
    const strategy = setStrategy(page, manualStrategy(page));
    setStatus(page.ui.manualStatus, `已使用 ${strategy.codes.length} 个号码`, "success");
  } catch (error) {
    setStatus(page.ui.manualStatus, errorMessage(error), "error");
  }
}

function fillManualFields(page, strategy) {
  page.ui.manualPlay.value = PLAYS.has(strategy.play) ? strategy.play : "three";
  page.ui.manualPosition.value = String(numberOr(strategy.position, 0));
  page.ui.manualPair.value = ["front", "cross", "back"].includes(strategy.pair) ? strategy.pair : "front";
  page.ui.manualCodes.value = codesText(strategy, "codes", "codesText");
  fillMonitor(page, "manual", strategy);
  alignManualFields(page);
}

// ---- text panel ----

export function parseText(page, statusPrefix = "") {
  try {
    const result = parseTextInput(page.ui.textInput.value, { settings: pageFields(page), monitor: monitorOptions(page, "text") });
    if (result.kind === "strategy" && result.recipes) page.parsedRecipes = { text: null, recipes: result.recipes };
    const strategy = setStrategy(page, result.strategy);
    page.textStrategy = strategy;
    const head = statusPrefix || `已识别为${TEXT_KIND_LABELS[result.kind]}：`;
    setStatus(page.ui.textStatus, `${head}${strategySummary(strategy)}`, "success");
    return strategy;
  } catch (error) {
    page.textStrategy = null;
    setStatus(page.ui.textStatus, errorMessage(error), "error");
    return null;
  }
}

// A chosen file into the text panel, then parsed; "导入配置" of the
// template panel lands in the text source.
export async function importTextFile(page, input, { toTextSource = false } = {}) {
  const file = input.files?.[0];
  if (!file) return;
  try {
    const text = decodeBacktestText(new Uint8Array(await file.arrayBuffer()));
    page.ui.textInput.value = text;
    showToast(page, `已读取 ${file.name}`);
    if (toTextSource) setSource(page, "text");
    parseText(page, "已识别并应用：");
  } catch (error) {
    setStatus(page.ui.textStatus, errorMessage(error), "error");
  } finally {
    input.value = "";
  }
}

// ---- template panel ----

// Which field groups the template panel shows for a type.
export function templateGroups(type, play, monitorTicked) {
  const digitType = !ONE_DIGIT_TYPES.has(type) && type !== "recipe-rotation";
  return {
    play: digitType,
    position: ["follow-size", "follow-parity", "exclude-random"].includes(type) || (digitType && play === "one"),
    pair: digitType && play === "two",
    codes: ["custom-set", "trend-monitor", "union-monitor"].includes(type),
    ab: type === "cross-omission" || type === "alternate-set",
    "monitor-box": type === "custom-set" || type === "trend-monitor",
    monitor: ["union-monitor", "cross-omission", "trend-monitor"].includes(type) || (type === "custom-set" && monitorTicked),
    cross: type === "cross-omission",
    "random-digits": type === "random-digit-set" || type === "random-subset",
    "random-codes": type === "random-subset",
    switch: type === "alternate-set",
    recipes: type === "recipe-rotation",
  };
}

function renderTemplateChoices(page) {
  const chosen = templateType(page);
  page.templateType = chosen;
  const container = page.ui.strategyChoices;
  if (container.childElementCount === BACKTEST_STRATEGY_CATALOG.length) {
    for (const radio of container.querySelectorAll("input")) radio.checked = radio.value === chosen;
    return;
  }
  replaceContent(
    container,
    BACKTEST_STRATEGY_CATALOG.map((item) =>
      el(
        "label",
        { class: "choice" },
        el("input", { type: "radio", name: "strategy-type", value: item.type, checked: item.type === chosen }),
        el("strong", { text: item.label }),
        el("span", { text: item.description }),
      ),
    ),
  );
}

export function renderTemplateGroups(page) {
  const type = templateType(page);
  const box = page.ui.templateMonitorEnabled;
  if (type === "trend-monitor") box.checked = true;
  box.disabled = type === "trend-monitor";
  const groups = templateGroups(type, page.ui.templatePlay.value, box.checked);
  for (const node of page.doc.querySelectorAll("[data-template-group]")) node.hidden = !groups[node.dataset.templateGroup];
  page.ui.templateCodesLabel.textContent = type === "union-monitor" ? "监控号码" : "号码";
}

export function renderTemplate(page) {
  renderTemplateChoices(page);
  renderTemplateGroups(page);
}

export function reportTemplateRecipes(page) {
  try {
    setStatus(page.ui.templateRecipeStatus, `已解析 ${templateRecipes(page).length} 份配方`, "success");
  } catch (error) {
    setStatus(page.ui.templateRecipeStatus, errorMessage(error), "error");
  }
}

export function useTemplate(page) {
  try {
    setStrategy(page, templateStrategy(page));
    setStatus(page.ui.templateStatus, "策略已应用到本次回测", "success");
  } catch (error) {
    setStatus(page.ui.templateStatus, errorMessage(error), "error");
  }
}

function recipeText(recipes) {
  return recipes.every((recipe) => typeof recipe?.raw === "string")
    ? recipes.map((recipe) => recipe.raw).join("\n\n")
    : JSON.stringify({ recipes });
}

function setValue(page, id, value) {
  page.ui[id].value = String(value);
}

export function fillTemplateFields(page, strategy) {
  setValue(page, "templatePlay", PLAYS.has(strategy.play) ? strategy.play : "three");
  setValue(page, "templatePosition", numberOr(strategy.position, 0));
  setValue(page, "templatePair", ["front", "cross", "back"].includes(strategy.pair) ? strategy.pair : "front");
  setValue(page, "templateCodes", codesText(strategy, "codes", "codesText"));
  const alternate = Array.isArray(strategy.alternateCodesA) || Array.isArray(strategy.alternateCodesB);
  setValue(page, "templateCodesA", codesText(strategy, alternate ? "alternateCodesA" : "crossCodesA", alternate ? "alternateCodesAText" : "crossCodesAText"));
  setValue(page, "templateCodesB", codesText(strategy, alternate ? "alternateCodesB" : "crossCodesB", alternate ? "alternateCodesBText" : "crossCodesBText"));
  setValue(page, "templateMonitorMode", strategy.monitorMode === "streak" ? "streak" : "miss");
  setValue(page, "templateThreshold", numberOr(strategy.triggerThreshold, 10));
  setValue(page, "templateDirection", strategy.monitorDirection === "reverse" ? "reverse" : "positive");
  page.ui.templateMonitorEnabled.checked = strategy.type === "trend-monitor" || strategy.monitorEnabled === true;
  setValue(page, "templateThresholdA", numberOr(strategy.crossThresholdA, 10));
  setValue(page, "templateThresholdB", numberOr(strategy.crossThresholdB, 10));
  setValue(page, "templateCrossBranch", strategy.crossBranch === "b-to-a" ? "b-to-a" : "a-to-b");
  setValue(page, "templateRandomDigits", numberOr(strategy.randomDigitCount, 3));
  setValue(page, "templateRandomCodes", numberOr(strategy.randomCodeCount, 50));
  setValue(page, "templateSwitchMode", strategy.alternateSwitchMode === "win" ? "win" : "loss");
  setValue(page, "templateSwitchCount", numberOr(strategy.alternateSwitchLossesA, 1));
  setValue(page, "templateOmissionWait", numberOr(strategy.alternateOmissionWait, 0));
  if (Array.isArray(strategy.recipes) && strategy.recipes.length) {
    const text = recipeText(strategy.recipes);
    page.ui.templateRecipeText.value = text;
    page.parsedRecipes = { text, recipes: strategy.recipes };
    if (strategy.rotation) {
      setValue(page, "templateGroupSize", numberOr(strategy.rotation.groupSize, 6));
      setValue(page, "templateGroupCount", numberOr(strategy.rotation.groupCount, 5));
      setValue(page, "templateWithinGroup", strategy.rotation.withinGroupMode === "union" ? "union" : "sequence");
    }
    setValue(page, "templateLadderLevels", numberOr(strategy.recipeLadderLevels, 9));
    setValue(page, "templateMissesPerLevel", numberOr(strategy.recipeMissesPerLevel, 1));
    setStatus(page.ui.templateRecipeStatus, `已载入 ${strategy.recipes.length} 份配方`);
  }
  renderTemplateGroups(page);
}

// A strategy set: the template panel shows it.
export function templateFollowsStrategy(page, { strategy }) {
  if (!strategy) return;
  renderTemplate(page);
  fillTemplateFields(page, strategy);
}

// Another source chosen: its strategy fills the template panel, and the
// manual panel when it is the manual source's.
export function panelsFollowSource(page) {
  const strategy = slotOf(page).strategy;
  if (!strategy) return;
  renderTemplate(page);
  fillTemplateFields(page, strategy);
  if (page.source === "manual") fillManualFields(page, strategy);
}
