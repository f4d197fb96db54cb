// Batches of a live plan and the receipts that prove them: the balanced
// split into batches, the fingerprint of a batch's content, the checkpoint of
// a plan sent in several batches, and the two ways a receipt is read (the
// executor's structured receipt and the page's receipt line).
import { foldFullWidthDigits } from "../shared/parser.js";
import { copyJson, isObject, listOf, textOf } from "../shared/values.js";

export const DEFAULT_MAX_CODES_PER_SUBMIT = 500;
export const BATCH_PROGRESS_VERSION = 1;

const ISSUE_TEXT = /^\d{1,8}$/;
const STAND_ALONE_ISSUE = /(?<!\d)(\d{1,8})(?!\d)/;
const SIGNED_NUMBER = /[-+]?\d+(?:\.\d+)?/;
const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;
const DEFAULT_RECEIPT_TEXT = "页面订单接口已核验";

// Evidence that proves an order without showing the balance after it: the
// order lists, what was reconciled from them, the legacy panels' answers
// (their balance is the panel's, when it can be read), and a plan's batches
// summed into one receipt. A confirmed order is never refused for a balance
// its evidence does not carry.
const EVIDENCE_WITHOUT_BALANCE = new Set([
  "spa-orders-lorder",
  "legacy-orders-kd",
  "legacy-order-response",
  "read-only-reconciliation",
  "reconciled-existing-order",
  "reconciled-duplicate-order",
  "chunked-order-response",
]);

// A receipt line: "[issue]期", then within 600 characters (and before the
// next issue's line) 组<groups>扣<amount>余:<balance>.
const RECEIPT_LINE =
  /\[(\d{1,8})\]\s*期(?:(?!\[\d{1,8}\]\s*期)[\s\S]){0,600}?[组組]\s*(\d+)\s*扣\s*(\d+(?:\.\d+)?)\s*[余餘]\s*[:：]?\s*(-?\d+(?:\.\d+)?)/g;

function positiveInteger(value, fallback) {
  const number = Math.trunc(Number(value));
  return Number.isFinite(number) && number !== 0 ? number : fallback;
}

// The largest batch: the integer part of the maximum, 500 when it is
// missing, 0 or not a number, at least 1.
export function batchSize(maximum) {
  return Math.max(1, positiveInteger(maximum, DEFAULT_MAX_CODES_PER_SUBMIT));
}

// Splits selections into batches of nearly equal length, in list order:
// 501 selections give 251 + 250, never 500 + 1 (the text import previews
// nothing for a file of one line, so a one-code batch could never be proven).
export function chunkSelections(selections, maximum = DEFAULT_MAX_CODES_PER_SUBMIT) {
  const list = listOf(selections);
  const size = batchSize(maximum);
  if (list.length === 0) return [];
  if (list.length <= size) return [[...list]];
  const count = Math.ceil(list.length / size);
  const base = Math.floor(list.length / count);
  const longer = list.length % count;
  const batches = [];
  let start = 0;
  for (let index = 0; index < count; index += 1) {
    const length = base + (index < longer ? 1 : 0);
    batches.push(list.slice(start, start + length));
    start += length;
  }
  return batches;
}

function fnv1a(text) {
  let hash = FNV_OFFSET_BASIS;
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash >>> 0;
}

// "<length>:<FNV-1a hash>" of the batch's target issue, route and selections.
export function batchContentFingerprint(targetIssue, batch) {
  const source = isObject(batch) ? batch : {};
  const parts = [textOf(targetIssue), textOf(source.route)];
  for (const selection of listOf(source.selections)) {
    const item = isObject(selection) ? selection : {};
    parts.push(`${textOf(item.dataType)}:${textOf(item.code)}:${Number(item.amount)}`);
  }
  const text = parts.join("|");
  return `${text.length}:${fnv1a(text).toString(16).padStart(8, "0")}`;
}

function selectionCount(batch) {
  return isObject(batch) ? listOf(batch.selections).length : 0;
}

// What identifies a plan's batches: how many selections each holds and what
// they are.
export function batchShape(targetIssue, batches) {
  return {
    selectionCounts: batches.map(selectionCount),
    fingerprints: batches.map((batch) => batchContentFingerprint(targetIssue, batch)),
  };
}

export function sameBatchShape(record, shape) {
  return (
    isObject(record) &&
    Array.isArray(record.selectionCounts) &&
    Array.isArray(record.fingerprints) &&
    JSON.stringify(record.selectionCounts) === JSON.stringify(shape.selectionCounts) &&
    JSON.stringify(record.fingerprints) === JSON.stringify(shape.fingerprints)
  );
}

export function batchProgressSnapshot(planId, targetIssue, batches, receipts) {
  return {
    version: BATCH_PROGRESS_VERSION,
    planId: textOf(planId),
    targetIssue: textOf(targetIssue),
    batches: batches.length,
    ...batchShape(targetIssue, batches),
    receipts: batches.map((_, index) => (isObject(receipts[index]) ? copyJson(receipts[index]) : null)),
    updatedAt: new Date().toISOString(),
  };
}

// Whether a stored checkpoint (or the adapter's own record) holds a receipt
// of an accepted batch.
export function holdsAcceptedBatch(progress) {
  return isObject(progress) && listOf(progress.receipts).some(isObject);
}

