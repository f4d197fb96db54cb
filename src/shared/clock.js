// The current time as an ISO 8601 text in UTC with milliseconds. One round of
// the engine stamps hundreds of records within a few milliseconds, so the
// text of the current millisecond is made once and reused.
let lastMs = Number.NaN;
let lastText = '';

export function nowIso() {
  const ms = Date.now();
  if (ms !== lastMs) {
    lastText = new Date(ms).toISOString();
    lastMs = ms;
  }
  return lastText;
}
