// Hosted runs as plain data: the fingerprint that keeps one request id for
// the same inputs, run states, the wait panel's texts and the distributions
// of the results. Pure functions; the page's screens render what they return.

import { estimateBacktestWaitSeconds } from "../shared/backtest-view.js";
import { formatPoints } from "../shared/math.js";
import { isCodeSource } from "./plan-summary.js";

export const RUN_STATE_LABELS = Object.freeze({ queued: "排队中", running: "计算中", completed: "已完成", failed: "失败" });
export const DISTRIBUTION_DISPLAY_LIMIT = 12;
export const DETAIL_PAGE_SIZE = 100;
export const POLL_INTERVAL_MS = 1200;
export const POLL_RETRY_MS = 3000;
export const QUEUE_PATIENCE_SECONDS = 30;

export function isWaitingRun(run) {
  return run?.status === "queued" || run?.status === "running";
}

export function runStateLabel(status) {
  return RUN_STATE_LABELS[status] ?? "等待中";
}

// The source a run belongs to: its own inputSource, else its strategy's,
// when that names one of the four; otherwise "strategy".
export function runSourceOf(run) {
  const named = run?.inputSource ?? run?.strategy?.inputSource;
  return isCodeSource(named) ? named : "strategy";
}

// Only what the user chose counts: the strategy's id is made at random each
// time a strategy is built, and a parsed recipe carries the time it was read.
function comparableStrategy(strategy) {
  if (!strategy || typeof strategy !== "object") return strategy ?? null;
  const { id: _id, ...rest } = strategy;
  if (Array.isArray(rest.recipes)) {
    rest.recipes = rest.recipes.map((recipe) => {
      if (!recipe || typeof recipe !== "object") return recipe;
      const { parsedAt: _parsedAt, ...kept } = recipe;
      return kept;
    });
  }
  return rest;
}

// The same inputs give the same text, whichever strategy record carried them.
export function runFingerprint({ strategy, sampleSize, startIssue, endIssue, settings }) {
  return JSON.stringify([comparableStrategy(strategy), sampleSize, startIssue, endIssue, settings]);
}

// The pending record for a submission: the stored one when its fingerprint
// matches, else a new one with a fresh request id. `makeId` gives a random
// UUID (crypto.randomUUID).
export function pendingRunFor(stored, payload, makeId) {
  const fingerprint = runFingerprint(payload);
  if (stored && stored.fingerprint === fingerprint && typeof stored.requestId === "string" && stored.requestId) {
    return { fingerprint, requestId: stored.requestId, payload };
  }
  if (typeof makeId !== "function") throw new Error("当前浏览器不支持安全随机请求编号，请升级浏览器后重试");
  return { fingerprint, requestId: `backtest:${makeId()}`, payload };
}

// "<s> 秒" below a minute, else "<m> 分 <ss> 秒".
export function formatDuration(totalSeconds) {
  const seconds = Math.max(0, Math.floor(Number(totalSeconds) || 0));
  if (seconds < 60) return `${seconds} 秒`;
  return `${Math.floor(seconds / 60)} 分 ${String(seconds % 60).padStart(2, "0")} 秒`;
}

function timeOf(text) {
  const value = Date.parse(String(text ?? ""));
  return Number.isFinite(value) ? value : null;
}

export function elapsedSeconds(run, nowMs) {
  const start = timeOf(run?.startedAt) ?? timeOf(run?.createdAt) ?? nowMs;
  return Math.max(0, Math.floor((nowMs - start) / 1000));
}

// The codes a run bets each round, for the wait estimate.
export function runCodeCount(strategy) {
  const lists = ["codes", "crossCodesA", "crossCodesB", "alternateCodesA", "alternateCodesB"];
  const total = lists.reduce((sum, key) => sum + (Array.isArray(strategy?.[key]) ? strategy[key].length : 0), 0);
  if (total > 0) return total;
  const random = Math.floor(Number(strategy?.randomCodeCount));
  return random > 0 ? random : 1;
}

// The state chip: {text, tone}.
export function runStateChip(run, nowMs) {
  if (!run) return { text: "尚无结果", tone: "neutral" };
  if (run.status === "completed") return { text: "已完成", tone: "success" };
  if (run.status === "failed") return { text: "失败", tone: "error" };
  return { text: `${runStateLabel(run.status)} · 已等待 ${formatDuration(elapsedSeconds(run, nowMs))}`, tone: "waiting" };
}

// The texts of the wait panel while a run waits.
export function waitPanelView(run, nowMs) {
  const elapsed = elapsedSeconds(run, nowMs);
  const sample = Number(run?.sampleSize) > 0 ? Number(run.sampleSize) : 1000;
  const codes = runCodeCount(run?.strategy);
  const { lowSeconds, highSeconds } = estimateBacktestWaitSeconds(sample, codes);
  const size = `本次 ${formatPoints(sample, 0)} 期、约 ${formatPoints(codes, 0)} 码。`;
  const common = { sync: "每 1.2 秒自动刷新 · 服务端仍在运行", elapsed: `已等待 ${formatDuration(elapsed)}`, label: "当前状态" };
  if (run?.status === "queued") {
    return {
      ...common,
      title: "任务已提交，正在等待计算资源",
      phase: "排队中",
      description: `${size}队列会按提交顺序自动执行，无需重复点击。`,
      value: elapsed > QUEUE_PATIENCE_SECONDS ? "等待前序任务完成" : "即将开始",
    };
  }
  if (elapsed > highSeconds) {
    return {
      ...common,
      title: "计算时间比预估稍长",
      phase: "仍在运行",
      description: `${size}服务端仍在逐期结算，页面会继续自动检查。`,
      value: "自动检查中",
    };
  }
  const view = { ...common, title: "后台正在逐期计算", phase: "服务端计算中", description: `${size}完成前无需重复提交` };
  if (elapsed < lowSeconds) {
    const remainingLow = Math.max(0, lowSeconds - elapsed);
    const remainingHigh = Math.max(remainingLow + 1, highSeconds - elapsed);
    return { ...view, label: "预计还需", value: `${formatDuration(remainingLow)}–${formatDuration(remainingHigh)}` };
  }
  return { ...view, label: "当前进度", value: "正在整理结果" };
}

// The polite announcement for a waiting run.
export function waitAnnouncement(run) {
  if (run?.status === "queued") return "回测任务正在排队，页面会自动刷新。";
  const { lowSeconds, highSeconds } = estimateBacktestWaitSeconds(
    Number(run?.sampleSize) > 0 ? Number(run.sampleSize) : 1000,
    runCodeCount(run?.strategy),
  );
  return `回测正在计算，预计约 ${lowSeconds} 到 ${highSeconds} 秒。`;
}

// The run lengths a distribution lists, longest first.
export function distributionLengths(longest) {
  const most = Math.max(1, Math.floor(Number(longest) || 0));
  const down = (from) => Array.from({ length: from }, (_, index) => from - index);
  if (most <= DISTRIBUTION_DISPLAY_LIMIT) return down(most);
  return [most, most - 1, ...down(10)];
}

// The newest run of each source among the overview's runs, over those
// already held (createdAt compared as text).
export function latestRunsBySource(runs, held = {}) {
  const latest = { ...held };
  for (const run of Array.isArray(runs) ? runs : []) {
    if (!run || typeof run !== "object") continue;
    const source = runSourceOf(run);
    const current = latest[source];
    if (!current || String(run.createdAt ?? "") > String(current.createdAt ?? "")) latest[source] = run;
  }
  return latest;
}
