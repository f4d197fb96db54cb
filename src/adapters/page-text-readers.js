// Readers for what a member page shows as plain labelled text: account figures
// ("余额 1,200.5", "本流 200") and draws written as "期号：123" / "号码：1,2,3" lines.

import { foldFullWidthDigits } from "../shared/parser.js";

const MAX_ISSUE_DIGITS = 8;
const NUMBER = String.raw`(-?\d[\d,]*(?:\.\d+)?)`;
const THREE_DIGITS = String.raw`(\d)\s*[,，]\s*(\d)\s*[,，]\s*(\d)(?!\d)`;

// An optional colon carries its own blanks: two blank runs around it would
// take quadratic time on a long run of blanks.
const LABELLED_ISSUE = /期号\s*(?:[:：]\s*)?(\d+)/;
const ISSUE_LABEL_ONLY = /^期号\s*[:：]?$/;
const DIGITS_ONLY = /^\d+$/;
const LABELLED_DIGITS = new RegExp(String.raw`号码\s*(?:[:：]\s*)?${THREE_DIGITS}`);
const NUMBER_LABEL_ONLY = /^号码\s*[:：]?$/;
const DIGITS_LINE_ONLY = new RegExp(String.raw`^${THREE_DIGITS}$`);

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function readLabelledNumber(text, labels) {
  const pattern = new RegExp(String.raw`(?:${labels.map(escapeRegExp).join("|")})\s*(?:[:：]\s*)?${NUMBER}`);
  const match = pattern.exec(text);
  if (!match) return null;
  const value = Number(match[1].replace(/,/g, ""));
  return Number.isFinite(value) ? value : null;
}

const ACCOUNT_FIGURES = Object.freeze([
  ["balance", ["可用", "余额", "余"]],
  ["historicalFlow", ["历史流"]],
  ["historicalWin", ["历史中"]],
  ["currentFlow", ["本流"]],
  ["currentWin", ["本中"]],
  ["currentBetCount", ["笔数"]],
  ["currentEffectiveFlow", ["有效金额"]],
  ["currentRebate", ["回水"]],
]);

// currentNet from the account fields: win plus rebate minus flow.
export function accountFieldsNet(record) {
  if (!Number.isFinite(record.currentFlow) || !Number.isFinite(record.currentWin)) return null;
  return record.currentWin + (Number.isFinite(record.currentRebate) ? record.currentRebate : 0) - record.currentFlow;
}

export function parsePageAccountMetrics(text, issue) {
  const source = foldFullWidthDigits(text);
  const record = { issue: issue == null ? "" : String(issue) };
  for (const [field, labels] of ACCOUNT_FIGURES) record[field] = readLabelledNumber(source, labels);
  record.currentNet = null;
  record.currentLedgerSource = "";

  const summaryFlow = readLabelledNumber(source, ["下注金额"]);
  const summaryWin = readLabelledNumber(source, ["中奖"]);
  const summaryNet = readLabelledNumber(source, ["盈亏"]);
  if (summaryFlow !== null) record.currentFlow = summaryFlow;
  if (summaryWin !== null) record.currentWin = summaryWin;
  if (summaryNet !== null) {
    record.currentNet = summaryNet;
  } else if (accountFieldsNet(record) !== null) {
    record.currentNet = accountFieldsNet(record);
    record.currentLedgerSource = "page-account-fields";
  }
  if (summaryFlow !== null || summaryWin !== null || summaryNet !== null) {
    record.currentLedgerSource = "page-round-summary";
  }

  const hasFigure = Object.entries(record).some(([key, value]) => key !== "issue" && typeof value === "number");
  return hasFigure ? record : null;
}

function compactDraw(issue, match) {
  const digits = [Number(match[1]), Number(match[2]), Number(match[3])];
  return {
    issue,
    time: "",
    digits,
    sum: digits[0] + digits[1] + digits[2],
    raw: `${issue} ${digits.join(" ")}`,
  };
}

export function parseCompactDraws(text) {
  const lines = String(text ?? "")
    .replace(/\r/g, "")
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
  const draws = [];
  let pendingIssue = "";
  let awaitingIssue = false;
  let awaitingDigits = false;

  const takeDraw = (match) => {
    if (!pendingIssue) return;
    draws.push(compactDraw(pendingIssue, match));
    pendingIssue = "";
  };

  for (const line of lines) {
    const labelledIssue = LABELLED_ISSUE.exec(line);
    if (labelledIssue) {
      // An issue longer than the game allows is refused, never cut to size.
      pendingIssue = labelledIssue[1].length <= MAX_ISSUE_DIGITS ? labelledIssue[1] : "";
      awaitingIssue = false;
      continue;
    }
    if (ISSUE_LABEL_ONLY.test(line)) {
      awaitingIssue = true;
      continue;
    }
    if (awaitingIssue) {
      awaitingIssue = false;
      if (DIGITS_ONLY.test(line)) {
        pendingIssue = line.length <= MAX_ISSUE_DIGITS ? line : "";
        continue;
      }
    }
    const labelledDigits = LABELLED_DIGITS.exec(line);
    if (labelledDigits) {
      awaitingDigits = false;
      takeDraw(labelledDigits);
      continue;
    }
    if (NUMBER_LABEL_ONLY.test(line)) {
      awaitingDigits = true;
      continue;
    }
    if (awaitingDigits) {
      awaitingDigits = false;
      const digitsLine = DIGITS_LINE_ONLY.exec(line);
      if (digitsLine) takeDraw(digitsLine);
    }
  }
  return draws;
}
