// Adapter of a betting platform's member page in a window where the user logs in
// by hand. It observes: it turns page snapshots (and the native phase
// records) into the latest draw, round status, account, login and connection
// state. It never stores a password and never logs in by itself. And it
// submits: a live plan goes to the page executor in batches through the
// console's command executor (manual-submission.js).

import { BasePlatformAdapter } from "./base-platform-adapter.js";
import { normalizeSnapshot, snapshotFingerprint } from "./page-observation-framework.js";
import { accountFieldsNet, parseCompactDraws, parsePageAccountMetrics } from "./page-text-readers.js";
import { parseAccountSnapshots, parseDraws, parseRoundStatus, previousIssue, selectLatestDraw } from "../shared/parser.js";
import { getPlatformProfile, normalizePlatformLoginUrlInput } from "../core/platform-registry.js";
import { isObject as isRecord, textOf } from "../shared/values.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../shared/live-authorization.js";
import { reconcilePlan, stoppedBatchResult, submitPlan } from "./manual-submission.js";

export { parseCompactDraws, parsePageAccountMetrics } from "./page-text-readers.js";
export {
  DEFAULT_MAX_CODES_PER_SUBMIT,
  batchContentFingerprint,
  batchProgressSnapshot,
  chunkSelections,
  normalizeVerifiedReceipt,
  parseLiveReceipt,
  restoredBatchReceipts,
} from "./batch-receipts.js";
export { STRUCTURED_ZARN_KINDS } from "./manual-submission.js";

export const LOGIN_STATES = Object.freeze(["logged-in", "login-required", "session-expired", "unknown"]);

// Records of these phases are handled even when they repeat the last one.
const ALWAYS_HANDLED_PHASES = new Set(["started", "loading", "timeout", "poll-error", "window-error", "window-closed"]);
const UNRECOGNISED_PAGE_KINDS = new Set(["unrecognized", "dom-unreadable", "snapshot-error"]);
const ISSUE_PATTERN = /^\d{1,8}$/;
const ACCOUNT_FIGURE_KEYS = Object.freeze([
  "balance",
  "historicalFlow",
  "historicalWin",
  "currentFlow",
  "currentWin",
  "currentBetCount",
  "currentEffectiveFlow",
  "currentRebate",
  "currentNet",
]);

const EXPIRED_PATTERN = /登录失效|会话已过期|重新登录|session\s+expired|sign\s+in\s+again/i;
const LOGIN_FORM_WORDS = ["用户名", "账号", "密码", "登录"];
const SIGNED_IN_WORDS_AGAINST_LOGIN = ["退出登录", "安全退出", "注销", "余额", "会员信息", "可用"];
const SIGNED_IN_WORDS = ["退出登录", "安全退出", "注销", "余额", "账户余额", "会员信息", "可用"];

function nowIso() {
  return new Date().toISOString();
}

function copyRecord(value) {
  return value == null ? null : JSON.parse(JSON.stringify(value));
}

function containsAny(text, words) {
  return words.some((word) => text.includes(word));
}

function hostOf(address) {
  try {
    return new URL(textOf(address)).host.toLowerCase();
  } catch {
    return "";
  }
}

function isPresent(value) {
  return value !== null && value !== undefined && value !== "";
}

function optionalFigure(value) {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value.trim() === "") return null;
  const number = Number(value.trim());
  return Number.isFinite(number) ? number : null;
}

// Later sources win key by key, but only with values that are really there:
// a figure the page did not show never wipes one read earlier.
function overlayPresent(base, next) {
  const merged = { ...base };
  for (const [key, value] of Object.entries(next ?? {})) {
    if (isPresent(value)) merged[key] = value;
  }
  return merged;
}

// A draw delivered by the snapshot script counts only when its issue is 1 to 8
// digits and each of its three digits is a whole number 0..9.
export function structuredDraw(record) {
  if (!isRecord(record)) return null;
  const issue = textOf(record.issue).trim();
  if (!ISSUE_PATTERN.test(issue)) return null;
  const digits = Array.isArray(record.digits) ? record.digits : [];
  if (digits.length !== 3 || !digits.every((digit) => Number.isInteger(digit) && digit >= 0 && digit <= 9)) {
    return null;
  }
  const raw = textOf(record.raw).trim();
  return {
    issue,
    time: textOf(record.time),
    digits: [...digits],
    sum: digits[0] + digits[1] + digits[2],
    raw: raw || `${issue} ${digits.join(" ")}`,
  };
}

