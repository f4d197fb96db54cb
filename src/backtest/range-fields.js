// The issue range fields of the plan card and their note.

import { quickRange, rangeNote } from "./issue-range.js";
import { setStatus } from "./page.js";

// Before the user has touched the range (or run with it) an empty range is
// no error yet: the note stays blank until then.
export function renderRangeNote(page, { beforeInput = false } = {}) {
  const start = page.ui.backtestStartIssue.value;
  const end = page.ui.backtestEndIssue.value;
  if (beforeInput && !start.trim() && !end.trim()) {
    setStatus(page.ui.backtestRangeNote, "", "");
    return;
  }
  const note = rangeNote(start, end);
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
