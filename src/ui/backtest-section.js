// The backtest tab ("回测"): the local draw history and its sync, the issue
// range, the run in the backtest worker with its result (score, metrics,
// number frequency, detail rows, equity chart), the last result and the
// backtest odds of each profile, and the codes received from the embedded
// number filter, which replace the strategy's codes for every run until the
// console document reloads.
import { el, replaceContent, setText } from "./dom.js";
import { getLocal, setLocal, DEFAULT_SERVER_BASE_URL } from "./console-settings.js";
import { errorText } from "./host-bridge.js";
import { createWorkspaceStorage } from "../core/profile-store.js";
import { createBacktestHistory, consoleHistoryPageFetcher } from "./backtest-history.js";
import { createBacktestWorkerClient, createModuleWorker } from "./backtest-worker-client.js";
import { clearPanel, drawEquityChart, renderBacktestPayload, showStatus } from "./backtest-result-view.js";
import {
  FILTER_RESULT_TYPE,
  backtestOddsHint,
  backtestSettings,
  filterModeText,
  oddsFromForm,
  oddsKey,
  quickFillRange,
  rangeNote,
  readBacktestOdds,
  readBacktestRange,
  readFilterResult,
  readSavedResult,
  resultKey,
  savedResultRecord,
  sourceLabel,
  strategyForRun,
  withResolvedCodes,
} from "./backtest-state.js";
import { backtestSelectionRefusal, selectBacktestDraws } from "../shared/draw-history.js";
import { compareIssues } from "../shared/issue.js";
import { backtestStrategy } from "../shared/simulation.js";
import { buildBacktestPayload, buildNumberFrequencyCsv } from "../shared/backtest-view.js";
import { backtestRunState, chooseBacktestStrategy } from "../shared/backtest-selection.js";
import { strategyCatalogItem } from "../shared/backtest-strategy-catalog.js";
import { formatPoints, normalizeLadder } from "../shared/math.js";
import { getStrategyCodes } from "../shared/strategy-codes.js";
import { listOf } from "../shared/values.js";

const FIRST_RUN_SYNC_COUNT = 10000;
const FULL_SYNC_COUNT = 100000;
const PAINT_WAIT_MS = 30;
const SYNC_FAILED_PREFIX = "历史数据同步失败：";
const PLAY_LABELS = { one: "一定", two: "二定", three: "三定" };

const count = (value) => formatPoints(value, 0);
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The reason of a failed sync, without the prefix the page reader puts in
// front (the texts below say it themselves).
function syncReason(error) {
  const text = errorText(error, "网络不可用");
  return text.startsWith(SYNC_FAILED_PREFIX) ? text.slice(SYNC_FAILED_PREFIX.length) : text;
}

function strategies(ctx) {
  return listOf(ctx.appState?.offline?.strategies);
}

function chosenStrategy(ctx) {
  return chooseBacktestStrategy(strategies(ctx), ctx.backtest.selectedStrategyId || null);
}

function lastSpan(button) {
  const spans = button?.querySelectorAll("span");
  return spans?.length ? spans[spans.length - 1] : null;
}

// ---- history ----

function historyStatusText(section) {
  if (!section.loaded) return "读取本地历史…";
  const { count: drawCount, earliestIssue, latestIssue } = section.history.describe();
  // A failed sync stays in the field until the next one succeeds.
  const failed = section.syncFailure ? ` · 同步失败：${section.syncFailure}` : "";
  if (drawCount === 0) return `未同步${failed}`;
  const unsaved = section.history.saveError() ? "（未能保存到本地，仅在本窗口内）" : "";
  return `本地 ${count(drawCount)} 期（${earliestIssue} → ${latestIssue}）${unsaved}${failed}`;
}

