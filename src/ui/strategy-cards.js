// The strategy tab: one card per strategy (a union group as one card), its
// switch, execution mode, edit, clear and delete buttons, its record
// sections, and the detail dialog of its newest 400 issues. The backtest tab
// shows the card of its strategy with the same markup and actions
// (`strategyCardNode`).
import { el, icon, replaceContent, setText } from "./dom.js";
import { openStrategyDialog } from "./strategy-editor.js";
import {
  DETAIL_COLUMNS,
  runtimeOf,
  strategyCardModel,
  strategyCards,
  strategyDetailModel,
  strategySummary,
  unionGroupOf,
} from "./strategy-card-model.js";
import { listOf, textOf } from "../shared/values.js";
import { formatSignedMoney, moneyTone } from "../shared/math.js";

// Record sections the user opened ("<strategy id>:live" / ":rehearsal"),
// kept across the re-renders that every snapshot brings.
const openRecordSections = new Set();


// The description's " · " pieces; a short one ("0 期", "第 1/3 级") is never
// broken inside, so a narrow card does not leave a unit alone on a line.
const SHORT_PIECE = 16;
function descriptionPieces(text) {
  return textOf(text)
    .split(" · ")
    .flatMap((piece, index) => [
      ...(index > 0 ? [" · "] : []),
      piece.length <= SHORT_PIECE ? el("span", { class: "nowrap", text: piece }) : piece,
    ]);
}

function strategiesOf(ctx) {
  return listOf(ctx.controller?.state?.offline?.strategies);
}

// The card's strategy and its union group, from the element's strategy id.
function cardTarget(ctx, element) {
  const id = textOf(element?.dataset?.strategyId);
  const strategies = strategiesOf(ctx);
  const strategy = strategies.find((entry) => textOf(entry?.id) === id);
  if (!strategy) throw new Error("没有找到策略");
  return { strategy, members: unionGroupOf(strategies, strategy) };
}

// A confirmation of a card's action names the strategy: the message alone
// does not tell which of the cards it acts on.
function namedTitle(title, strategy) {
  const name = textOf(strategy?.name).trim();
  return name ? `${title}：${name}` : title;
}

function figure(label, value, { title, tone } = {}) {
  return el("div", { class: "card-figure", title },
    el("dt", { text: label }),
    el("dd", { class: tone || null, text: value }));
}

function iconButton(name, title, action, id) {
  return el("button", { type: "button", class: "icon-button", title, attrs: { "aria-label": title }, dataset: { action, strategyId: id } }, icon(name));
}

function statisticsRow(model, row) {
  const net = formatSignedMoney(row.net);
  return el("div", { class: "card-stats-row" },
    el("span", { class: "card-stats-label", text: row.label }),
    el("dl", { class: "card-figures" },
      figure("实际盈亏", net, { title: `${row.label}实际盈亏（总赢分 − 总输分）：${net}`, tone: moneyTone(row.net) }),
      figure("中 / 未中", `${row.wins} / ${row.losses}`),
      figure("爆几次", String(row.ladderFailures), { title: `${row.label}爆几次：倍率阶梯走满并中断的次数` }),
      figure("最高连错", String(row.maxConsecutiveLosses), { title: `${row.label}历史最高连续未中次数` })),
    el("button", {
      type: "button",
      class: "button small ghost",
      title: "查看最近 400 期的期号、下注号码和该期实际盈亏",
      dataset: { action: "open-strategy-detail", strategyId: model.id },
      text: "明细",
    }));
}

function historyNode(model) {
  const { sideRows, sections } = model.history;
  if (sideRows.length === 0 && sections.length === 0) return null;
  return el("div", { class: "card-history" },
    sideRows.length > 0
      ? el("ul", { class: "card-side-rows" }, sideRows.map((row) => el("li", {}, el("strong", { text: row.title }), el("span", { text: row.detail }))))
      : null,
    sections.map((section) => {
      const key = `${model.id}:${section.key}`;
      return el("details", { class: "card-records", open: openRecordSections.has(key) },
        el("summary", { text: section.title, dataset: { action: "toggle-record-section", section: key } }),
        el("ol", {}, section.entries.map((entry) =>
          el("li", { class: entry.tone || null }, el("span", { class: "record-title", text: entry.title }), el("span", { class: "record-detail", text: entry.detail })))));
    }));
}