function structuredRoundStatus(record) {
  if (!isRecord(record) || !ISSUE_PATTERN.test(textOf(record.issue).trim())) return null;
  return copyRecord(record);
}

function snapshotAccount(record, drawIssue) {
  if (!isRecord(record)) return null;
  const account = { issue: textOf(record.issue) || drawIssue || "" };
  for (const key of ACCOUNT_FIGURE_KEYS) account[key] = optionalFigure(record[key]);
  account.currentLedgerSource = textOf(record.currentLedgerSource);
  return account;
}

function lastTextAccount(text) {
  const blocks = parseAccountSnapshots(text);
  if (blocks.length === 0) return null;
  const block = blocks[blocks.length - 1];
  return {
    issue: block.issue,
    balance: block.balance,
    historicalFlow: block.historicalFlow,
    historicalWin: block.historicalWin,
    currentFlow: block.currentFlow,
    currentWin: block.currentWin,
  };
}

export class ManualPlatformAdapter extends BasePlatformAdapter {
  constructor({
    profileId,
    profile = null,
    slot = "main",
    commandExecutor = null,
    authorizationWord = DEFAULT_LIVE_AUTHORIZATION_WORD,
  } = {}) {
    const ownProfile = copyRecord(isRecord(profile) ? profile : getPlatformProfile(profileId));
    super({ profileId: ownProfile.id, slot, source: "manual-browser" });
    this.profile = ownProfile;
    this.kind = textOf(ownProfile.adapterKind);
    this.loginWindowRequestedAt = null;
    this.pageKind = textOf(ownProfile.recognition?.layout) || `${this.kind}-page`;
    this.lastPageSnapshot = null;
    this.lastObservationFingerprint = "";
    this.latestDraw = null;
    this.latestAccount = null;
    this.roundStatus = null;
    this.readState = "not-started";
    this.loginState = "unknown";
    this.loggedIn = false;
    this.domReadable = false;
    this.targetHost = this.getTargetHost();
    this.commandExecutor = typeof commandExecutor === "function" ? commandExecutor : null;
    // Bookkeeping of the submission half.
    this.externalRequestCount = 0;
    this.submissionCount = 0;
    this.batchProgress = new Map();
    this.submissionStopReason = "";
    // Receipt lines of the page text that already proved a batch: a line
    // proves one batch only.
    this.usedPageReceipts = [];
    // Compared with every live submission; never logged or shown.
    Object.defineProperty(this, "authorizationWord", { value: textOf(authorizationWord), enumerable: false });
    this.connectionState = "awaiting-manual-login";
  }

  getTargetHost() {
    return hostOf(this.profile.loginUrl);
  }

  setRuntimeLoginUrl(address) {
    const loginUrl = normalizePlatformLoginUrlInput(address, this.profile.loginUrl ?? null);
    if (!loginUrl) return null;
    this.profile = { ...this.profile, loginUrl };
    this.targetHost = this.getTargetHost();
    return loginUrl;
  }

  getAllowedHosts() {
    const hosts = [this.targetHost, ...(Array.isArray(this.profile.allowedHosts) ? this.profile.allowedHosts : [])];
    return new Set(hosts.map((host) => textOf(host).trim().toLowerCase()).filter(Boolean));
  }

  inferLoginState(bodyText) {
    const text = textOf(bodyText);
    if (EXPIRED_PATTERN.test(text)) return "session-expired";
    if (containsAny(text, LOGIN_FORM_WORDS) && !containsAny(text, SIGNED_IN_WORDS_AGAINST_LOGIN)) {
      return "login-required";
    }
    if (containsAny(text, SIGNED_IN_WORDS)) return "logged-in";
    return "unknown";
  }

  normalizeLoginState(snapshot, bodyText) {
    const record = isRecord(snapshot) ? snapshot : {};
    const stated = textOf(record.loginState).trim();
    if (LOGIN_STATES.includes(stated)) {
      const recognisedControls =
        record.hasInput === true && record.hasSend === true && !UNRECOGNISED_PAGE_KINDS.has(textOf(record.pageKind));
      // The page script saw the draw and the controls and still found no
      // session: a draw alone never makes a signed-out page count as signed in.
      const drawWithoutSession = record.loggedIn === false && isRecord(record.latestDraw);
      return stated === "unknown" && recognisedControls && !drawWithoutSession ? "logged-in" : stated;
    }
    if (record.loggedIn === true) return "logged-in";
    return this.inferLoginState(bodyText);
  }