function renderHistoryStatus(ctx) {
  const section = ctx.backtest;
  if (!section.rangeInitialised && section.history.draws().length > 0) quickFill(ctx);
  else renderRangeNote(ctx);
  if (section.history.syncing()) return;
  const field = ctx.ui.simulationHistoryStatus;
  if (!field) return;
  field.value = historyStatusText(section);
  field.title = field.value;
  // A failed sync adds its reason to the text: the field widens to show it.
  field.parentElement?.classList.toggle("sync-failed", Boolean(section.syncFailure));
}

function progressText({ fetched, count: drawCount, retrying }) {
  return retrying
    ? `同步中… 官网这一页较慢，正在重试（已取 ${count(fetched)} 条，共 ${count(drawCount)} 期）`
    : `同步中… 已取 ${count(fetched)} 条，共 ${count(drawCount)} 期`;
}

// One sync at a time: a caller that comes while one runs waits for it.
async function syncFromUi(ctx, { targetCount, targetIssue, onProgress } = {}) {
  const { history } = ctx.backtest;
  if (history.syncing()) return history.sync();
  const button = ctx.ui.syncHistoryButton;
  const field = ctx.ui.simulationHistoryStatus;
  if (button) button.disabled = true;
  if (field) field.value = "同步中…";
  try {
    ctx.backtest.syncFailure = "";
    const result = await history.sync({
      targetCount,
      targetIssue,
      onProgress: (progress) => {
        if (field) field.value = progressText(progress);
        onProgress?.(progress);
      },
    });
    if (result.saveError) {
      ctx.toast(`历史数据未能保存到本地（${result.saveError}）：本次同步的历史仍保留在本窗口中，重新打开控制台后需要再次同步。`, "warning");
    }
    return result;
  } catch (error) {
    ctx.backtest.syncFailure = syncReason(error);
    throw error;
  } finally {
    if (button) button.disabled = false;
    renderHistoryStatus(ctx);
  }
}

// ---- range ----

function rangeFields(ctx) {
  return { start: ctx.ui.backtestStartIssue, end: ctx.ui.backtestEndIssue };
}

function currentRange(ctx) {
  const { start, end } = rangeFields(ctx);
  return readBacktestRange(start?.value, end?.value);
}

function renderRangeNote(ctx) {
  const note = ctx.ui.backtestRangeNote;
  if (!note) return;
  const { range, error } = currentRange(ctx);
  // An empty range is no error until the user typed into it or pressed run.
  const quiet = !range && !ctx.backtest.rangeTouched;
  note.textContent = range ? rangeNote(range) : quiet ? "" : error || "请输入起止期号，包含两端。";
  note.classList.toggle("error", !range && !quiet);
}

function quickFill(ctx) {
  const filled = quickFillRange(ctx.backtest.history.describe(), ctx.ui.simulationLimit?.value);
  if (!filled) return;
  const { start, end } = rangeFields(ctx);
  start.value = filled.startIssue;
  end.value = filled.endIssue;
  ctx.backtest.rangeInitialised = true;
  renderRangeNote(ctx);
}

// ---- odds ----

function currentOdds(ctx) {
  return readBacktestOdds(getLocal(oddsKey(ctx.profileId), ""), ctx.appState?.offline?.settings);
}

function fillOddsForm(ctx) {
  const odds = currentOdds(ctx);
  const fields = [
    [ctx.ui.backtestPayoutMode, odds.payoutMode],
    [ctx.ui.backtestOddsOne, odds.odds.one],
    [ctx.ui.backtestOddsTwo, odds.odds.two],
    [ctx.ui.backtestOddsThree, odds.odds.three],
  ];
  // A field being typed in keeps what the user typed.
  for (const [field, value] of fields) if (field && field !== ctx.document.activeElement) field.value = String(value);
  setText(ctx.ui.backtestOddsHint, backtestOddsHint(odds));
}

// ---- strategy card ----

function cardMembers(ctx, strategy) {
  if (strategy.type !== "union-monitor" || !strategy.monitorGroupId) return [strategy];
  const members = strategies(ctx).filter((other) => other.type === "union-monitor" && other.monitorGroupId === strategy.monitorGroupId);
  return members.length > 1 ? members : [strategy];
}

