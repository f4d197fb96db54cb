// Official-draw rehearsal: the newest official draw read from the draw-history
// sources (the back-end proxy, then the official source, then the fallback
// source), with a cache gate so a timer never asks more often than allowed
// and a bounded wait on rate limiting. Submissions only get simulated
// receipts; nothing is ever sent anywhere.
import { BasePlatformAdapter } from "./base-platform-adapter.js";
import { rehearsalStatus, simulatedReceipt } from "./mock-adapter.js";
import { toText as textOf } from "../shared/parser.js";
import { compareIssues } from "../shared/issue.js";
import {
  buildFallbackRequestUrl,
  buildHistoryRequestUrl,
  buildUpstreamRequestUrl,
  normalizeHistoryDigits,
  parseHistoryPayload,
} from "../shared/draw-history.js";
import { rateLimitWaitSeconds } from "../shared/history-sync.js";

const SOURCE = "zarn-online-api";
const ATTEMPTS_PER_SOURCE = 3;
const FAILURE_WAITS_MS = [1000, 2000];

function copyRecord(value) {
  return value == null ? null : JSON.parse(JSON.stringify(value));
}

function wholeOr(value, fallback) {
  const number = Math.floor(Number(value));
  return value !== null && value !== "" && Number.isFinite(number) ? number : fallback;
}

function timerSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function readJson(response) {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

function serverTimeOf(body) {
  const inner = body?.data && typeof body.data === "object" ? body.data.server_time : undefined;
  return textOf(inner ?? body?.server_time ?? "");
}

function answerError(body) {
  if (!body || typeof body !== "object") return "";
  const failedCode = body.code !== undefined && body.code !== null && Number(body.code) !== 0 && Number(body.code) !== 200;
  if (body.ok === false || failedCode) return textOf(body.msg).trim() || "官网开奖接口返回失败";
  return "";
}

export class OfficialDrawAdapter extends BasePlatformAdapter {
  constructor({
    profileId = "page-new-home",
    slot = "main",
    fetchImpl,
    now,
    sleep,
    minPollMs = 60000,
    requestLimit = 10,
    requestTimeoutMs = 20000,
    proxyBaseUrl = "",
    upstreamBaseUrl,
    fallbackBaseUrl,
  } = {}) {
    super({ profileId, slot, source: SOURCE });
    const fetchFunction = typeof fetchImpl === "function" ? fetchImpl : globalThis.fetch;
    if (typeof fetchFunction !== "function") throw new Error("官网开奖适配器缺少 fetch 实现");
    this.fetchImpl = fetchFunction;
    this.now = typeof now === "function" ? now : () => Date.now();
    this.sleep = typeof sleep === "function" ? sleep : timerSleep;
    this.minPollMs = Math.max(1000, wholeOr(minPollMs, 60000));
    this.requestLimit = Math.min(200, Math.max(1, wholeOr(requestLimit, 10)));
    this.requestTimeoutMs = Math.max(1000, wholeOr(requestTimeoutMs, 20000));
    this.proxyBaseUrl = textOf(proxyBaseUrl).trim().replace(/\/+$/, "");
    this.upstreamBaseUrl = upstreamBaseUrl;
    this.fallbackBaseUrl = fallbackBaseUrl;
    this.loggedIn = false;
    this.externalRequestCount = 0;
    this.submissionCount = 0;
    this.latestDraw = null;
    this.serverTime = "";
    this.cachedAtMs = 0;
  }

  login() {
    this.loggedIn = true;
    this.lastError = null;
    this.setConnectionState("connected", "官网开奖 API 已作为只读演练数据源");
    return { ok: true, mode: "official-draw", profileId: this.profileId, userLabel: "官网公开开奖", source: SOURCE };
  }

  sourceUrls() {
    const limit = this.requestLimit;
    return [
      this.proxyBaseUrl ? buildHistoryRequestUrl(this.proxyBaseUrl, { limit }) : "",
      buildUpstreamRequestUrl({ limit, baseUrl: this.upstreamBaseUrl }),
      buildFallbackRequestUrl({ limit, baseUrl: this.fallbackBaseUrl }),
    ].filter(Boolean);
  }

  async request(url) {
    const init = { method: "GET", cache: "no-store", headers: { accept: "application/json" } };
    if (typeof AbortSignal !== "undefined" && typeof AbortSignal.timeout === "function") {
      init.signal = AbortSignal.timeout(this.requestTimeoutMs);
    }
    // Called as a plain function: the web view's own fetch refuses to run
    // with the adapter as its `this`.
    const fetchFunction = this.fetchImpl;
    const response = await fetchFunction(url, init);
    this.externalRequestCount += 1;
    return { response, body: await readJson(response) };
  }

  // One answer of one source: the newest draw, or a rate limit with its wait.
  async readOnce(url) {
    const { response, body } = await this.request(url);
    if (response.status === 429) return { retryAfter: rateLimitWaitSeconds(response.headers?.get?.("retry-after"), body) };
    if (!response.ok) throw new Error(`官网开奖接口 HTTP ${response.status}`);
    const refused = answerError(body);
    if (refused) throw new Error(refused);
    const newest = parseHistoryPayload(body).list[0];
    if (!newest) throw new Error("官网开奖接口没有返回有效开奖");
    return { draw: newest, body };
  }

  // One source, at most three requests: a rate-limited answer waits as asked
  // and asks the same source again; any other failure pauses briefly and
  // gives up on this source.
  async readSource(url) {
    for (let attempt = 0; ; attempt += 1) {
      let failure;
      try {
        const answer = await this.readOnce(url);
        if (answer.retryAfter === undefined) return answer;
        const seconds = answer.retryAfter;
        this.log("rate-limit", `官网限流，${seconds} 秒后重试`, "warning", { retryAfter: seconds });
        if (attempt < ATTEMPTS_PER_SOURCE - 1) {
          await this.sleep(seconds * 1000);
          continue;
        }
        failure = new Error(`官网开奖接口限流，请 ${seconds} 秒后再试`);
      } catch (error) {
        failure = error;
      }
      if (attempt < FAILURE_WAITS_MS.length) await this.sleep(FAILURE_WAITS_MS[attempt]);
      throw failure;
    }
  }

  async fetchLatest({ force = false } = {}) {
    const now = this.now();
    if (!force && this.latestDraw && now - this.cachedAtMs < this.minPollMs) return copyRecord(this.latestDraw);
    this.setConnectionState("connecting", "正在读取官网 Zarn 最新开奖");
    let lastError = null;
    for (const url of this.sourceUrls()) {
      try {
        const { draw, body } = await this.readSource(url);
        this.latestDraw = { ...draw, source: SOURCE, observedAt: new Date(now).toISOString() };
        this.serverTime = serverTimeOf(body);
        this.cachedAtMs = now;
        this.lastError = null;
        this.setConnectionState("connected", "官网开奖 API 读取成功");
        this.markSynced();
        return copyRecord(this.latestDraw);
      } catch (error) {
        lastError = error;
      }
    }
    const failure = lastError instanceof Error ? lastError : new Error(textOf(lastError?.message ?? lastError) || "官网开奖 API 读取失败");
    this.setError(failure, "official-draw");
    throw failure;
  }

  async getResult() {
    if (!this.loggedIn) this.login();
    const draw = await this.fetchLatest();
    this.log("result", `已读取官网 ${draw.issue} 期开奖`);
    return { ok: true, source: SOURCE, draw };
  }

  submitAction(action = {}) {
    if (!this.loggedIn) this.login();
    this.submissionCount += 1;
    this.log("submit", `官网数据演练：${textOf(action?.targetIssue)} 期仅生成模拟回执`);
    return simulatedReceipt(this, action, `${this.profileId}-official-sim-${this.submissionCount}`);
  }

  getStatus() {
    return rehearsalStatus(this, "official-draw");
  }

  getPageState() {
    return {
      ...super.getPageState(),
      pageKind: "official-api-draw",
      connected: this.loggedIn,
      loggedIn: this.loggedIn,
      domReadable: false,
      dataSource: SOURCE,
      latestDraw: copyRecord(this.latestDraw),
      roundStatus: this.latestDraw ? { issue: "", countdown: "按官网", phase: "api", label: "官网开奖轮询" } : null,
    };
  }

  // The newest stored draw seeds the cache, but the next read still asks the
  // sources (the cache time stays 0).
  restoreHistory(history) {
    const entries = (Array.isArray(history) ? history : []).filter(
      (entry) => entry && textOf(entry.issue).trim() && Array.isArray(entry.digits),
    );
    if (entries.length === 0) return;
    const newest = entries.reduce((best, entry) => (compareIssues(textOf(entry.issue).trim(), textOf(best.issue).trim()) > 0 ? entry : best));
    const digits = normalizeHistoryDigits(newest.digits);
    if (!digits) return;
    const stored = Number(newest.sum);
    this.latestDraw = {
      issue: textOf(newest.issue).trim(),
      digits,
      sum: Number.isFinite(stored) ? stored : digits[0] + digits[1] + digits[2],
      openTime: textOf(newest.openTime ?? newest.open_time ?? ""),
      source: textOf(newest.source) || SOURCE,
    };
  }

  syncAfterIssue() {}

  reset() {
    super.reset();
    this.loggedIn = false;
    this.latestDraw = null;
    this.serverTime = "";
    this.cachedAtMs = 0;
    this.externalRequestCount = 0;
    this.submissionCount = 0;
    this.connectionState = "idle";
  }
}
