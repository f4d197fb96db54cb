// The result panel of the backtest tab: a status line (with the retry
// button where a sync may help), or a result: score, metrics, the number
// frequency with its CSV export, the source line and the detail rows; and
// the equity chart on its canvas. Every value goes in as text.
import { el, replaceContent } from "./dom.js";
import { calculateBacktestScore, scorePresentation } from "../shared/backtest-score.js";
import { normalizeFrequencyItems } from "../shared/backtest-view.js";
import { formatMoney, formatPoints, formatPercent, formatSignedMoney, moneyTone, toFiniteNumber } from "../shared/math.js";
import { isObject, listOf } from "../shared/values.js";

export const BACKTEST_DETAIL_ROW_HEADER = ["期号", "倍数", "组/配方", "轮换去向", "开奖号码", "状态", "投入", "盈亏"];

const count = (value) => formatPoints(Math.floor(toFiniteNumber(value, 0)), 0);
const tone = (value) => moneyTone(value) || undefined;

export function showStatus(panel, message, { retry = false } = {}) {
  panel.dataset.filled = "status";
  replaceContent(
    panel,
    el(
      "div",
      { class: "backtest-status", attrs: { role: "status" } },
      el("p", { text: message }),
      retry ? el("button", { type: "button", class: "button small", dataset: { action: "retry-history-sync" }, text: "重试同步" }) : null,
    ),
  );
}

export function clearPanel(panel) {
  delete panel.dataset.filled;
  panel.replaceChildren();
}

function joinedPieces(pieces) {
  return pieces.flatMap((piece, index) => [index > 0 ? " · " : null, el("span", { class: "nowrap", text: piece })]).filter(Boolean);
}

function scoreBlock(summary) {
  const score = calculateBacktestScore(summary);
  const view = scorePresentation(score);
  const { evidence, profit, capital, stability } = score.breakdown;
  return el(
    "section",
    { class: `backtest-score ${view.className}`, attrs: { "aria-label": view.ariaLabel } },
    el("div", { class: "score-main" },
      el("span", { class: "score-title", text: "方案评分" }),
      el("strong", { class: "score-value", text: String(score.overall) }),
      el("span", { class: "score-label", text: view.label })),
    el("div", { class: "score-parts" },
      el("span", { class: "score-title", text: "评分构成" }),
      // Each part stays whole on its line; a narrow block wraps between them.
      el("p", {}, joinedPieces([`期数证据 ${evidence}/20`, `历史盈利 ${profit}/30`, `资金压力 ${capital}/25`, `连错稳定 ${stability}/25`])),
      el("p", { class: "muted small", text: score.summary })),
  );
}

function metric(label, value, { title, className } = {}) {
  return el("div", { class: "backtest-metric", title }, el("span", { text: label }), el("strong", { class: className, text: value }));
}

function metricsBlock(summary) {
  return el(
    "div",
    { class: "backtest-metrics" },
    metric("命中率", formatPercent(summary.hitRate, 2)),
    metric("累计投入", formatMoney(summary.totalStaked)),
    metric("实际盈亏", formatSignedMoney(summary.net), { title: "实际赢分 − 实际输分", className: tone(summary.net) }),
    metric("爆几次", count(summary.ladderFailures), { title: "倍率阶梯走满并中断的次数" }),
    metric("连爆几次", count(summary.maxConsecutiveBlows), { title: "连续爆阶的最长连击" }),
    metric("最长连错", count(summary.maxConsecutiveLosses), { title: "遗漏等待、触发、追投和普通未中共同计入" }),
  );
}