function codeCountOf(strategy) {
  try {
    return getStrategyCodes(strategy).length;
  } catch {
    return 0;
  }
}

// The console's strategy card where the strategy screen provides one
// (ctx.renderStrategyCard), else a short card of what will be backtested.
function renderStrategyCard(ctx) {
  const container = ctx.ui.backtestStrategyCard;
  if (!container) return;
  const strategy = chosenStrategy(ctx);
  if (!strategy) {
    replaceContent(container, el("p", { class: "muted small", text: "选择或新建一条策略后，这里会显示它的策略卡片。" }));
    return;
  }
  const members = cardMembers(ctx, strategy);
  if (typeof ctx.renderStrategyCard === "function") {
    ctx.renderStrategyCard(container, members);
    return;
  }
  const label = strategyCatalogItem(strategy.type)?.label ?? strategy.type ?? "策略";
  const codes = codeCountOf(strategy);
  replaceContent(
    container,
    el("article", { class: "backtest-strategy" },
      el("p", { class: "eyebrow", text: "回测策略" }),
      el("h3", { text: strategy.name || label }),
      el("p", { class: "muted small", text: [label, PLAY_LABELS[strategy.play], codes ? `${count(codes)} 码` : ""].filter(Boolean).join(" · ") }),
      el("p", { class: "small", text: `基础积分 ${formatPoints(strategy.baseStake, 4)} · 阶梯 ${normalizeLadder(strategy.ladder).join(", ")}` }),
      members.length > 1 ? el("p", { class: "muted small", text: `联合监控 ${members.length} 个号码` }) : null),
  );
}

// ---- result panel ----

function showResult(ctx, payload, meta) {
  const section = ctx.backtest;
  const { series, items } = renderBacktestPayload(ctx.ui.simulationResults, payload, meta);
  section.series = series;
  section.frequencyItems = items;
  scheduleChart(ctx);
}

function scheduleChart(ctx) {
  const section = ctx.backtest;
  const canvas = ctx.ui.equityChart;
  if (!canvas) return;
  canvas.hidden = !section.series;
  const draw = () => {
    if (section.series) drawEquityChart(canvas, section.series, ctx.window.devicePixelRatio);
  };
  if (typeof ctx.window.requestAnimationFrame === "function") ctx.window.requestAnimationFrame(draw);
  else draw();
}

function restoreSavedResult(ctx) {
  const panel = ctx.ui.simulationResults;
  if (!panel || panel.dataset.filled) return;
  const saved = readSavedResult(getLocal(resultKey(ctx.profileId), ""));
  if (!saved) return;
  try {
    showResult(ctx, saved.payload, saved.meta);
  } catch {
    clearPanel(panel);
  }
}

function forgetResult(ctx) {
  ctx.backtest.series = null;
  ctx.backtest.frequencyItems = [];
  scheduleChart(ctx);
}

function status(ctx, message, options) {
  showStatus(ctx.ui.simulationResults, message, options);
  forgetResult(ctx);
}

function emptyPanel(ctx) {
  clearPanel(ctx.ui.simulationResults);
  forgetResult(ctx);
}

// ---- running a backtest ----

function setBusy(ctx, running) {
  const state = backtestRunState(running);
  const button = ctx.ui.runSimulationButton;
  ctx.backtest.running = running;
  if (!button) return;
  button.disabled = state.disabled;
  button.setAttribute("aria-busy", state.ariaBusy);
  setText(lastSpan(button), state.label);
}

