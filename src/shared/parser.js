// Parsers that turn page text and typed input into the game's records: draws,
// round statuses, account figures and code lists. Every parser is pure, reads
// a missing or odd argument as text and never throws; it returns what it found.

import { previousIssue, sameIssue } from "./issue.js";

export { incrementIssue, previousIssue, isImmediateNextIssue } from "./issue.js";

const FULL_WIDTH_DIGIT = /[\uFF10-\uFF19]/g;
const HAS_FULL_WIDTH_DIGIT = /[\uFF10-\uFF19]/;
const RESULT_MARKER = /[大小单双龙虎和番]/;

// Any value as text: null and undefined read as "", and a value that cannot
// be turned into text reads as "" too.
export function toText(value) {
  if (typeof value === "string") return value;
  if (value == null) return "";
  try {
    return String(value);
  } catch {
    return "";
  }
}

export function foldFullWidthDigits(value) {
  const text = toText(value);
  if (!HAS_FULL_WIDTH_DIGIT.test(text)) return text;
  return text.replace(FULL_WIDTH_DIGIT, (digit) => String(digit.charCodeAt(0) - 0xff10));
}

// Full-width digits, "：" and "，" become their ASCII forms. Page texts run
// to 120,000 characters: plain text replacements are the cheap way.
export function toHalfWidth(value) {
  return foldFullWidthDigits(value).replaceAll("：", ":").replaceAll("，", ",");
}

function pageText(value) {
  return toHalfWidth(value).replace(/\r/g, "");
}

// A draw line: issue, optional time, three digits, optional shown sum and a
// short tail. It starts at the text start or right after a line feed.
const DRAW_LINE =
  /(?<![^\n])[^\S\n]*(\d{1,8})\s+(?:(\d{1,2}:\d{2}(?::\d{2})?)\s+)?(\d)\s+(\d)\s+(\d)(?:\s+(\d{1,2}))?([^\n]{0,32})/g;

export function parseDraws(text) {
  const draws = [];
  const seen = new Set();
  for (const match of pageText(text).matchAll(DRAW_LINE)) {
    const [raw, issue, time = "", a, b, c, shownSum, tail] = match;
    const digits = [Number(a), Number(b), Number(c)];
    const sum = digits[0] + digits[1] + digits[2];
    if (shownSum !== undefined ? Number(shownSum) !== sum : !RESULT_MARKER.test(tail)) continue;
    const key = `${issue}|${digits.join("")}`;
    if (seen.has(key)) continue;
    seen.add(key);
    draws.push({ issue, time, digits, sum, raw: raw.trim() });
  }
  return draws;
}

// Label patterns never put two blank runs side by side around an optional
// mark (a colon, "奖"): on a long run of blanks that form tries every split
// of the run and takes quadratic time. The mark carries its own blanks.
const LINE_STATUS = /(?<!\S)(\d{1,8})\s+(\d)\s*(\d)\s*:\s*(\d)\s*(\d)\s*(开盘|封盘)/g;
const COMPACT_COUNTDOWN =
  "(?:距离|距)\\s*(封盘|开盘|停盘)\\s*(?::\\s*)?(?:(\\d+)\\s*天\\s*(\\d+)\\s*时\\s*)?(\\d{1,3})\\s*分\\s*(\\d{1,2})\\s*秒";
const ISSUE_LABEL = "期号\\s*(?::\\s*)?(\\d{1,8})(?!\\d)";
const COMPACT_STATUS = new RegExp(`${COMPACT_COUNTDOWN}[\\s\\S]{0,800}?${ISSUE_LABEL}`, "g");
const FIRST_COUNTDOWN = new RegExp(COMPACT_COUNTDOWN);
const FIRST_ISSUE_LABEL = new RegExp(ISSUE_LABEL);

function compactStatus(issue, label, days, hours, minutes, seconds) {
  const totalMinutes = Number(days ?? 0) * 1440 + Number(hours ?? 0) * 60 + Number(minutes);
  return {
    issue,
    countdown: `${String(totalMinutes).padStart(2, "0")}:${seconds.padStart(2, "0")}`,
    phase: label === "封盘" ? "closed" : "open",
    label,
  };
}