// The card of a strategy (with its union group), as the strategy tab and the
// backtest tab show it.
export function strategyCardNode(ctx, strategy, members = unionGroupOf(strategiesOf(ctx), strategy)) {
  const model = strategyCardModel({ strategy, members, state: ctx.controller?.state });
  const id = model.id;
  const segment = (mode, label) =>
    el("button", {
      type: "button",
      class: model.configuredMode === mode ? "active" : null,
      attrs: { "aria-pressed": String(model.configuredMode === mode) },
      dataset: { action: "set-strategy-execution-mode", mode, strategyId: id },
      text: label,
    });
  return el("article", { class: `strategy-card${model.enabled ? "" : " disabled"}${model.stopped ? " stopped" : ""}`, dataset: { strategyId: id } },
    el("header", { class: "card-head" },
      el("label", { class: "switch", title: "启用或停用策略" },
        el("input", { type: "checkbox", checked: model.enabled, attrs: { "aria-label": "启用或停用策略" }, dataset: { change: "toggle-strategy", strategyId: id } }),
        el("span", { class: "switch-track", attrs: { "aria-hidden": "true" } })),
      el("div", { class: "card-title" },
        el("h3", { text: model.name }),
        el("p", { class: "card-description" }, ...descriptionPieces(model.description))),
      el("div", { class: "card-actions" },
        iconButton("pencil", "编辑策略", "edit-strategy", id),
        iconButton("eraser", "清除该策略记录", "clear-strategy-data", id),
        iconButton("trash", "删除策略", "delete-strategy", id))),
    el("dl", { class: "card-figures risk", title: model.risk.note },
      figure("平均命中", model.risk.hit),
      figure("本级轮成本", model.risk.cost),
      figure("全阶梯资金", model.risk.exposure),
      figure("连错到底", model.risk.lossRisk)),
    el("div", { class: "card-run" },
      el("div", { class: "card-mode" },
        el("span", { text: "策略执行" }),
        el("div", { class: "segmented", attrs: { role: "group", "aria-label": "策略执行" } }, segment("inherit", "真实"), segment("rehearsal", "演练"))),
      el("dl", { class: "card-figures" },
        figure("注数", model.bets),
        figure("当前级", model.level),
        figure("当前连错", model.consecutiveLosses),
        figure("真实/演练", model.executionLabel))),
    el("div", { class: "card-stats" }, model.statistics.map((row) => statisticsRow(model, row))),
    model.activity ? el("p", { class: `card-activity ${model.activity.mode}`, text: model.activity.text }) : null,
    historyNode(model));
}

// The backtest tab draws its strategy's card and opens the editor through
// the context.
export function onStart(ctx) {
  ctx.renderStrategyCard = (container, members) => replaceContent(container, strategyCardNode(ctx, members[0], members));
  ctx.openStrategyEditor = (strategy, { origin = "" } = {}) => openStrategyDialog(ctx, strategy, { fromBacktest: origin === "backtest" });
}

export function render(ctx) {
  const state = ctx.controller?.state;
  const strategies = listOf(state?.offline?.strategies);
  setText(ctx.ui.strategySummary, strategySummary(strategies, state?.offline?.runtimes));
  const list = ctx.ui.strategyList;
  if (!list) return;
  if (strategies.length === 0) {
    replaceContent(list, el("p", { class: "empty-note", text: "还没有策略，点击“新建策略”开始。" }));
    return;
  }
  replaceContent(list, strategyCards(strategies).map(({ strategy, members }) => strategyCardNode(ctx, strategy, members)));
}

// ---- detail dialog ----