async function showBacktestResult(ctx, strategy, draws, label) {
  const section = ctx.backtest;
  const named = strategy.name ? `（${strategy.name}）` : "";
  status(ctx, `正在用 ${count(draws.length)} 期历史回测…${named}号码组越大耗时越长，界面不会卡住，请稍等。`);
  await wait(PAINT_WAIT_MS);
  const profileId = ctx.profileId;
  const settings = backtestSettings(ctx.appState?.offline?.settings, currentOdds(ctx));

  let answer;
  try {
    answer = await section.worker.run({ strategy, draws, settings });
  } catch (error) {
    const reason = errorText(error, "回测失败");
    const message = reason.startsWith("回测失败") ? reason : `回测失败：${reason}`;
    status(ctx, message);
    ctx.toast(message, "error");
    return;
  }
  // Only a page that cannot make a worker at all computes here.
  const payload = answer ?? buildBacktestPayload(backtestStrategy(strategy, draws, settings));
  const meta = {
    sourceLabel: label,
    strategyName: strategy.name ?? "",
    strategyId: strategy.id ?? "",
    elapsedMs: answer ? Number(answer.elapsedMs) || 0 : 0,
    at: new Date().toLocaleString("zh-CN", { hour12: false }),
  };
  setLocal(resultKey(profileId), JSON.stringify(savedResultRecord(payload, meta)));
  if (ctx.profileId === profileId) showResult(ctx, payload, meta);
}

// The draws of the range, oldest first, when the history holds every one of
// them; else null.
function coveredDraws(ctx, range) {
  const { latestIssue, earliestIssue } = ctx.backtest.history.describe();
  if (!latestIssue || compareIssues(earliestIssue, range.startIssue) > 0 || compareIssues(latestIssue, range.endIssue) < 0) return null;
  const draws = selectBacktestDraws(ctx.backtest.history.draws(), range);
  return backtestSelectionRefusal(draws, range) === "" ? draws : null;
}

async function runBacktest(ctx) {
  const section = ctx.backtest;
  const chosen = chosenStrategy(ctx);
  if (!chosen) {
    ctx.toast("请先选择或新建一条策略", "warning");
    return;
  }
  const strategy = strategyForRun(chosen, section.filter);
  const profileId = ctx.profileId;
  setBusy(ctx, true);
  try {
    status(ctx, "正在准备回测…");
    await section.history.load();
    const { start, end } = rangeFields(ctx);
    if (!start.value.trim() && !end.value.trim()) {
      status(ctx, "首次回测正在同步最新历史期号…");
      try {
        await syncFromUi(ctx, { targetCount: Math.max(Number(ctx.ui.simulationLimit?.value) || 0, FIRST_RUN_SYNC_COUNT) });
      } catch (error) {
        status(ctx, `无法取得历史期号：${syncReason(error)}。未开始回测。`, { retry: true });
        ctx.toast(`无法取得历史期号：${syncReason(error)}`, "error");
        return;
      }
      quickFill(ctx);
    }

    ctx.backtest.rangeTouched = true;
    const { range, error } = currentRange(ctx);
    if (!range) {
      const message = error || "请输入起始期号和结束期号";
      status(ctx, message);
      renderRangeNote(ctx);
      ctx.toast(message, "error");
      return;
    }

    // A history that does not reach the range, or has a hole in it, is
    // synchronised down to the range's start first.
    let draws = coveredDraws(ctx, range);
    if (!draws) {
      const progress = (fetched, retrying) =>
        `正在同步官网历史数据…（目标回测至 ${range.startIssue} 期，已取 ${count(fetched)} 条）${retrying ? " · 官网较慢，正在重试" : ""}`;
      status(ctx, progress(0, false));
      try {
        await syncFromUi(ctx, {
          targetCount: FULL_SYNC_COUNT,
          targetIssue: range.startIssue,
          onProgress: ({ fetched, retrying }) => status(ctx, progress(fetched, retrying === true)),
        });
      } catch (failure) {
        status(ctx, `${SYNC_FAILED_PREFIX}${syncReason(failure)}。指定区间尚不完整，未开始回测。`, { retry: true });
        ctx.toast(`${SYNC_FAILED_PREFIX}${syncReason(failure)}`, "error");
        return;
      }
      draws = selectBacktestDraws(section.history.draws(), range);
      const refusal = backtestSelectionRefusal(draws, range);
      if (refusal) {
        status(ctx, refusal, { retry: true });
        return;
      }
    }
    const label = sourceLabel(draws[0].issue, draws[draws.length - 1].issue, draws.length);
    await showBacktestResult(ctx, withResolvedCodes(strategy), draws, label);
  } catch (error) {
    ctx.toast(errorText(error, "回测失败"), "error");
  } finally {
    setBusy(ctx, false);
    // The profile changed during the run: its statuses belong to the other one.
    if (ctx.profileId !== profileId) {
      emptyPanel(ctx);
      restoreSavedResult(ctx);
    }
  }
}

