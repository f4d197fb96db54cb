// The state of one backtest page and the small services its screens share:
// the elements by id, the four code sources' slots, session storage, the
// status lines and the toast.

import { camelCaseId } from "../ui/dom.js";
import { CODE_SOURCES } from "./plan-summary.js";
import { errorText } from "../shared/values.js";

export const STRATEGY_STORAGE_KEY = "zarn.backtest.strategy.v2";
export const SOURCE_STORAGE_KEY = "zarn.backtest.source.v2";
export const PENDING_STORAGE_KEY = "zarn.backtest.pending-run.v2";
export const TOAST_MS = 3200;

function emptySlot() {
  return { strategy: null, previewCodes: [], run: null, detailPage: 1 };
}

export function emptySlots() {
  return Object.fromEntries(CODE_SOURCES.map((source) => [source, emptySlot()]));
}

export function createPage(doc, win) {
  const ui = {};
  for (const node of doc.querySelectorAll("[id]")) ui[camelCaseId(node.id)] = node;
  const page = {
    doc,
    win,
    ui,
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

export function slotOf(page, source = page.source) {
  return page.slots[source];
}

export function currentStrategy(page) {
  return slotOf(page).strategy;
}

// Session storage that may be missing or full: reads give null, writes are
// dropped.
export function readSession(page, key) {
  try {
    return page.win.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSession(page, key, value) {
  try {
    if (value === null) page.win.sessionStorage.removeItem(key);
    else page.win.sessionStorage.setItem(key, value);
  } catch {
    // storage unavailable: the value lives for this page only
  }
}

export function readSessionJson(page, key) {
  const text = readSession(page, key);
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// A status line: text with a tone ("", "success", "error").
export function setStatus(node, text, tone = "") {
  if (!node) return;
  node.textContent = text ?? "";
  node.dataset.tone = tone;
}

export function showToast(page, message, tone = "") {
  const toast = page.ui.toast;
  toast.textContent = String(message ?? "");
  toast.dataset.tone = tone;
  toast.hidden = false;
  page.win.clearTimeout(page.toastTimer);
  page.toastTimer = page.win.setTimeout(() => {
    toast.hidden = true;
  }, TOAST_MS);
}

export function errorMessage(error) {
  return errorText(error);
}