  getRecognitionContract() {
    const recognition = isRecord(this.profile.recognition) ? this.profile.recognition : {};
    return {
      profileId: this.profile.id,
      source: "manual-browser",
      layout: textOf(recognition.layout) || `${this.kind}-layout`,
      result: textOf(recognition.result) || "page-specific-result",
      balance: textOf(recognition.balance) || "page-specific-balance",
      submit: textOf(recognition.submit) || "page-specific-submit",
      parser: textOf(recognition.parser) || "page-specific-parser",
      selectors: isRecord(recognition.selectors) ? copyRecord(recognition.selectors) : {},
      liveExecution: this.commandExecutor !== null,
    };
  }

  getLoginDescriptor() {
    const loginUrl = textOf(this.profile.loginUrl);
    const available = this.profile.enabled === true && loginUrl !== "";
    return {
      profileId: this.profile.id,
      profileName: this.profile.name,
      adapterKind: this.kind,
      sessionKey: this.sessionKey,
      mode: "manual",
      available,
      loginUrl: available ? loginUrl : null,
      credentialsStored: false,
    };
  }

  beginManualLogin() {
    const descriptor = this.getLoginDescriptor();
    if (!descriptor.available) throw new Error(`${this.profile.name} 尚未配置可用的登录入口`);
    this.loginWindowRequestedAt = nowIso();
    this.setConnectionState("awaiting-manual-login", "等待用户在独立窗口完成登录");
    return { ...descriptor, requestedAt: this.loginWindowRequestedAt };
  }

  ingestPageSnapshot(snapshot = {}) {
    const normalized = normalizeSnapshot(snapshot);
    const fingerprint = snapshotFingerprint(snapshot);
    if (fingerprint === this.lastObservationFingerprint && !ALWAYS_HANDLED_PHASES.has(normalized.phase)) {
      return this.ingestResult({ deduped: true, roundStatus: this.roundStatus, error: null });
    }
    this.lastObservationFingerprint = fingerprint;
    try {
      return this.readSnapshot(isRecord(snapshot) ? snapshot : {});
    } catch (error) {
      // Never lose a snapshot to a reading fault: record it, forget the
      // fingerprint so the same snapshot is read again, and let the
      // observation controller keep its previous record too.
      this.lastObservationFingerprint = "";
      this.setError(error, "ingest");
      throw error;
    }
  }