export function parseRoundStatuses(text) {
  const source = toHalfWidth(text);
  const statuses = [];
  for (const [, issue, m1, m2, s1, s2, label] of source.matchAll(LINE_STATUS)) {
    statuses.push({ issue, countdown: `${m1}${m2}:${s1}${s2}`, phase: label === "开盘" ? "open" : "closed", label });
  }
  for (const [, label, days, hours, minutes, seconds, issue] of source.matchAll(COMPACT_STATUS)) {
    statuses.push(compactStatus(issue, label, days, hours, minutes, seconds));
  }
  if (statuses.length === 0) {
    const countdown = source.match(FIRST_COUNTDOWN);
    const issue = source.match(FIRST_ISSUE_LABEL);
    if (countdown && issue) {
      const [, label, days, hours, minutes, seconds] = countdown;
      statuses.push(compactStatus(issue[1], label, days, hours, minutes, seconds));
    }
  }
  return statuses;
}

export function parseRoundStatus(text) {
  return parseRoundStatuses(text)[0] ?? null;
}

// The latest drawn round is the one before the round the page offers for
// betting; without a status (or without that draw) the list's first draw.
export function selectLatestDraw(draws, text = "") {
  if (!Array.isArray(draws) || draws.length === 0) return null;
  const status = parseRoundStatus(text);
  if (status) {
    const drawn = previousIssue(status.issue);
    const match = draws.find((draw) => draw && sameIssue(draw.issue, drawn));
    if (match) return match;
  }
  return draws[0];
}

const ACCOUNT_MARKER = /第\s*\[\s*(\d{1,8})\s*\]\s*期\s*开\s*(?:奖\s*)?:\s*(\d)\s*(\d)\s*(\d)/g;
const ACCOUNT_BLOCK_LIMIT = 1200;
const ACCOUNT_FIELDS = [
  ["balance", "余"],
  ["historicalFlow", "历史流"],
  ["historicalWin", "历史中"],
  ["currentFlow", "本流"],
  ["currentWin", "本中"],
].map(([field, label]) => [field, new RegExp(`${label}\\s*[:：]\\s*(\\d+(?:\\.\\d+)?)`)]);

export function parseAccountSnapshots(text) {
  const source = pageText(text);
  const markers = [...source.matchAll(ACCOUNT_MARKER)];
  const snapshots = [];
  markers.forEach((marker, index) => {
    const end = index + 1 < markers.length ? markers[index + 1].index : source.length;
    const block = source.slice(marker.index, Math.min(end, marker.index + ACCOUNT_BLOCK_LIMIT));
    const snapshot = { issue: marker[1], digits: [Number(marker[2]), Number(marker[3]), Number(marker[4])] };
    for (const [field, pattern] of ACCOUNT_FIELDS) {
      const found = block.match(pattern);
      snapshot[field] = found ? Number(found[1]) : null;
    }
    snapshot.raw = block.trim();
    if (snapshot.balance !== null || snapshot.historicalFlow !== null || snapshot.currentFlow !== null) {
      snapshots.push(snapshot);
    }
  });
  return snapshots;
}

// Typed or pasted codes as a clean list: pieces of exactly `codeLength`
// digits, first occurrence kept. For one-digit codes a run of digits is taken
// apart ("135" gives "1", "3", "5").
export function normalizeCodeInput(text, codeLength) {
  const source = toHalfWidth(text).trim();
  if (source === "") return [];
  const length = Number(codeLength);
  let pieces = source.split(/[\s,、;；|]+/).filter(Boolean);
  if (length === 1) pieces = pieces.flatMap((piece) => (/^\d+$/.test(piece) ? [...piece] : [piece]));
  const codes = new Set(pieces.filter((piece) => piece.length === length && /^\d+$/.test(piece)));
  return [...codes];
}
