// The inspector on the right: the current state in one sentence, the latest
// settlement, the newest receipts and the event stream (workspace events and
// the adapter's log).
import { compareIssues } from "../shared/issue.js";
import { isObject, listOf, textOf } from "../shared/values.js";
import { el, replaceContent, setText } from "./dom.js";
import { evidenceLabel, liveView, shownReceipts } from "./live-view.js";
import { formatSignedMoney } from "../shared/math.js";

const SHOWN_RECEIPTS = 8;
const SHOWN_EVENTS = 40;

function timeOf(record) {
  const time = Date.parse(textOf(record?.time));
  return Number.isFinite(time) ? time : 0;
}

// Workspace events and adapter log entries in one stream, newest first.
export function eventStream(view) {
  const events = listOf(view.state.events).filter(isObject);
  const logs = listOf(view.telemetry.logs)
    .filter(isObject)
    .map((entry) => ({ time: entry.time, type: `adapter:${textOf(entry.type)}`, status: textOf(entry.level), detail: entry.detail, adapter: true }));
  const all = [...events, ...logs].sort((a, b) => timeOf(b) - timeOf(a));
  return { all, adapterCount: logs.length };
}

// The issue of the newest settlement of any strategy, or "".
function latestSettledIssue(state) {
  let latest = "";
  for (const runtime of Object.values(state.offline?.runtimes ?? {})) {
    const issue = textOf(runtime?.lastSettlement?.issue).trim();
    if (issue && (!latest || compareIssues(issue, latest) > 0)) latest = issue;
  }
  return latest;
}

// The newest alert while it still tells of now: an alert of a round that a
// later round's settlement has followed is history, not the current reason.
function currentAlert(state) {
  const alert = listOf(state.offline?.alerts)[0];
  if (!isObject(alert)) return null;
  const issue = textOf(alert.issue).trim();
  const settled = latestSettledIssue(state);
  return issue && settled && compareIssues(settled, issue) > 0 ? null : alert;
}

export function currentReason(view, stream) {
  const stopReason = textOf(view.state.offline?.engineStopReason);
  const events = listOf(view.state.events).filter(isObject);
  const waitingSubmit = events.find((event) => event.type === "submit" && event.status === "waiting");
  // A stopped engine's reason comes first, so that this line and the run
  // line under 启动 never tell two different stories.
  const candidates = [
    !view.running ? stopReason : "",
    view.submitSupported && !view.verified && view.telemetry.connectionState === "awaiting-manual-login"
      ? "已配置真实页面，等待人工登录窗口完成登录。"
      : "",
    textOf(view.telemetry.lastError?.message),
    textOf(waitingSubmit?.detail),
    textOf(currentAlert(view.state)?.detail),
    textOf(stream.all[0]?.detail),
    stopReason,
  ];
  return candidates.find((text) => text.trim() !== "") ?? "等待工作区启动。";
}

export function latestSettlementText(state) {
  let latest = null;
  for (const runtime of Object.values(state.offline?.runtimes ?? {})) {
    const settlement = runtime?.lastSettlement;
    if (!isObject(settlement)) continue;
    if (!latest || timeOf({ time: settlement.settledAt }) > timeOf({ time: latest.settledAt })) latest = settlement;
  }
  if (!latest) return "暂无";
  return `${textOf(latest.issue)}期 · ${latest.hit === true ? "命中" : "未中"} · ${formatSignedMoney(latest.net)}`;
}

function receiptOutcome(receipt) {
  if (receipt.simulated === true) return "本地模拟";
  return receipt.ok === false || receipt.status === "failed" ? "失败" : "真实已核验";
}

// A receipt is shown under its strategy's name; the id is the fallback.
function strategyNames(state) {
  const names = new Map();
  for (const strategy of listOf(state.offline?.strategies).filter(isObject)) {
    const name = textOf(strategy.name).trim();
    if (name) names.set(textOf(strategy.id), name);
  }
  return names;
}

function receiptRow(receipt, names) {
  const inner = isObject(receipt.receipt) ? receipt.receipt : {};
  const issue = textOf(receipt.targetIssue || inner.issue);
  const evidence = textOf(inner.evidence || receipt.evidence);
  // The page's own words first (an answer, or the answer line it shows),
  // then the order's ids.
  const text = textOf(receipt.responseDelta || inner.rawMessage || inner.text || receipt.receiptId || inner.orderNo || receipt.planId);
  return el(
    "div",
    { class: "receipt-row" },
    el("strong", { text: names.get(textOf(receipt.strategyId)) || textOf(receipt.strategyId) || "策略" }),
    el("span", { text: `${issue}期 · ${receiptOutcome(receipt)}` }),
    evidence ? el("span", { class: "muted", text: evidenceLabel(evidence) }) : null,
    text ? el("span", { class: "mono muted", text }) : null,
  );
}

function eventRow(event) {
  const time = new Date(textOf(event.time));
  const status = textOf(event.status);
  return el(
    "div",
    { class: `event-row ${status.replace(/[^a-z0-9-]/gi, "")}` },
    el(
      "p",
      { class: "event-head" },
      el("strong", { text: textOf(event.type) }),
      el("span", { class: "muted", text: Number.isNaN(time.getTime()) ? "" : time.toLocaleTimeString("zh-CN", { hour12: false }) }),
      status ? el("span", { class: "event-status", text: status }) : null,
    ),
    el("p", { class: "event-detail", text: textOf(event.detail) }),
  );
}

export function render(ctx) {
  const view = liveView(ctx);
  const stream = eventStream(view);
  setText(ctx.ui.inspectorReason, currentReason(view, stream));
  setText(ctx.ui.inspectorSettlement, latestSettlementText(view.state));

  const listed = shownReceipts(view);
  const kind = listed.real ? "真实投注" : "模拟";
  setText(ctx.ui.receiptSectionLabel, `${kind}回执`);
  const receipts = listed.receipts.slice(0, SHOWN_RECEIPTS);
  const names = strategyNames(view.state);
  replaceContent(
    ctx.ui.receiptList,
    ...(receipts.length > 0 ? receipts.map((receipt) => receiptRow(receipt, names)) : [el("p", { class: "muted small", text: `暂无${kind}回执` })]),
  );

  setText(ctx.ui.eventCount, `${stream.all.length} 条（含 Adapter ${stream.adapterCount}）`);
  const shown = stream.all.slice(0, SHOWN_EVENTS);
  replaceContent(ctx.ui.eventList, ...(shown.length > 0 ? shown.map(eventRow) : [el("p", { class: "muted small", text: "暂无事件" })]));
}