function frequencyBlock(frequency, items) {
  const panel = el("details", { class: "frequency-panel" });
  if (items.length === 0) {
    panel.append(
      el("summary", {}, el("strong", { text: "号码开出次数" }), el("span", { class: "muted small", text: "暂无" })),
      el("p", { class: "muted small", text: "这条记录没有号码频次，重新回测后自动保存。" }),
    );
    return panel;
  }
  const observed = items.filter((item) => item.draws > 0).length;
  const top = items[0];
  const line = `共 ${count(items.length)} 个号码 · ${count(observed)} 个出现过 · 样本 ${count(frequency?.totalDraws)} 期 · 最高 ${top.code}（${count(top.draws)} 次）`;
  panel.append(
    el("summary", {},
      el("strong", { text: "号码开出次数" }),
      el("span", { class: "frequency-line", text: line }),
      el("span", { class: "frequency-toggle", text: "展开逐码统计" })),
    el("p", { class: "muted small", text: "按开出次数从高到低排序，次数相同按号码从小到大；没有开出的号码也保留为 0 次。" }),
    el("div", { class: "frequency-export" },
      el("label", { class: "inline-field" },
        el("span", { text: "导出前" }),
        el("input", { class: "frequency-limit", type: "number", min: "0", step: "1", placeholder: "全部", attrs: { "aria-label": "导出前几组，留空为全部" } }),
        el("span", { text: "组" })),
      el("button", { type: "button", class: "button small", dataset: { action: "export-frequency-csv" }, text: "导出号码频次 CSV" })),
    el("div", { class: "frequency-tiles" },
      items.map((item) =>
        el("span", { class: item.draws > 0 ? "frequency-tile drawn" : "frequency-tile", attrs: { "aria-label": `${item.code} 开了 ${count(item.draws)} 次` } },
          el("b", { text: item.code }), el("span", { text: count(item.draws) }), el("small", { text: "次" })))),
  );
  return panel;
}

export function sourceLine(summary, meta) {
  let text = `数据源：${meta.sourceLabel ?? ""} · 策略：${meta.strategyName ?? ""}`;
  if (summary.stopped === true) text += ` · 已在 ${summary.stopReason || "中途停止"} 停止`;
  const elapsed = toFiniteNumber(meta.elapsedMs, 0);
  if (elapsed !== 0) text += ` · 耗时 ${(elapsed / 1000).toFixed(1)} 秒`;
  if (meta.at) text += ` · ${meta.at}`;
  return text;
}

function detailRow(row) {
  const factor = toFiniteNumber(row.factor, 0);
  const recipes = listOf(row.recipeNumbers);
  const digits = listOf(row.digits).map((digit) => String(digit));
  const drawn = digits.length ? digits.join(" ") : "-";
  const codeCount = Math.floor(toFiniteNumber(row.codeCount, 0));
  const blown = row.ladderFailure === true;
  const blowStreak = Math.floor(toFiniteNumber(row.blowStreak, 0));
  let state = row.hit === true ? "命中" : "未中";
  if (blown) state += `（爆阶${blowStreak > 1 ? `·连爆${blowStreak}` : ""}）`;
  return el(
    "tr",
    { class: blown ? "blown" : undefined },
    el("td", { text: `${row.issue}期` }),
    el("td", { text: factor > 0 ? `×${formatPoints(factor, 2)}` : "-", title: "当期阶梯倍率" }),
    el("td", { text: recipes.length ? `第${row.recipeGroupNumber ?? "?"}组 / ${recipes.join("+")}号` : "-" }),
    el("td", { text: "-" }),
    el("td", { title: `第 ${row.issue} 期开奖 ${drawn}` }, el("span", { class: "mono", text: drawn }), codeCount > 0 ? ` · 该期下注 ${count(codeCount)} 注` : null),
    el("td", { text: state }),
    el("td", { text: formatMoney(row.cost) }),
    el("td", { class: tone(row.net), text: formatSignedMoney(row.net) }),
  );
}

function detailBlock(rows) {
  if (rows.length === 0) return el("p", { class: "muted small backtest-rows-empty", text: "这段历史里没有产生结算记录" });
  return el(
    "div",
    { class: "backtest-rows" },
    el("table", {},
      el("thead", {}, el("tr", {}, BACKTEST_DETAIL_ROW_HEADER.map((label) => el("th", { text: label })))),
      el("tbody", {}, rows.map((row) => detailRow(row)))),
  );
}

