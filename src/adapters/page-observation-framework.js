// Merging and de-duplication of page snapshots before they reach a page adapter.
// A native phase record (loading, poll error, window closed ...) is laid over the
// last full snapshot so the adapter always sees the page's last known content.
import { isObject as isRecord } from "../shared/values.js";

const TIME_KEYS = new Set(["capturedAt", "observedAt", "apiCapturedAt"]);
const KEPT_GAME_RECORDS = ["latestDraw", "account"];
// These describe only the record that carries them: a later record without
// them has none, so a stale error or round status never outlives its page.
const RECORD_OWN_KEYS = ["error", "diagnostic"];

function stableValue(value) {
  if (Array.isArray(value)) return value.map(stableValue);
  if (!isRecord(value)) return value;
  const stable = {};
  for (const key of Object.keys(value).sort()) {
    if (!TIME_KEYS.has(key)) stable[key] = stableValue(value[key]);
  }
  return stable;
}

function stableJson(value) {
  return JSON.stringify(stableValue(value)) ?? "undefined";
}

function textOr(value, fallback) {
  const text = value == null ? "" : String(value);
  return text === "" ? fallback : text;
}

export function normalizeSnapshot(snapshot) {
  const record = isRecord(snapshot) ? snapshot : {};
  return {
    ...record,
    url: textOr(record.url, ""),
    bodyText: textOr(record.bodyText, textOr(record.resultText, "")),
    phase: textOr(record.phase, "finished"),
    pageKind: textOr(record.pageKind, "unknown"),
    domReadable: record.domReadable !== false,
    capturedAt: textOr(record.capturedAt, new Date().toISOString()),
  };
}

export function snapshotFingerprint(snapshot) {
  return stableJson(normalizeSnapshot(snapshot));
}

export function changedSnapshotFields(previous, next) {
  const before = normalizeSnapshot(previous);
  const after = normalizeSnapshot(next);
  return Object.keys(after).filter(
    (key) => !TIME_KEYS.has(key) && stableJson(after[key]) !== stableJson(before[key]),
  );
}

export function mergePartialSnapshot(previous, next) {
  const before = normalizeSnapshot(previous);
  const incoming = isRecord(next) ? next : {};
  const after = normalizeSnapshot(incoming);
  const merged = { ...before, ...after };
  for (const key of RECORD_OWN_KEYS) {
    if (!(key in incoming)) delete merged[key];
  }
  merged.bodyText = after.bodyText !== "" ? after.bodyText : before.bodyText;
  for (const key of KEPT_GAME_RECORDS) {
    merged[key] = after[key] ?? before[key] ?? null;
  }
  // A full snapshot always carries roundStatus; its null means the page shows no
  // round now, and keeping the old (maybe open) one would make it look open.
  merged.roundStatus = "roundStatus" in incoming ? (after.roundStatus ?? null) : (before.roundStatus ?? null);
  if (isRecord(before.detectedSelectors) || isRecord(after.detectedSelectors)) {
    merged.detectedSelectors = {
      ...(isRecord(before.detectedSelectors) ? before.detectedSelectors : {}),
      ...(isRecord(after.detectedSelectors) ? after.detectedSelectors : {}),
    };
  }
  return merged;
}

export function createObservationController({ parser, fallbackPollMs = 2000 } = {}) {
  if (typeof parser !== "function") throw new Error("观察控制器缺少页面解析器");
  const pollMs = Number.isFinite(Number(fallbackPollMs)) ? Number(fallbackPollMs) : 2000;
  let latest = null;
  let latestFingerprint = "";
  let lastChangeAt = 0;

  return {
    fallbackPollMs: pollMs,

    accept(snapshot) {
      const merged = mergePartialSnapshot(latest ?? {}, snapshot);
      const fingerprint = snapshotFingerprint(merged);
      if (latest && fingerprint === latestFingerprint) {
        return { changed: false, deduped: true, changedFields: [], snapshot: latest, result: null };
      }
      const changedFields = changedSnapshotFields(latest ?? {}, merged);
      // Parse before storing: a parser that throws leaves the controller as it
      // was, so the same snapshot is parsed again when it arrives next time.
      const result = parser(merged);
      latest = merged;
      latestFingerprint = fingerprint;
      lastChangeAt = Date.now();
      return { changed: true, deduped: false, changedFields, snapshot: merged, result };
    },

    pollFallback(now = Date.now()) {
      return latest !== null && now - lastChangeAt >= pollMs;
    },

    getSnapshot() {
      return latest;
    },

    reset() {
      latest = null;
      latestFingerprint = "";
      lastChangeAt = 0;
    },
  };
}