export function openStrategyDetail(ctx, strategy, members) {
  const group = members.length > 1;
  const name = group ? `${textOf(strategy.monitorBaseName).trim() || "百十个联合监控"}（${members.length} 个号码）` : textOf(strategy.name);
  const runtimes = members.map((member) => runtimeOf(ctx.controller.state, member.id)).filter(Boolean);
  const detail = strategyDetailModel({ name, runtimes });
  setText(ctx.ui.strategyDetailTitle, detail.title);
  setText(ctx.ui.strategyDetailSummary, detail.summary);
  const table = ctx.ui.strategyDetailTable;
  if (detail.rows.length === 0) {
    replaceContent(table, el("p", { class: "empty-note", text: "该策略还没有结算记录" }));
  } else {
    replaceContent(table, el("table", {},
      el("thead", {}, el("tr", {}, DETAIL_COLUMNS.map((column) => el("th", { text: column })))),
      el("tbody", {}, detail.rows.map((row) =>
        el("tr", {},
          el("td", { text: row.issue }),
          el("td", { text: row.mode }),
          el("td", { text: row.recipe }),
          el("td", { text: row.rotation }),
          el("td", { class: "codes", title: row.codesTitle || null, text: row.codes }),
          el("td", { text: row.status }),
          el("td", { class: "number", text: row.cost }),
          el("td", { class: `number ${row.tone}`.trim(), text: row.net }))))));
  }
  const dialog = ctx.ui.strategyDetailDialog;
  if (dialog && !dialog.open) dialog.showModal();
}

// ---- actions ----

async function forEachMember(members, operation) {
  for (const member of members) await operation(textOf(member.id));
}

export const actions = {
  "new-strategy"(ctx) {
    openStrategyDialog(ctx, null);
  },

  "edit-strategy"(ctx, element) {
    openStrategyDialog(ctx, cardTarget(ctx, element).strategy);
  },

  async "toggle-strategy"(ctx, element) {
    const enabled = element.checked === true;
    try {
      const { members } = cardTarget(ctx, element);
      await forEachMember(members, (id) => ctx.controller.toggleStrategy(id, enabled));
    } catch (error) {
      ctx.showControllerError(error);
    }
    // Either way: a refused switch must not stay drawn as switched.
    ctx.render(true);
  },

  async "set-strategy-execution-mode"(ctx, element) {
    const mode = element.dataset.mode === "rehearsal" ? "rehearsal" : "inherit";
    try {
      const { members } = cardTarget(ctx, element);
      await forEachMember(members, (id) => ctx.controller.setStrategyExecutionMode(id, mode));
      ctx.render(true);
      ctx.toast(mode === "rehearsal" ? "已切换为单独演练" : "已切换为真实执行", "success");
    } catch (error) {
      ctx.showControllerError(error);
    }
  },

  "clear-strategy-data"(ctx, element) {
    const { strategy, members } = cardTarget(ctx, element);
    ctx.showConfirm(namedTitle("清除策略记录", strategy), "清除该策略的演练统计、结算明细和当前计划，保留配置。", () =>
      forEachMember(members, (id) => ctx.controller.clearStrategyData(id)));
  },

  "delete-strategy"(ctx, element) {
    const { strategy, members } = cardTarget(ctx, element);
    const ids = members.map((member) => textOf(member.id));
    const message = members.length > 1
      ? `该卡片包含 ${members.length} 个号码的独立追号，将一起删除，确定吗？`
      : "删除该策略配置及其本地记录。";
    ctx.showConfirm(namedTitle("删除策略", strategy), message, () => ctx.controller.deleteStrategies(ids));
  },

  "open-strategy-detail"(ctx, element) {
    const { strategy, members } = cardTarget(ctx, element);
    openStrategyDetail(ctx, strategy, members);
  },

  "toggle-record-section"(ctx, element) {
    const key = textOf(element.dataset.section);
    // The click comes before the section opens or closes.
    const opening = element.parentElement?.open !== true;
    if (opening) openRecordSections.add(key);
    else openRecordSections.delete(key);
  },
};
