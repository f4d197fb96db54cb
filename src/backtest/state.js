// The state of one backtest page and who hears of its changes. A screen
// changes the state here; the screens that show it are told by name and
// render what they read. No screen calls another; `app.js` says who listens.
//
// Changes told:
//   "strategy"  a source's strategy was set or dropped ({ strategy, persist })
//   "source"    another code source was chosen
//   "cleared"   every source was emptied (signing out)
//   "run"       the current source's run changed
//   "runList"   the recent runs may read differently
//   "runPicked" a run of the recent list was chosen (its id)
//   "runsMoved" a run was accepted or ended: the overview is read again
//   "overview"  the overview was read ({ newer }: the sources given a newer run)
//   "signedIn"  the workbench opens for an account
//   "entered"   the workbench's first overview was read or failed

import { camelCaseId } from "../ui/dom.js";
import { strategyCatalogItem } from "../shared/backtest-strategy-catalog.js";
import { CODE_SOURCES, isCodeSource } from "./plan-summary.js";

function emptySlot() {
  return { strategy: null, previewCodes: [], run: null, detailPage: 1 };
}

function emptySlots() {
  return Object.fromEntries(CODE_SOURCES.map((source) => [source, emptySlot()]));
}

export function createPage(doc, win) {
  const ui = {};
  for (const node of doc.querySelectorAll("[id]")) ui[camelCaseId(node.id)] = node;
  const page = {
    doc,
    win,
    ui,
    listeners: {},
    embed: new URLSearchParams(win.location.search).get("embed") === "filter",
    source: "filter",
    // Each source keeps its own strategy, preview codes, run and detail page.
    slots: emptySlots(),
    textStrategy: null,
    parsedRecipes: { text: null, recipes: [] },
    templateType: "custom-set",
    filterResultShown: false,
    // Hosted mode.
    client: null,
    account: null,
    overview: null,
    rangeInitialised: false,
    submitting: false,
    pollTimers: {},
    pollRunIds: {},
    pollFailing: {},
    waitTicker: 0,
    announced: "",
    toastTimer: 0,
  };
  return page;
}

export function listen(page, change, listener) {
  (page.listeners[change] ??= []).push(listener);
}

export function tell(page, change, detail) {
  for (const listener of page.listeners[change] ?? []) listener(page, detail);
}

export function slotOf(page, source = page.source) {
  return page.slots[source];
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function pageStrategy(value, source) {
  return { ...value, enabled: true, executionMode: "inherit", inputSource: source };
}

// The current source's strategy becomes `value` (with enabled true, execution
// "inherit" and its source).
export function setStrategy(page, value, { persist = true } = {}) {
  if (!isRecord(value)) throw new Error("策略必须是对象");
  const strategy = pageStrategy(value, isCodeSource(value.inputSource) ? value.inputSource : page.source);
  slotOf(page).strategy = strategy;
  if (strategyCatalogItem(strategy.type)) page.templateType = strategy.type;
  tell(page, "strategy", { strategy, persist });
  return strategy;
}

// Drops the current strategy of a source.
export function dropStrategy(page, source) {
  page.slots[source].strategy = null;
  tell(page, "strategy", { strategy: null, persist: true });
}

// The text source's strategy is the one it holds.
export function setSource(page, name) {
  page.source = isCodeSource(name) ? name : "filter";
  const strategy = slotOf(page).strategy;
  if (strategy && page.source === "text") page.textStrategy = strategy;
  tell(page, "source");
}

export function clearSources(page) {
  page.slots = emptySlots();
  page.textStrategy = null;
  tell(page, "cleared");
}