// ---- number filter ----

function renderFilterButton(ctx) {
  const filter = ctx.backtest.filter;
  setText(lastSpan(ctx.ui.desktopFilterButton), filter ? `号码筛选 (${filter.codes.length})` : "号码筛选");
}

function receiveFilterMessage(ctx, event) {
  const frame = ctx.ui.desktopFilterFrame;
  if (!frame || !event.source || event.source !== frame.contentWindow) return;
  if (event.origin !== ctx.window.origin) return;
  if (event.data?.type !== FILTER_RESULT_TYPE) return;
  const received = readFilterResult(event.data);
  if (!received) {
    setText(ctx.ui.desktopFilterStatus, "筛选器返回的候选号码无效，请重新生成。");
    return;
  }
  ctx.backtest.filter = received;
  const n = received.codes.length;
  renderFilterButton(ctx);
  setText(ctx.ui.desktopFilterStatus, `已接收 ${n} 注 ${filterModeText(received.play, received.pair)}号码，将用于本次软件内回测。`);
  ctx.ui.desktopFilterDialog?.close();
  ctx.toast(`已应用 ${n} 个筛选号码`, "success");
}

// ---- screen hooks ----

export function onStart(ctx) {
  const history = createBacktestHistory({
    storage: createWorkspaceStorage(),
    fetchPage: consoleHistoryPageFetcher(DEFAULT_SERVER_BASE_URL),
  });
  ctx.backtest = {
    history,
    worker: createBacktestWorkerClient({ createWorker: () => createModuleWorker(new URL("./backtest-worker.js", import.meta.url)) }),
    loaded: false,
    selectedStrategyId: "",
    rangeInitialised: false,
    // the user typed into the range or pressed run: its errors show
    rangeTouched: false,
    filter: null,
    series: null,
    frequencyItems: [],
    running: false,
    // The strategy editor, when it saved from this tab, names the strategy
    // to backtest.
    selectStrategy(id) {
      ctx.backtest.selectedStrategyId = id === null || id === undefined ? "" : String(id);
      renderStrategyCard(ctx);
    },
  };
  if (ctx.ui.equityChart) ctx.ui.equityChart.hidden = true;
  history.load().then(() => {
    ctx.backtest.loaded = true;
    renderHistoryStatus(ctx);
  });
}

export function render(ctx) {
  if (!ctx.backtest) return;
  renderStrategyCard(ctx);
  renderHistoryStatus(ctx);
  fillOddsForm(ctx);
  restoreSavedResult(ctx);
}

export function onTabShown(ctx, tab) {
  if (tab !== "simulation" || !ctx.backtest) return;
  renderStrategyCard(ctx);
  renderHistoryStatus(ctx);
  restoreSavedResult(ctx);
  scheduleChart(ctx);
}

// Another profile's last result and odds; a run still going shows its
// result only under the profile it started in.
export function onProfileActive(ctx) {
  const section = ctx.backtest;
  if (!section) return;
  section.selectedStrategyId = "";
  if (section.running) return;
  emptyPanel(ctx);
}

export function onUnload(ctx) {
  ctx.backtest?.worker.terminate();
}

