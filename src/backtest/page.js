// The small services the backtest page's screens share: the plan fields,
// session storage, the status lines and the toast.

import { pageStrategyFields } from "./plan-summary.js";
import { errorText } from "../shared/values.js";

export const STRATEGY_STORAGE_KEY = "zarn.backtest.strategy.v2";
export const SOURCE_STORAGE_KEY = "zarn.backtest.source.v2";
export const PENDING_STORAGE_KEY = "zarn.backtest.pending-run.v2";
export const TOAST_MS = 3200;

// The plan fields every strategy of the page takes.
export function pageFields(page) {
  return pageStrategyFields({ stake: page.ui.strategyStake.value, ladder: page.ui.strategyLadder.value, end: page.ui.strategyEnd.value });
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
