// The issue range fields of the plan card and their note.

import { quickRange, rangeNote } from "./issue-range.js";
import { setStatus } from "./page.js";

export function renderRangeNote(page) {
  const note = rangeNote(page.ui.backtestStartIssue.value, page.ui.backtestEndIssue.value);
  setStatus(page.ui.backtestRangeNote, note.text, note.error ? "error" : "");
}

// The newest issues of the service's history, as many as the quick select says.
export function quickFillRange(page) {
  const range = quickRange(page.overview?.history, page.ui.sampleSize.value);
  if (!range) return;
  page.ui.backtestStartIssue.value = range.startIssue;
  page.ui.backtestEndIssue.value = range.endIssue;
  page.rangeInitialised = true;
  renderRangeNote(page);
}

export function rangeEdited(page) {
  page.rangeInitialised = true;
  renderRangeNote(page);
}

// The first overview fills the range the user has not touched.
export function rangeFollowsOverview(page) {
  if (!page.rangeInitialised) quickFillRange(page);
}