export const windowEvents = {
  resize(ctx) {
    if (ctx.backtest?.series) scheduleChart(ctx);
  },
  message(ctx, event) {
    if (ctx.backtest) receiveFilterMessage(ctx, event);
  },
};

export const actions = {
  "run-simulation"(ctx) {
    return runBacktest(ctx);
  },

  async "sync-history"(ctx) {
    try {
      const result = await syncFromUi(ctx);
      ctx.toast(`历史数据已同步：本地共 ${count(result.count)} 期（${result.earliestIssue} → ${result.latestIssue}）`, "success");
    } catch (error) {
      ctx.toast(`${SYNC_FAILED_PREFIX}${syncReason(error)}`, "error");
      // The failure stays on screen with its retry, unless a result is shown
      // there (the history field above still says the sync failed).
      if (ctx.ui.simulationResults?.dataset.filled !== "result") status(ctx, `${SYNC_FAILED_PREFIX}${syncReason(error)}`, { retry: true });
    }
  },

  async "retry-history-sync"(ctx) {
    if (chosenStrategy(ctx)) ctx.toast("正在重新同步历史数据…");
    try {
      await syncFromUi(ctx);
      status(ctx, "历史数据已同步完成，可以重新运行回测。");
      ctx.toast("历史数据已同步完成", "success");
    } catch (error) {
      status(ctx, `${SYNC_FAILED_PREFIX}${syncReason(error)}`, { retry: true });
    }
  },

  "new-backtest-strategy"(ctx) {
    if (typeof ctx.openStrategyEditor === "function") ctx.openStrategyEditor(null, { origin: "backtest" });
    else ctx.toast("策略编辑器暂不可用", "warning");
  },

  "open-desktop-filter"(ctx) {
    const filter = ctx.backtest.filter;
    setText(
      ctx.ui.desktopFilterStatus,
      filter
        ? `当前已选 ${filter.codes.length} 码；重新生成会替换本次号码。`
        : "筛选规则与网页版共用同一套实现；生成后候选号码会用于本次软件内回测。",
    );
    const dialog = ctx.ui.desktopFilterDialog;
    if (dialog && !dialog.open) dialog.showModal();
  },

  "choose-backtest-limit"(ctx) {
    quickFill(ctx);
  },

  "edit-backtest-range"(ctx) {
    ctx.backtest.rangeInitialised = true;
    ctx.backtest.rangeTouched = true;
    renderRangeNote(ctx);
  },

  "edit-backtest-odds"(ctx) {
    const odds = oddsFromForm({
      payoutMode: ctx.ui.backtestPayoutMode?.value,
      one: ctx.ui.backtestOddsOne?.value,
      two: ctx.ui.backtestOddsTwo?.value,
      three: ctx.ui.backtestOddsThree?.value,
    });
    setLocal(oddsKey(ctx.profileId), JSON.stringify(odds));
    setText(ctx.ui.backtestOddsHint, backtestOddsHint(currentOdds(ctx)));
  },

  "reset-backtest-odds"(ctx) {
    setLocal(oddsKey(ctx.profileId), "");
    fillOddsForm(ctx);
    ctx.toast("回测赔率已恢复默认", "success");
  },

  "export-frequency-csv"(ctx, button) {
    const items = ctx.backtest.frequencyItems;
    if (items.length === 0) {
      ctx.toast("当前没有可导出的号码频次", "warning");
      return;
    }
    const field = button.closest(".frequency-panel")?.querySelector(".frequency-limit");
    const limit = Math.max(0, Math.floor(Number(field?.value) || 0));
    const name = limit > 0 ? `Zarn策略控制台-号码频次-前${limit}组.csv` : "Zarn策略控制台-号码频次.csv";
    ctx.download(name, `\ufeff${buildNumberFrequencyCsv(items, limit)}`, "text/csv;charset=utf-8");
    ctx.toast(`已导出 ${count(limit > 0 ? Math.min(limit, items.length) : items.length)} 组号码频次`, "success");
  },
};
