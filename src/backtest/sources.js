// The four code sources of the page (filter, manual, text, template): the
// current strategy of each, switching between them, the plan line and the
// strategies kept in session storage for the browser session.

import { strategyCatalogItem } from "../shared/backtest-strategy-catalog.js";
import { filterOutputOf } from "./filter-message.js";
import { showPreviewResult } from "./filter-panel.js";
import { renderResults, renderRecentRuns } from "./hosted-results.js";
import { loadRun, renderRunState } from "./hosted-runs.js";
import {
  SOURCE_STORAGE_KEY,
  STRATEGY_STORAGE_KEY,
  readSessionJson,
  setStatus,
  slotOf,
  writeSession,
} from "./page.js";
import { CODE_SOURCES, capitalLine, isCodeSource, strategySummary } from "./plan-summary.js";
import { fillManualFields, fillTemplateFields, renderTemplate } from "./strategy-panels.js";

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function pageStrategy(value, source) {
  return { ...value, enabled: true, executionMode: "inherit", inputSource: source };
}

export function persistStrategies(page) {
  const bySource = {};
  for (const source of CODE_SOURCES) {
    if (page.slots[source].strategy) bySource[source] = page.slots[source].strategy;
  }
  writeSession(page, STRATEGY_STORAGE_KEY, JSON.stringify({ version: 2, source: page.source, bySource }));
}

export function renderPlan(page) {
  const strategy = slotOf(page).strategy;
  page.ui.strategySummary.textContent = strategySummary(strategy);
  const { amount, note } = capitalLine(strategy, { stake: page.ui.strategyStake.value, ladder: page.ui.strategyLadder.value });
  page.ui.capitalNeeded.textContent = amount;
  page.ui.capitalNote.textContent = note;
}

// The current source's strategy becomes `value` (with enabled true, execution
// "inherit" and its source); the template panel follows it.
export function setStrategy(page, value, { persist = true } = {}) {
  if (!isRecord(value)) throw new Error("策略必须是对象");
  const strategy = pageStrategy(value, isCodeSource(value.inputSource) ? value.inputSource : page.source);
  slotOf(page).strategy = strategy;
  if (strategyCatalogItem(strategy.type)) page.templateType = strategy.type;
  renderPlan(page);
  renderTemplate(page);
  fillTemplateFields(page, strategy);
  if (persist) persistStrategies(page);
  return strategy;
}

// Drops the current strategy of a source.
export function dropStrategy(page, source) {
  page.slots[source].strategy = null;
  renderPlan(page);
  persistStrategies(page);
}

function showSourcePanels(page) {
  for (const radio of page.doc.querySelectorAll('input[name="source-mode"]')) radio.checked = radio.value === page.source;
  for (const panel of page.doc.querySelectorAll(".source-panel")) panel.hidden = panel.dataset.source !== page.source;
}

// Shows a source's panel with what it holds.
export function switchSource(page, name) {
  page.source = isCodeSource(name) ? name : "filter";
  showSourcePanels(page);
  const slot = slotOf(page);
  renderPlan(page);
  if (page.source === "filter") showPreviewResult(page, slot.previewCodes.length > 0);
  if (slot.strategy) {
    renderTemplate(page);
    fillTemplateFields(page, slot.strategy);
    if (page.source === "manual") fillManualFields(page, slot.strategy);
    if (page.source === "text") page.textStrategy = slot.strategy;
  }
  writeSession(page, SOURCE_STORAGE_KEY, page.source);
  if (page.embed) return;
  renderRunState(page);
  renderResults(page);
  renderRecentRuns(page);
  if (slot.run?.status === "completed" && !slot.run.summary) loadRun(page, slot.run.id, { scroll: false }).catch(() => {});
}

// The strategies kept for this browser session, each under its source.
export function restoreSavedStrategies(page) {
  const stored = readSessionJson(page, STRATEGY_STORAGE_KEY);
  if (stored === null) return;
  if (!isRecord(stored)) {
    writeSession(page, STRATEGY_STORAGE_KEY, null);
    return;
  }
  const bySource =
    stored.version === 2 && isRecord(stored.bySource)
      ? stored.bySource
      : { [isCodeSource(stored.inputSource) ? stored.inputSource : "strategy"]: stored };
  for (const [source, value] of Object.entries(bySource)) {
    if (!isCodeSource(source) || !isRecord(value) || !value.type) continue;
    const strategy = pageStrategy(value, source);
    page.slots[source].strategy = strategy;
    if (source === "filter") page.slots.filter.previewCodes = Array.isArray(strategy.codes) ? strategy.codes.map(String) : [];
  }
  const filter = page.slots.filter;
  if (filter.strategy && filter.previewCodes.length) {
    const { play, pair } = filterOutputOf(filter.strategy.play, filter.strategy.pair);
    page.ui.filterPlay.value = play;
    page.ui.filterPair.value = pair;
    page.ui.filterPairField.hidden = play !== "two";
    page.ui.filterPreviewCount.textContent = filter.previewCodes.length.toLocaleString("zh-CN");
    page.ui.filterPreviewCodes.value = filter.previewCodes.join(" ");
    setStatus(page.ui.filterStatus, "已恢复上次生成的号码；调整筛选条件后需重新生成。");
  }
  switchSource(page, page.source);
}