// Draws a payload {summary, rows, series, numberFrequency} with its run
// record; answers the series and the frequency items (for the chart and the
// export).
export function renderBacktestPayload(panel, payload, meta) {
  const summary = isObject(payload.summary) ? payload.summary : {};
  const frequency = isObject(payload.numberFrequency) ? payload.numberFrequency : null;
  const items = normalizeFrequencyItems(frequency?.items);
  panel.dataset.filled = "result";
  replaceContent(
    panel,
    scoreBlock(summary),
    metricsBlock(summary),
    frequencyBlock(frequency, items),
    el("p", { class: "backtest-source", text: sourceLine(summary, meta) }),
    detailBlock(listOf(payload.rows).filter(isObject)),
  );
  return { series: listOf(payload.series).map((value) => toFiniteNumber(value, 0)), items };
}

const CHART_MARGIN = { top: 14, right: 10, bottom: 20, left: 42 };
const LABEL_X = 3;
const LABEL_GAP = 6;

// The chart's five grid lines, top first: four bands of a round step (1, 2
// or 5 times a power of ten, at least 1) that cover low..high, each line on a
// multiple of the step, the spare bands shared above and below.
const ROUND_FACTORS = [1, 2, 5];

export function chartGrid(low, high) {
  let power = 10 ** Math.floor(Math.log10(Math.max(1, (high - low) / 4)));
  for (;;) {
    for (const factor of ROUND_FACTORS) {
      const step = factor * power;
      const needed = Math.ceil(high / step) - Math.floor(low / step);
      if (needed <= 4) {
        const bottom = Math.floor(low / step) - Math.floor((4 - needed) / 2);
        return [4, 3, 2, 1, 0].map((line) => (bottom + line) * step + 0);
      }
    }
    power *= 10;
  }
}

export function drawEquityChart(canvas, series, devicePixelRatio) {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (width < 10 || height < 10) return;
  const ratio = Math.min(2, devicePixelRatio || 1);
  canvas.width = Math.floor(width * ratio);
  canvas.height = Math.floor(height * ratio);
  const context = canvas.getContext("2d");
  if (!context) return;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);

  const values = series.length ? series : [0];
  // A loop, not a spread: a series holds up to 100,001 points, more than a
  // call may take as arguments in some engines.
  let min = 0;
  let max = 0;
  for (const value of values) {
    if (value < min) min = value;
    if (value > max) max = value;
  }
  if (min === max) {
    min -= 1;
    max += 1;
  }
  const grid = chartGrid(min, max);
  max = grid[0];
  min = grid[grid.length - 1];

  context.font = '10px Inter, "Microsoft YaHei", sans-serif';
  context.textBaseline = "middle";
  const labels = grid.map((value) => formatPoints(value, 0));
  // Values of seven digits and more need more room than the usual margin:
  // the plot moves right so that no label runs into it.
  let widest = 0;
  for (const label of labels) widest = Math.max(widest, context.measureText(label).width);
  const left = Math.max(CHART_MARGIN.left, Math.ceil(LABEL_X + widest + LABEL_GAP));
  const plotWidth = width - left - CHART_MARGIN.right;
  const plotHeight = height - CHART_MARGIN.top - CHART_MARGIN.bottom;
  const y = (value) => CHART_MARGIN.top + ((max - value) / (max - min)) * plotHeight;

  context.lineWidth = 1;
  grid.forEach((value, line) => {
    const at = Math.round(y(value)) + 0.5;
    context.strokeStyle = "#d9dfdc";
    context.beginPath();
    context.moveTo(left, at);
    context.lineTo(width - CHART_MARGIN.right, at);
    context.stroke();
    context.fillStyle = "#68716e";
    context.fillText(labels[line], LABEL_X, at);
  });

  const step = values.length > 1 ? plotWidth / (values.length - 1) : 0;
  context.strokeStyle = values[values.length - 1] >= 0 ? "#16775c" : "#c84037";
  context.lineWidth = 2;
  context.beginPath();
  values.forEach((value, index) => {
    const x = left + index * step;
    if (index === 0) context.moveTo(x, y(value));
    else context.lineTo(x, y(value));
  });
  context.stroke();
}
