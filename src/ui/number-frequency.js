// The collapsed "号码开出次数" panel of a backtest result: a summary line,
// one tile per code and the CSV export. Shared by the console's backtest
// tab and the backtest page, which differ only in texts and file names.
// Codes that are not 1-3 digits never become tiles or CSV cells.

import { buildNumberFrequencyCsv, normalizeFrequencyItems } from "../shared/backtest-view.js";
import { formatPoints } from "../shared/math.js";
import { el } from "./dom.js";

// options: {emptyText, emptyBadge, fileBase, toast(message, tone),
// save(name, text, type)}. Returns {node, items}.
export function numberFrequencyPanel(frequency, options) {
  const items = normalizeFrequencyItems(frequency?.items);
  const head = el("summary", { class: "frequency-head" }, el("strong", { text: "号码开出次数" }));
  const panel = el("details", { class: "frequency" }, head);
  if (!items.length) {
    head.append(el("span", { class: "muted small", text: options.emptyText }), el("span", { class: "chip neutral", text: options.emptyBadge }));
    return { node: panel, items };
  }

  const observed = items.filter((item) => item.draws > 0).length;
  const top = items[0];
  const totalDraws = formatPoints(Math.max(0, Math.floor(Number(frequency?.totalDraws) || 0)), 0);
  head.append(
    el("span", {
      class: "frequency-line",
      text: `共 ${formatPoints(items.length, 0)} 个号码 · ${formatPoints(observed, 0)} 个出现过 · 样本 ${totalDraws} 期 · 最高 ${top.code}（${formatPoints(top.draws, 0)} 次）`,
    }),
    el("span", { class: "frequency-toggle", text: "展开逐码统计" }),
  );

  const limitField = el("input", { class: "frequency-limit", type: "number", min: "0", step: "1", placeholder: "全部", attrs: { "aria-label": "导出前几组" } });
  const exportButton = el("button", { type: "button", class: "button small", text: "导出号码频次 CSV" });
  exportButton.addEventListener("click", () => exportCsv(items, limitField.value, options));

  const tiles = el(
    "div",
    { class: "frequency-tiles" },
    items.map((item) =>
      el(
        "span",
        { class: item.draws > 0 ? "frequency-tile drawn" : "frequency-tile", attrs: { "aria-label": `${item.code} 开了 ${item.draws} 次` } },
        el("b", { text: item.code }),
        el("span", { text: String(item.draws) }),
        el("small", { text: "次" }),
      ),
    ),
  );

  panel.append(
    el(
      "div",
      { class: "frequency-body" },
      el("p", { class: "muted small", text: "按开出次数从高到低排序，次数相同按号码从小到大；没有开出的号码也保留为 0 次。" }),
      el("div", { class: "frequency-export" }, el("label", {}, "导出前", limitField, "组"), exportButton),
      tiles,
    ),
  );
  return { node: panel, items };
}

export function exportCsv(items, limitText, { fileBase, toast, save }) {
  if (!items.length) {
    toast("当前没有可导出的号码频次", "warning");
    return;
  }
  const limit = Math.max(0, Math.floor(Number(limitText) || 0));
  const text = `\uFEFF${buildNumberFrequencyCsv(items, limit)}`;
  save(limit > 0 ? `${fileBase}-前${limit}组.csv` : `${fileBase}.csv`, text, "text/csv;charset=utf-8");
  toast(`已导出 ${limit > 0 ? Math.min(limit, items.length) : items.length} 组号码频次`, "success");
}
