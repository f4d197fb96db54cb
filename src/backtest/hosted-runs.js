// Hosted runs: submitting one run per click with a request id that stays the
// same for the same inputs, polling each source's run on a timer of its own,
// loading a run, and the run state with its wait panel.

import { buildBacktestStrategy } from "../shared/backtest-strategy-catalog.js";
import { formatPoints } from "../shared/math.js";
import {
  POLL_INTERVAL_MS,
  POLL_RETRY_MS,
  isWaitingRun,
  pendingRunFor,
  runSourceOf,
  runStateChip,
  waitAnnouncement,
  waitPanelView,
} from "./hosted-run.js";
import { checkRunRange } from "./issue-range.js";
import { PENDING_STORAGE_KEY, errorMessage, pageFields, readSessionJson, setStatus, writeSession } from "./page.js";
import { manualStrategy, templateStrategy, textRunStrategy } from "./panel-strategies.js";
import { CODE_SOURCES, runSettings } from "./plan-summary.js";
import { renderRangeNote } from "./range-fields.js";
import { setStrategy, slotOf, tell } from "./state.js";

function runStatus(page, text, tone = "") {
  setStatus(page.ui.runStatus, text, tone);
}

// The strategy of the current source, as a run sends it.
function sourceStrategy(page, source) {
  if (source === "filter") {
    const codes = page.slots.filter.previewCodes;
    if (!codes.length) throw new Error("请先生成筛选候选号码");
    return buildBacktestStrategy("custom-set", {
      name: "号码筛选候选",
      play: page.ui.filterPlay.value,
      pair: page.ui.filterPair.value,
      codes,
    });
  }
  if (source === "manual") return manualStrategy(page);
  if (source === "text") return textRunStrategy(page);
  return templateStrategy(page);
}

function runStrategy(page, source) {
  const fields = pageFields(page);
  return { ...sourceStrategy(page, source), ...fields, inputSource: source };
}

function makeUuid(win) {
  return typeof win.crypto?.randomUUID === "function" ? () => win.crypto.randomUUID() : null;
}

function odds(page) {
  return { one: page.ui.oddsOne.value, two: page.ui.oddsTwo.value, three: page.ui.oddsThree.value };
}

// One run per click: the button is disabled before anything is awaited, and
// a click while a submission is under way does nothing.
export async function submitRun(page) {
  if (page.submitting) return;
  page.submitting = true;
  renderRunState(page);
  const source = page.source;
  try {
    runStatus(page, "");
    let strategy;
    try {
      strategy = runStrategy(page, source);
      setStrategy(page, strategy, { persist: false });
    } catch (error) {
      runStatus(page, errorMessage(error), "error");
      return;
    }

    let range;
    try {
      range = checkRunRange(page.ui.backtestStartIssue.value, page.ui.backtestEndIssue.value, page.overview?.history);
    } catch (error) {
      runStatus(page, errorMessage(error), "error");
      renderRangeNote(page);
      return;
    }

    const payload = {
      strategy,
      sampleSize: range.requestedPeriods,
      startIssue: range.startIssue,
      endIssue: range.endIssue,
      settings: runSettings(odds(page)),
    };
    let pending;
    try {
      pending = pendingRunFor(readSessionJson(page, PENDING_STORAGE_KEY), payload, makeUuid(page.win));
    } catch (error) {
      runStatus(page, errorMessage(error), "error");
      return;
    }
    writeSession(page, PENDING_STORAGE_KEY, JSON.stringify(pending));
    runStatus(page, `正在提交，${range.startIssue} 至 ${range.endIssue}（${formatPoints(range.requestedPeriods, 0)} 个期号）`);

    let answer;
    try {
      answer = await page.client("runs", { method: "POST", body: { requestId: pending.requestId, ...payload } });
    } catch (error) {
      runStatus(page, `${errorMessage(error)}。网络恢复后再次点击会沿用同一请求。`, "error");
      return;
    }
    writeSession(page, PENDING_STORAGE_KEY, null);
    const run = answer.run && typeof answer.run === "object" ? answer.run : null;
    if (!run) {
      runStatus(page, "服务器没有返回回测任务", "error");
      return;
    }
    page.slots[source].run = run;
    page.slots[source].detailPage = 1;
    tell(page, "runsMoved");
    if (page.source === source) {
      runStatus(page, answer.duplicate === true ? "已识别重复提交，沿用原任务" : "任务已接受", "success");
      tell(page, "run");
    }
    pollRun(page, run.id, source);
  } finally {
    page.submitting = false;
    renderRunState(page);
  }
}

function cancelPoll(page, source) {
  clearTimeout(page.pollTimers[source]);
  delete page.pollTimers[source];
  delete page.pollRunIds[source];
  delete page.pollFailing[source];
}

function cancelAllPolls(page) {
  for (const source of CODE_SOURCES) cancelPoll(page, source);
}

function schedulePoll(page, runId, source, delay) {
  page.pollTimers[source] = setTimeout(() => pollRun(page, runId, source), delay);
}