// The receipts of a stored checkpoint when it belongs to this plan and these
// very batches, each verified again (a stored null stays null); otherwise
// null. A stored receipt that no longer verifies makes the checkpoint
// unusable as a whole, never a batch to send again.
export function restoredBatchReceipts(stored, planId, targetIssue, batches) {
  if (!isObject(stored) || stored.version !== BATCH_PROGRESS_VERSION) return null;
  if (textOf(stored.planId) !== textOf(planId) || textOf(stored.targetIssue) !== textOf(targetIssue)) return null;
  if (stored.batches !== batches.length || !Array.isArray(stored.receipts) || stored.receipts.length !== batches.length) return null;
  if (!sameBatchShape(stored, batchShape(targetIssue, batches))) return null;
  const receipts = [];
  for (const receipt of stored.receipts) {
    if (receipt === null) {
      receipts.push(null);
      continue;
    }
    const verified = normalizeVerifiedReceipt(receipt, targetIssue);
    if (!verified) return null;
    receipts.push(verified);
  }
  return receipts;
}

// Every receipt line of a text, in text order.
export function liveReceiptLines(text) {
  const lines = [];
  for (const match of textOf(text).matchAll(RECEIPT_LINE)) {
    lines.push({
      issue: match[1],
      groups: Number(match[2]),
      deducted: Number(match[3]),
      balance: Number(match[4]),
      text: match[0].trim(),
    });
  }
  return lines;
}

// The first receipt line of a text; none when there is none or when it names
// another issue than the target.
export function parseLiveReceipt(text, targetIssue = "") {
  const [first] = liveReceiptLines(text);
  if (!first) return null;
  const target = textOf(targetIssue).trim();
  return target && first.issue !== target ? null : first;
}

function receiptNumber(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string") return null;
  const match = SIGNED_NUMBER.exec(foldFullWidthDigits(value));
  return match ? Number(match[0]) : null;
}

function receiptIssue(value, targetIssue) {
  const source = textOf(value).trim() || textOf(targetIssue).trim();
  const match = STAND_ALONE_ISSUE.exec(foldFullWidthDigits(source));
  return match ? match[1] : "";
}

function shortfallOf(receipt, groups) {
  const shortfall = isObject(receipt.shortfall) ? receipt.shortfall : null;
  if (!shortfall) return null;
  const planned = receiptNumber(shortfall.planned);
  const rejected = receiptNumber(shortfall.rejected);
  if (!(planned > 0) || !(rejected > 0)) return null;
  const accepted = receiptNumber(shortfall.accepted);
  return { planned, accepted: accepted !== null && accepted >= 0 ? accepted : groups, rejected };
}

// The receipt the adapter accepts as proof that a batch was taken, or null.
export function normalizeVerifiedReceipt(receipt, targetIssue = "") {
  if (!isObject(receipt)) return null;
  const target = textOf(targetIssue).trim();
  const issue = receiptIssue(receipt.issue, target);
  const groups = receiptNumber(receipt.groups);
  const deducted = receiptNumber(receipt.deducted);
  const balance = receiptNumber(receipt.balance);
  const evidence = textOf(receipt.evidence).trim() || "order-response";
  const orderNo = textOf(receipt.orderNo).trim();
  if (evidence === "page-cart-receipt" && !orderNo) return null;
  if (!ISSUE_TEXT.test(issue) || (target && issue !== target)) return null;
  if (!(groups > 0) || !(deducted >= 0)) return null;
  const balanceUnknown = receipt.balance === null && EVIDENCE_WITHOUT_BALANCE.has(evidence);
  if (balance === null && !balanceUnknown) return null;
  const verified = {
    issue,
    groups,
    deducted,
    balance,
    text: textOf(receipt.rawMessage) || textOf(receipt.message) || DEFAULT_RECEIPT_TEXT,
    evidence,
    diagnostics: isObject(receipt.diagnostics) ? copyJson(receipt.diagnostics) : null,
    planId: textOf(receipt.planId),
    route: textOf(receipt.route),
    orderNo,
    codes: listOf(receipt.codes).map(textOf),
    betText: textOf(receipt.betText),
  };
  const shortfall = shortfallOf(receipt, groups);
  if (shortfall) verified.shortfall = shortfall;
  return verified;
}

export function acceptedGroups(receipts) {
  return listOf(receipts).reduce((sum, receipt) => sum + (isObject(receipt) ? Number(receipt.groups) || 0 : 0), 0);
}

export function acceptedCost(receipts) {
  return listOf(receipts).reduce((sum, receipt) => sum + (isObject(receipt) ? Number(receipt.deducted) || 0 : 0), 0);
}

// The plan's shortfall over its batches: every batch's planned count (its
// accepted codes when it was taken whole), the accepted and the rejected
// summed; null when no batch reports rejected codes.
export function summedShortfall(receipts) {
  const taken = listOf(receipts).filter(isObject);
  const parts = taken.map((receipt) => ({ groups: Number(receipt.groups) || 0, shortfall: shortfallOf(receipt, Number(receipt.groups) || 0) }));
  const rejected = parts.reduce((sum, part) => sum + (part.shortfall ? part.shortfall.rejected : 0), 0);
  if (!(rejected > 0)) return null;
  return {
    planned: parts.reduce((sum, part) => sum + (part.shortfall ? part.shortfall.planned : part.groups), 0),
    accepted: parts.reduce((sum, part) => sum + part.groups, 0),
    rejected,
  };
}
