// What every adapter shares: identity (profile, slot, session key), connection
// state, the last error and a bounded log. Records handed out are deep copies so
// callers can never change the adapter's own state.

export const MAX_ADAPTER_LOGS = 200;

const DEFAULT_ERROR_MESSAGE = "Adapter 操作失败";

function nowIso() {
  return new Date().toISOString();
}

function copyRecord(value) {
  return value == null ? null : JSON.parse(JSON.stringify(value));
}

function textOr(value, fallback) {
  const text = value == null ? "" : String(value);
  return text === "" ? fallback : text;
}

function errorName(error) {
  const name = error && typeof error === "object" ? error.name : undefined;
  return typeof name === "string" && name !== "" ? name : "AdapterError";
}

function errorMessage(error) {
  if (error && typeof error === "object") {
    const message = error.message;
    return typeof message === "string" && message !== "" ? message : DEFAULT_ERROR_MESSAGE;
  }
  return error == null ? DEFAULT_ERROR_MESSAGE : textOr(error, DEFAULT_ERROR_MESSAGE);
}

// A limit of 0, a missing one or one that is not a number means "all".
function logLimit(limit) {
  if (typeof limit !== "number" || !Number.isFinite(limit) || limit === 0) return MAX_ADAPTER_LOGS;
  return Math.min(MAX_ADAPTER_LOGS, Math.max(0, Math.trunc(limit)));
}

function sameLogEntry(a, b) {
  const rest = (entry) => JSON.stringify({ ...entry, time: "" });
  return rest(a) === rest(b);
}

export class BasePlatformAdapter {
  constructor({ profileId = "", slot = "main", source = "unknown" } = {}) {
    this.profileId = textOr(profileId, "");
    this.slot = textOr(slot, "main");
    this.sessionKey = `${this.profileId}:${this.slot}`;
    this.source = textOr(source, "unknown");
    this.connectionState = "idle";
    this.lastSyncAt = null;
    this.lastError = null;
    this.adapterLogs = [];
  }

  log(type = "adapter", detail = "", level = "info", extra = {}) {
    const entry = {
      time: nowIso(),
      level: textOr(level, "info"),
      type: textOr(type, "adapter"),
      detail: textOr(detail, ""),
      profileId: this.profileId,
      sessionKey: this.sessionKey,
      ...(extra && typeof extra === "object" ? extra : {}),
    };
    // A state read again and again is told once: an entry the same as the
    // newest one is not added again.
    const newest = this.adapterLogs[0];
    if (newest && sameLogEntry(newest, entry)) return copyRecord(newest);
    this.adapterLogs.unshift(entry);
    if (this.adapterLogs.length > MAX_ADAPTER_LOGS) this.adapterLogs.length = MAX_ADAPTER_LOGS;
    return copyRecord(entry);
  }

  setConnectionState(state, detail = "") {
    const next = textOr(state, "idle");
    const repeated = next === this.connectionState && detail === this.connectionDetail;
    this.connectionState = next;
    this.connectionDetail = detail;
    if (detail && !repeated) {
      this.log("connection", detail, this.connectionState === "error" ? "error" : "info");
    }
    return this.getConnectionState();
  }

  getConnectionState() {
    return {
      state: this.connectionState,
      source: this.source,
      profileId: this.profileId,
      sessionKey: this.sessionKey,
      lastSyncAt: this.lastSyncAt,
      lastError: copyRecord(this.lastError),
    };
  }

  getPageState() {
    return {
      profileId: this.profileId,
      sessionKey: this.sessionKey,
      pageKind: "unknown",
      connected: this.connectionState === "connected",
      dataSource: this.source,
      lastSyncAt: this.lastSyncAt,
      connectionState: this.connectionState,
    };
  }

  setError(error, operation = "adapter") {
    this.lastError = {
      name: errorName(error),
      message: errorMessage(error),
      operation: textOr(operation, "adapter"),
      time: nowIso(),
    };
    this.connectionState = "error";
    this.log("error", this.lastError.message, "error", { operation: this.lastError.operation });
    return copyRecord(this.lastError);
  }

  getLastError() {
    return copyRecord(this.lastError);
  }

  clearError() {
    this.lastError = null;
    if (this.connectionState === "error") {
      this.connectionState = this.source === "manual-browser" ? "awaiting-manual-login" : "idle";
    }
    this.log("error-cleared", "已清除 Adapter 错误状态");
    return this.getConnectionState();
  }

  getLogs({ limit } = {}) {
    return this.adapterLogs.slice(0, logLimit(limit)).map(copyRecord);
  }

  clearLogs() {
    this.adapterLogs = [];
  }

  markSynced() {
    this.lastSyncAt = nowIso();
    return this.lastSyncAt;
  }

  reset() {
    this.connectionState = "idle";
    this.lastSyncAt = null;
    this.lastError = null;
    this.adapterLogs = [];
  }
}