// Reads a run until it is completed or failed. Each source has its own
// timer: polling one source's run never cancels another's.
export async function pollRun(page, runId, source) {
  clearTimeout(page.pollTimers[source]);
  delete page.pollTimers[source];
  page.pollRunIds[source] = runId;
  const current = () => page.source === source;
  let run;
  try {
    ({ run } = await page.client(`runs/${encodeURIComponent(runId)}`));
  } catch (error) {
    if (page.pollRunIds[source] !== runId) return;
    if (error.status === 401 || error.status === 404) {
      // The session ended (signing in again resumes the poll) or the run is gone.
      delete page.pollRunIds[source];
      if (error.status === 404) {
        page.slots[source].run = null;
        if (current()) runStatus(page, `回测任务已不存在：${errorMessage(error)}`, "error");
      }
      renderRunState(page);
      if (current()) tell(page, "run");
      return;
    }
    page.pollFailing[source] = true;
    if (current()) {
      runStatus(page, `状态读取失败：${errorMessage(error)}，将自动重试。`, "error");
      renderRunState(page);
    }
    schedulePoll(page, runId, source, POLL_RETRY_MS);
    return;
  }
  if (page.pollRunIds[source] !== runId) return;
  delete page.pollFailing[source];
  if (!run || typeof run !== "object") run = { ...page.slots[source].run };
  page.slots[source].run = run;
  if (current()) {
    if (run.status === "completed") runStatus(page, "回测完成，结果已更新。", "success");
    else if (run.status === "failed") runStatus(page, `回测失败${run.error ? `：${String(run.error)}` : ""}`, "error");
    else runStatus(page, run.status === "queued" ? "任务排队中，页面会自动更新。" : "任务计算中，页面会自动更新。");
  }
  renderRunState(page);
  if (run.status === "completed" || run.status === "failed") {
    delete page.pollRunIds[source];
    tell(page, "runsMoved");
    if (current()) {
      page.slots[source].detailPage = 1;
      tell(page, "run");
      if (run.status === "completed") page.ui.resultsCard.scrollIntoView?.({ behavior: "smooth", block: "start" });
    }
    return;
  }
  schedulePoll(page, runId, source, POLL_INTERVAL_MS);
}

// Resumes the polls of waiting runs that have none (after signing in again).
export function resumeWaitingPolls(page) {
  for (const source of CODE_SOURCES) {
    const run = page.slots[source].run;
    if (isWaitingRun(run) && !page.pollRunIds[source]) pollRun(page, run.id, source);
  }
}

// A run from the recent list, or the latest of a source.
export async function loadRun(page, runId, { scroll = true } = {}) {
  const { run } = await page.client(`runs/${encodeURIComponent(runId)}`);
  if (!run || typeof run !== "object") return;
  const source = runSourceOf(run);
  page.slots[source].run = run;
  page.slots[source].detailPage = 1;
  if (page.source !== source) return;
  renderRunState(page);
  tell(page, "run");
  tell(page, "runList");
  if (isWaitingRun(run)) pollRun(page, run.id, source);
  if (scroll) page.ui.resultsCard.scrollIntoView?.({ behavior: "smooth", block: "start" });
}

export function renderRunState(page) {
  const run = page.embed ? null : slotOf(page).run;
  page.ui.startBacktest.disabled = page.submitting || isWaitingRun(run);
  const chip = runStateChip(run, Date.now());
  page.ui.runState.textContent = chip.text;
  page.ui.runState.className = `chip ${chip.tone}`;
  renderWaitPanel(page, run);
}

function renderWaitPanel(page, run) {
  const panel = page.ui.waitPanel;
  if (!isWaitingRun(run)) {
    panel.hidden = true;
    panel.setAttribute("aria-busy", "false");
    page.ui.waitAnnouncer.textContent = "";
    page.announced = "";
    clearInterval(page.waitTicker);
    page.waitTicker = 0;
    return;
  }
  const view = waitPanelView(run, Date.now());
  panel.hidden = false;
  panel.setAttribute("aria-busy", "true");
  page.ui.waitTitle.textContent = view.title;
  page.ui.waitPhase.textContent = view.phase;
  page.ui.waitDescription.textContent = view.description;
  page.ui.waitLabel.textContent = view.label;
  page.ui.waitValue.textContent = view.value;
  page.ui.waitSync.textContent = page.pollFailing[page.source] ? "状态连接暂时中断，3 秒后自动重试" : view.sync;
  page.ui.waitElapsed.textContent = view.elapsed;
  const key = `${run.id}:${run.status}`;
  if (page.announced !== key) {
    page.announced = key;
    page.ui.waitAnnouncer.textContent = waitAnnouncement(run);
  }
  if (!page.waitTicker) page.waitTicker = setInterval(() => renderRunState(page), 1000);
}

// Every source emptied: no poll goes on and no pending request is kept.
export function stopRuns(page) {
  cancelAllPolls(page);
  writeSession(page, PENDING_STORAGE_KEY, null);
  renderRunState(page);
}

// Another source chosen: its run state, and its finished run read in full.
export function runFollowsSource(page) {
  if (page.embed) return;
  renderRunState(page);
  const run = slotOf(page).run;
  if (run?.status === "completed" && !run.summary) loadRun(page, run.id, { scroll: false }).catch(() => {});
}

// A run started elsewhere: followed while it waits, read in full once done.
export function followNewerRuns(page, { newer }) {
  renderRunState(page);
  for (const source of newer) {
    const run = page.slots[source].run;
    if (isWaitingRun(run)) pollRun(page, run.id, source);
    else if (source === page.source && !run.summary) loadRun(page, run.id, { scroll: false }).catch(() => {});
  }
}