  readSnapshot(snapshot) {
    const bodyText = textOf(snapshot.bodyText ?? snapshot.resultText);
    const capturedAt = textOf(snapshot.capturedAt) || nowIso();
    const phase = textOf(snapshot.phase) || "finished";
    const url = textOf(snapshot.url);
    const ownKind = textOf(snapshot.pageKind);
    const snapshotError = textOf(snapshot.error);
    this.source = "remote-page";
    this.loginState = this.normalizeLoginState(snapshot, bodyText);
    this.loggedIn = this.loginState === "logged-in";
    this.domReadable =
      typeof snapshot.domReadable === "boolean" ? snapshot.domReadable : /\S/.test(bodyText);

    if (phase === "started" || phase === "loading") {
      this.pageKind = ownKind || "loading";
      this.readState = "loading";
      this.lastPageSnapshot = this.pageReadRecord(snapshot, bodyText, capturedAt, true);
      this.lastError = null;
      this.setConnectionState("connecting", "真实页面正在加载");
      return this.ingestResult({ roundStatus: null, error: null });
    }
    if (phase === "timeout") {
      this.lastPageSnapshot = this.pageReadRecord(snapshot, bodyText, capturedAt, false);
      const failure = { name: "PageLoadTimeoutError", message: snapshotError || "远程页面未返回页面加载/DOM 快照" };
      return this.failure(ownKind || "snapshot-timeout", "error", failure, "page-load");
    }
    if (phase === "poll-error") {
      return this.failure(ownKind || "dom-unreadable", "error", snapshotError || "周期性 DOM 快照执行失败", "dom-read");
    }
    if (phase === "window-error") {
      return this.failure("window-error", "error", snapshotError || "人工登录窗口创建失败", "window");
    }
    if (phase === "window-closed") {
      this.pageKind = "window-closed";
      this.readState = "window-closed";
      const error = this.setError(snapshotError || "人工登录窗口已关闭", "window");
      this.setConnectionState("idle", "人工登录窗口已关闭，等待重新连接");
      return this.ingestResult({ roundStatus: this.roundStatus, error });
    }

    this.lastPageSnapshot = this.pageReadRecord(snapshot, bodyText, capturedAt, true);
    const navigationError = this.navigationError(url);
    if (navigationError) return this.failure("wrong-page", "error", navigationError, "navigation");
    if (!this.domReadable) {
      return this.failure(ownKind || "dom-unreadable", "error", snapshotError || "WebView DOM 不可读取", "dom-read");
    }
    if (this.loginState === "session-expired") {
      const message = snapshotError || "登录会话已失效，请在真实页面窗口重新登录";
      return this.failure(ownKind || "session-expired", "login-expired", message, "login-state");
    }

    const draw = this.readDraw(snapshot, bodyText);
    this.readAccount(snapshot, bodyText, draw);
    this.roundStatus = structuredRoundStatus(snapshot.roundStatus) ?? parseRoundStatus(bodyText) ?? null;
    this.pageKind = ownKind || (draw || this.roundStatus ? "legacy-result-page" : "unrecognized");
    if (draw) this.latestDraw = { ...draw, source: "remote-page", observedAt: capturedAt };
    this.readState = draw ? "synced" : this.loginState === "login-required" ? "login-required" : "parse-error";

    if (this.loginState === "login-required") {
      // The draw of a signed-out page is still the platform's draw and is kept,
      // but it never makes the page count as signed in.
      this.setConnectionState("awaiting-manual-login", "页面可读取，但仍等待用户完成登录");
      return this.ingestResult({ roundStatus: this.roundStatus, error: null });
    }

    this.setConnectionState("connected", "真实页面已加载");
    if (draw) {
      this.markSynced();
      this.lastError = null;
      this.connectionState = "connected";
      this.log("result", `已读取真实页面 ${draw.issue} 期结果`);
    } else {
      this.lastError = {
        name: "ResultParseError",
        message: snapshotError || "未识别到开奖结果：页面已连接，但文本不符合旧扩展开奖规则",
        operation: "read-result",
        time: capturedAt,
      };
      this.log("error", this.lastError.message, "error", { operation: "read-result" });
    }
    return this.ingestResult({ ok: Boolean(draw), draw, roundStatus: this.roundStatus, error: this.lastError });
  }

  navigationError(url) {
    if (!url) return "远程页面未提供当前 URL，无法确认目标页面";
    const host = hostOf(url);
    const allowed = this.getAllowedHosts();
    if (host && (allowed.size === 0 || allowed.has(host))) return "";
    const expected = allowed.size > 0 ? [...allowed].join("、") : "已配置地址";
    return `页面已跳转到 ${host || url}，目标页面应为 ${expected}`;
  }

  // The draw of the round before the one on offer wins; without it the page's
  // own draw elements are trusted over the first draw-like text, because a
  // panel's grid of digit cells can read like a draw line ("0 0 0 / 1 1 1").
  readDraw(snapshot, bodyText) {
    const textDraws = [...parseDraws(bodyText), ...parseCompactDraws(bodyText)];
    const roundIssue = structuredRoundStatus(snapshot.roundStatus)?.issue ?? parseRoundStatus(bodyText)?.issue ?? "";
    const drawnIssue = roundIssue ? previousIssue(roundIssue) : "";
    const ofPreviousRound = drawnIssue ? textDraws.find((draw) => draw.issue === drawnIssue) : null;
    return ofPreviousRound ?? structuredDraw(snapshot.latestDraw) ?? selectLatestDraw(textDraws, bodyText);
  }

  readAccount(snapshot, bodyText, draw) {
    const sources = [
      snapshotAccount(snapshot.account, draw?.issue),
      lastTextAccount(bodyText),
      parsePageAccountMetrics(bodyText, draw?.issue ?? ""),
    ].filter(Boolean);
    if (sources.length === 0) return;
    const merged = sources.reduce(overlayPresent, {});
    if (!isPresent(merged.currentNet) && accountFieldsNet(merged) !== null) {
      merged.currentNet = accountFieldsNet(merged);
      if (!isPresent(merged.currentLedgerSource)) merged.currentLedgerSource = "page-account-fields";
    }
    this.latestAccount = overlayPresent(this.latestAccount ?? {}, merged);
  }

