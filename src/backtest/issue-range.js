// The issue range of a hosted run: two typed issue numbers, checked against
// the service's history and the size limit. Issues compare as numbers, so a
// range typed with leading zeros means the same issues as without them.

import { normalizeBacktestIssueRange } from "../shared/draw-history.js";
import { formatPoints } from "../shared/math.js";

export const MAX_RUN_ISSUES = 100000;
export const DEFAULT_QUICK_SIZE = 10000;

function issueNumber(value) {
  const text = String(value ?? "").trim();
  return /^[0-9]+$/.test(text) ? Number(text) : NaN;
}

// null when both fields are empty; otherwise {startIssue, endIssue,
// requestedPeriods} with the issues as decimal numbers, or a thrown error.
export function readIssueRange(startText, endText) {
  const start = String(startText ?? "").trim();
  const end = String(endText ?? "").trim();
  if (!start && !end) return null;
  const range = normalizeBacktestIssueRange({ startIssue: start, endIssue: end });
  return { ...range, startIssue: String(Number(range.startIssue)), endIssue: String(Number(range.endIssue)) };
}

// The range a run may be sent with, or a thrown error with the reason.
// history: {earliestIssue, latestIssue} of the service.
export function checkRunRange(startText, endText, history = {}) {
  const range = readIssueRange(startText, endText);
  if (!range) throw new Error("请输入起始期号和结束期号");
  const earliest = issueNumber(history.earliestIssue);
  const latest = issueNumber(history.latestIssue);
  if (Number.isSafeInteger(earliest) && Number.isSafeInteger(latest)) {
    if (Number(range.startIssue) < earliest || Number(range.endIssue) > latest) {
      throw new Error(`期号范围必须在服务器历史 ${history.earliestIssue} 至 ${history.latestIssue} 内`);
    }
  }
  if (range.requestedPeriods > MAX_RUN_ISSUES) throw new Error("单次回测最多 100,000 个期号，请缩短期号范围");
  return range;
}

// The newest N issues of the history, or null when its latest issue is no
// positive safe integer.
export function quickRange(history = {}, quickValue) {
  const latest = issueNumber(history.latestIssue);
  if (!Number.isSafeInteger(latest) || latest <= 0) return null;
  const earliestNumber = issueNumber(history.earliestIssue);
  const earliest = Number.isSafeInteger(earliestNumber) ? earliestNumber : 1;
  const size = Math.max(2, Math.floor(Number(quickValue) || DEFAULT_QUICK_SIZE));
  return { startIssue: String(Math.max(earliest, latest - size + 1)), endIssue: String(latest) };
}

// The note under the range: {text, error}.
export function rangeNote(startText, endText) {
  try {
    const range = readIssueRange(startText, endText);
    if (!range) return { text: "请输入起止期号，包含两端。", error: true };
    return { text: `${formatPoints(range.requestedPeriods, 0)} 个期号，包含起止两期`, error: false };
  } catch (error) {
    return { text: error.message, error: true };
  }
}
