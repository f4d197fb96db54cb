// The four code sources of the page (filter, manual, text, template): the
// panel of the chosen one, the plan line and the strategies kept in session
// storage for the browser session.

import { filterOutputOf } from "./filter-message.js";
import { SOURCE_STORAGE_KEY, STRATEGY_STORAGE_KEY, readSessionJson, setStatus, writeSession } from "./page.js";
import { CODE_SOURCES, capitalLine, isCodeSource, strategySummary } from "./plan-summary.js";
import { pageStrategy, setSource, slotOf } from "./state.js";

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function persistStrategies(page) {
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

// A strategy set or dropped: the plan line follows, and the strategies are
// kept unless told not to.
export function planFollowsStrategy(page, { persist }) {
  renderPlan(page);
  if (persist) persistStrategies(page);
}

// The chosen source's panel with what it holds; the choice is kept.
export function showSource(page) {
  for (const radio of page.doc.querySelectorAll('input[name="source-mode"]')) radio.checked = radio.value === page.source;
  for (const panel of page.doc.querySelectorAll(".source-panel")) panel.hidden = panel.dataset.source !== page.source;
  renderPlan(page);
  writeSession(page, SOURCE_STORAGE_KEY, page.source);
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
  setSource(page, page.source);
}
