// The results of the current source's hosted run (score, metrics, streak
// distributions, number frequency, detail pages) and the recent runs. What
// the service sends goes into the page as text only.

import { calculateBacktestScore, scorePresentation } from "../shared/backtest-score.js";
import { formatPercent, formatPoints, toFiniteNumber } from "../shared/math.js";
import { downloadFile, el, replaceContent } from "../ui/dom.js";
import { numberFrequencyPanel } from "../ui/number-frequency.js";
import { DETAIL_PAGE_SIZE, distributionLengths, runSourceOf, runStateLabel } from "./hosted-run.js";
import { showToast } from "./page.js";
import { slotOf, tell } from "./state.js";

export const SCORE_DISCLAIMER = "评分只反映历史模拟，不代表未来收益";
const RECENT_RUN_LIMIT = 20;
const SCORE_PARTS = [
  ["evidence", "期数证据", 20],
  ["profit", "历史盈利", 30],
  ["capital", "资金压力", 25],
  ["stability", "连错稳定", 25],
];

function number(value) {
  return toFiniteNumber(value, 0);
}

function count(value) {
  return Math.max(0, Math.floor(number(value)));
}

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

function signed(value, digits) {
  const amount = number(value);
  return `${amount > 0 ? "+" : ""}${formatPoints(amount, digits)}`;
}

function tone(value) {
  const amount = number(value);
  return amount > 0 ? "positive" : amount < 0 ? "negative" : "";
}

function scoreCard(summary) {
  const score = calculateBacktestScore(summary ?? {});
  const presentation = scorePresentation(score);
  return el(
    "div",
    { class: `score-card ${presentation.className}`, attrs: { "aria-label": presentation.ariaLabel } },
    el(
      "div",
      { class: "score-main" },
      el("span", { class: "muted small", text: "方案评分" }),
      el("strong", { class: "score-overall", text: String(score.overall) }),
      el("span", { class: "score-label", text: presentation.label }),
      el("span", { class: "chip", text: presentation.band }),
    ),
    el(
      "div",
      { class: "score-parts" },
      SCORE_PARTS.map(([key, label, most]) =>
        el(
          "div",
          { class: "score-part" },
          el("span", { text: label }),
          el("strong", { text: String(score.breakdown[key]) }),
          el("small", { text: `满分 ${most}` }),
        ),
      ),
    ),
    el("p", { class: "score-summary small", text: `${score.summary}${SCORE_DISCLAIMER}。` }),
  );
}

function metric(label, value, className = "") {
  return el("div", { class: `metric ${className}` }, el("span", { text: label }), el("strong", { text: value }));
}

function metrics(summary) {
  const s = summary ?? {};
  return el(
    "div",
    { class: "metrics" },
    metric("命中率", formatPercent(number(s.hitRate), 2)),
    metric("累计投入", formatPoints(number(s.totalStaked), 4)),
    metric("实际盈亏", signed(s.net, 4), tone(s.net)),
    metric("爆阶次数", String(count(s.ladderFailures))),
    metric("最长连错", String(count(s.maxConsecutiveLosses)), "risk"),
  );
}

function distribution(title, counts, longest, hasSummary) {
  const box = el("div", { class: "distribution" }, el("h4", { text: title }));
  if (!hasSummary) {
    box.append(el("p", { class: "muted small", text: "暂无统计" }));
    return box;
  }
  const table = counts && typeof counts === "object" ? counts : {};
  box.append(
    el(
      "ul",
      {},
      distributionLengths(longest).map((length) =>
        el("li", {}, el("span", { text: `${length} 次` }), el("strong", { text: String(count(table[length])) })),
      ),
    ),
  );
  return box;
}

// The preview codes and, when more codes were bet, " 等 <n> 码"; the count
// stays in view when a long preview is cut short.
function detailCodes(row) {
  const preview = Array.isArray(row.codesPreview) ? row.codesPreview.map(text) : [];
  const codeCount = count(row.codeCount);
  if (!preview.length) return { list: `${codeCount} 码`, more: "" };
  return { list: preview.join(" "), more: codeCount > preview.length ? ` 等 ${codeCount} 码` : "" };
}

function detailRow(row) {
  const digits = Array.isArray(row.digits) && row.digits.length ? row.digits.map(text).join(" ") : "-";
  const state = row.ladderFailure === true ? "爆阶" : row.hit === true ? "命中" : "未中";
  const codes = detailCodes(row);
  return el(
    "tr",
    { class: row.ladderFailure === true ? "blown" : "" },
    el("td", { text: text(row.issue) }),
    el("td", { text: formatPoints(number(row.factor), 4) }),
    el(
      "td",
      { class: "codes", title: codes.list + codes.more },
      el(
        "div",
        { class: "codes-cell" },
        el("span", { class: "codes-list", text: codes.list }),
        codes.more ? el("span", { class: "codes-more", text: codes.more }) : null,
      ),
    ),
    el("td", { text: digits }),
    el("td", { class: row.hit === true ? "positive" : "", text: state }),
    el("td", { text: formatPoints(number(row.cost), 4) }),
    el("td", { class: tone(row.net), text: signed(row.net, 4) }),
  );
}