  failure(pageKind, readState, error, operation) {
    this.pageKind = pageKind;
    this.readState = readState;
    const recorded = this.setError(error, operation);
    return this.ingestResult({ roundStatus: null, error: recorded });
  }

  pageReadRecord(snapshot, bodyText, capturedAt, withSelectors) {
    const record = {
      url: textOf(snapshot.url),
      title: textOf(snapshot.title),
      capturedAt,
      bodyLength: bodyText.length,
      domReadable: this.domReadable,
      loginState: this.loginState,
    };
    if (withSelectors) {
      record.detectedSelectors = isRecord(snapshot.detectedSelectors) ? copyRecord(snapshot.detectedSelectors) : {};
    }
    return record;
  }

  ingestResult({ ok = false, deduped = false, draw = null, roundStatus = null, error = null }) {
    return {
      ok,
      deduped,
      source: "remote-page",
      pageType: this.pageKind,
      draw: copyRecord(draw),
      roundStatus: copyRecord(roundStatus),
      error: copyRecord(error),
      pageState: this.getPageState(),
    };
  }

  async login() {
    return {
      ok: false,
      manual: true,
      loggedIn: this.loggedIn,
      source: "manual-browser",
      reason: "登录由用户在独立页面窗口中手工完成",
    };
  }

  async getStatus() {
    return {
      ok: true,
      mode: "manual-session",
      source: this.source,
      loggedIn: this.loggedIn,
      connectionState: this.connectionState,
      loginWindowRequestedAt: this.loginWindowRequestedAt,
      profileId: this.profile.id,
      sessionKey: this.sessionKey,
      recognition: this.getRecognitionContract(),
      lastSyncAt: this.lastSyncAt,
      lastError: this.getLastError(),
      pageState: this.getPageState(),
      latestDraw: copyRecord(this.latestDraw),
      latestAccount: copyRecord(this.latestAccount),
      roundStatus: copyRecord(this.roundStatus),
      readState: this.readState,
      loginState: this.loginState,
      domReadable: this.domReadable,
    };
  }

  getPageState() {
    const page = this.lastPageSnapshot;
    return {
      ...super.getPageState(),
      pageKind: this.pageKind,
      dataSource: page ? "remote-page" : this.source,
      url: page?.url ?? "",
      title: page?.title ?? "",
      lastReadAt: page?.capturedAt ?? null,
      latestDraw: copyRecord(this.latestDraw),
      latestAccount: copyRecord(this.latestAccount),
      roundStatus: copyRecord(this.roundStatus),
      readState: this.readState,
      detectedSelectors: copyRecord(page?.detectedSelectors) ?? {},
      loginState: this.loginState,
      loggedIn: this.loggedIn,
      domReadable: this.domReadable,
      targetHost: this.targetHost,
    };
  }

  async getResult() {
    if (!this.latestDraw) {
      const message = `${this.profile.name} Adapter 尚未接入结果读取`;
      this.setError(new Error(message), "getResult");
      throw new Error(message);
    }
    return { ok: true, source: "remote-page", draw: copyRecord(this.latestDraw), pageState: this.getPageState() };
  }

  // ---- submission and reconciliation ----

  requestSubmissionStop(reason = "用户急停") {
    this.submissionStopReason = textOf(reason).trim() || "用户急停";
    this.log("submission-stop", `已向页面提交器发出急停：${this.submissionStopReason}`, "warning");
    return this.submissionStopReason;
  }

  clearSubmissionStop() {
    this.submissionStopReason = "";
  }

  async submitAction(plan = {}, options = {}) {
    return submitPlan(this, isRecord(plan) ? plan : {}, isRecord(options) ? options : {});
  }

  stoppedBatchResult(plan, targetIssue, batches, receipts, position, { inFlight = false } = {}) {
    return stoppedBatchResult(plan, targetIssue, batches, receipts, position, { inFlight });
  }

  async reconcileAction(plan = {}, options = {}) {
    return reconcilePlan(this, isRecord(plan) ? plan : {}, isRecord(options) ? options : {});
  }
}