function detailTable(page, rows) {
  const slot = slotOf(page);
  const pages = rows.length ? Math.ceil(rows.length / DETAIL_PAGE_SIZE) : 0;
  slot.detailPage = Math.min(Math.max(1, slot.detailPage), Math.max(1, pages));
  const at = pages ? slot.detailPage : 0;
  const shown = rows.slice((slot.detailPage - 1) * DETAIL_PAGE_SIZE, slot.detailPage * DETAIL_PAGE_SIZE);
  const step = (delta) => {
    slot.detailPage += delta;
    renderResults(page);
  };
  const previous = el("button", { type: "button", class: "button small", text: "上一页", disabled: at <= 1 });
  const next = el("button", { type: "button", class: "button small", text: "下一页", disabled: at >= pages });
  previous.addEventListener("click", () => step(-1));
  next.addEventListener("click", () => step(1));
  const head = ["期号", "倍数", "本期号码", "开奖号码", "状态", "投入", "盈亏"].map((label) => el("th", { text: label }));
  const body = shown.length
    ? shown.map((row) => detailRow(row && typeof row === "object" ? row : {}))
    : [el("tr", {}, el("td", { class: "muted", colSpan: 7, text: page.hasResult ? "这段历史没有产生结算记录" : "暂无明细" }))];
  return el(
    "div",
    { class: "detail" },
    el("div", { class: "table-wrap" }, el("table", { class: "detail-table" }, el("thead", {}, el("tr", {}, head)), el("tbody", {}, body))),
    el(
      "div",
      { class: "pager" },
      el("span", { class: "muted small", text: `${formatPoints(rows.length, 0)} 条，100 期每页` }),
      previous,
      el("span", { text: `第 ${at} / ${pages} 页` }),
      next,
    ),
  );
}

export function renderResults(page) {
  const container = page.ui.results;
  if (!container || page.embed) return;
  const run = slotOf(page).run;
  const summary = run?.summary && typeof run.summary === "object" ? run.summary : null;
  page.hasResult = Boolean(summary);
  const rows = summary && Array.isArray(run.rows) ? run.rows : [];
  const frequency = numberFrequencyPanel(summary ? run.numberFrequency : null, {
    emptyText: "这条记录没有号码频次。重新运行回测后会自动保存。",
    emptyBadge: "暂无统计",
    fileBase: "Zarn回测号码频次",
    toast: (message, level) => showToast(page, message, level),
    save: (name, contents, type) => downloadFile(page.doc, name, contents, type),
  });
  const streaks = summary
    ? `最长连错 ${count(summary.maxConsecutiveLosses)} 次 · 最多连中 ${count(summary.maxConsecutiveWins)} 次`
    : "最长连错 0 次 · 最多连中 0 次";
  replaceContent(
    container,
    el(
      "div",
      { class: "result-top" },
      scoreCard(summary),
      el(
        "div",
        { class: "result-figures" },
        summary ? metrics(summary) : el("p", { class: "muted", text: "正式回测完成后显示统计。" }),
        el("p", { class: "streaks small", text: streaks }),
        el(
          "div",
          { class: "distributions" },
          distribution("连错分布", summary?.lossDistribution, summary?.maxConsecutiveLosses, Boolean(summary)),
          distribution("连中分布", summary?.winDistribution, summary?.maxConsecutiveWins, Boolean(summary)),
        ),
      ),
    ),
    frequency.node,
    detailTable(page, rows),
  );
}

const timeFormat = new Intl.DateTimeFormat("zh-CN", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit", hour12: false });

function createdText(value) {
  const time = Date.parse(text(value));
  return Number.isFinite(time) ? timeFormat.format(time) : "-";
}

function recentRunButton(page, run) {
  const range = run.startIssue && run.endIssue
    ? `${text(run.startIssue)} 至 ${text(run.endIssue)} · ${formatPoints(count(run.sampleSize), 0)} 期`
    : `样本 ${formatPoints(count(run.sampleSize), 0)} 期`;
  const overall = run.score && typeof run.score === "object" && run.score.overall !== undefined && run.score.overall !== null
    ? ` · 评分 ${text(run.score.overall)}`
    : "";
  const note = run.error ? text(run.error) : run.status === "completed" ? "点击查看统计和明细" : "等待服务端状态";
  const button = el(
    "button",
    { type: "button", class: `recent-run ${text(run.status)}` },
    el("span", { class: "recent-title" }, el("strong", { text: `${runStateLabel(run.status)} · ${text(run.strategyName) || "回测"}` }), el("small", { text: createdText(run.createdAt) })),
    el("span", { class: "small", text: `${range}${overall}` }),
    el("span", { class: "muted small", text: note }),
  );
  button.addEventListener("click", () => tell(page, "runPicked", run.id));
  return button;
}

export function renderRecentRuns(page) {
  const list = page.ui.recentRunList;
  if (!list || page.embed) return;
  const runs = (Array.isArray(page.overview?.runs) ? page.overview.runs : [])
    .filter((run) => run && typeof run === "object" && runSourceOf(run) === page.source)
    .slice(0, RECENT_RUN_LIMIT);
  if (!runs.length) {
    replaceContent(list, el("p", { class: "muted small", text: "暂无回测任务" }));
    return;
  }
  replaceContent(list, runs.map((run) => recentRunButton(page, run)));
}

// Another source chosen: its run and its recent runs.
export function renderRunViews(page) {
  renderResults(page);
  renderRecentRuns(page);
}
