// The plan queue under the live panel: every strategy's pending plan and the
// historical plans of a legacy import, with their dispatch state, batch
// progress and evidence, and a copy button per plan.
import { isLivePlan, isLivePlanWaitingToSend, isPlanAwaitingReview, partitionPendingPlansForDisplay, summarizeBatchProgress } from "../shared/dispatch.js";
import { errorText, isObject, listOf, textOf } from "../shared/values.js";
import { el, icon, replaceContent, setText } from "./dom.js";
import { MAX_REVIEW_RECONCILE_ATTEMPTS } from "./live-bridge.js";
import { currentRound, evidenceLabel, latestDraw, liveView } from "./live-view.js";
import { formatMoney } from "../shared/math.js";

const EMPTY_QUEUE = "暂无计划。启动演练并推进 Mock 期号后，这里会显示每个策略的独立计划。";
const EMPTY_REAL_QUEUE = "暂无计划。启动真实运行并读到页面开奖后，这里会显示每个策略的独立计划。";
const VERIFIED_STATUS_LABELS = {
  confirmed: "真实页面 · 已核验回执",
  sending: "真实页面 · 提交中",
  partial: "真实页面 · 部分发送",
  failed: "真实页面 · 提交失败",
};

// The plan's commands, or its command text when it keeps only that.
function planCommands(plan) {
  const commands = listOf(plan.commands).map(textOf).filter((command) => command !== "");
  if (commands.length > 0) return commands;
  const text = textOf(plan.commandText).trim();
  return text ? [text] : [];
}

export function queuedPlans(state) {
  const offline = state?.offline ?? {};
  const runtimes = offline.runtimes ?? {};
  const pending = listOf(offline.strategies)
    .map((strategy) => (Object.hasOwn(runtimes, textOf(strategy?.id)) ? runtimes[strategy.id]?.pending : null))
    .filter(isObject);
  return [...pending, ...listOf(state?.legacyImport?.historicalPlans).filter(isObject)];
}

export function sourceLabel(plan, view) {
  if (isPlanAwaitingReview(plan)) return "真实页面 · 待核对";
  const status = textOf(plan.dispatchStatus);
  const detail = textOf(plan.dispatchDetail);
  if (!view.running && status === "planned" && (detail.includes("已阻止") || detail.includes("已停止发送"))) return "真实页面 · 已阻止";
  // A live plan keeps its label while its page reloads or its window is
  // closed: its order may be on the platform all the same.
  if (view.verified || isLivePlan(plan)) return Object.hasOwn(VERIFIED_STATUS_LABELS, status) ? VERIFIED_STATUS_LABELS[status] : "真实页面计划 · 待提交";
  return "本地演练";
}

export function batchProgressText(plan) {
  const progress = summarizeBatchProgress(plan);
  if (!progress) return "";
  return `已受理 ${progress.acceptedGroups}/${progress.plannedGroups} 码 · 扣 ${formatMoney(progress.acceptedCost)} · 已完成 ${progress.acceptedBatches}/${Math.max(progress.acceptedBatches, progress.plannedBatches)} 批`;
}

// The count line of the queue.
export function countLine(plans, view) {
  const strategies = listOf(view.state.offline?.strategies);
  const rehearsalOnly = (plan) => strategies.find((strategy) => textOf(strategy?.id) === textOf(plan.strategyId))?.executionMode === "rehearsal";
  const authorised = view.settings.liveExecutionAuthorized === true;
  const real = plans.executablePlans.filter((plan) => isLivePlan(plan) || (authorised && !rehearsalOnly(plan)));
  // A live plan already sent (or confirmed, waiting for its draw) no longer
  // waits to be executed.
  const waiting = real.filter((plan) => !isPlanAwaitingReview(plan) && (!isLivePlan(plan) || isLivePlanWaitingToSend(plan))).length;
  const review = plans.visiblePlans.filter((plan) => isLivePlan(plan) && isPlanAwaitingReview(plan)).length;
  if (review > 0 && real.length > 0 && !view.running) return `${waiting} 条真实计划已阻止 · ${review} 项待核对`;
  return review > 0 ? `${waiting} 条真实待执行 · ${review} 项待核对` : `${waiting} 条真实待执行`;
}

function planRow(plan, index, view, historical) {
  const commands = planCommands(plan);
  const commandText = commands.length > 0 ? commands.join("\n") : "无命令展示";
  const review = isPlanAwaitingReview(plan);
  const facts = [
    `${textOf(plan.targetIssue)}期`,
    review ? (historical ? "历史待核对" : "待核对") : null,
    sourceLabel(plan, view),
    `${listOf(plan.codes).length}码`,
    `成本 ${formatMoney(plan.roundCost)}`,
  ];
  const attempts = Number(plan.reconcileAttempts) || 0;
  const evidence = textOf(plan.receipt?.evidence);
  const notes = [
    batchProgressText(plan) || null,
    review && attempts > 0 ? `自动只读对账 ${attempts}/${MAX_REVIEW_RECONCILE_ATTEMPTS}` : null,
    evidence ? `证据：${evidenceLabel(evidence)}` : null,
    textOf(plan.targetLabel) || null,
  ];
  return el(
    "article",
    { class: review ? "plan-row review" : "plan-row", dataset: { planIndex: String(index) } },
    el(
      "div",
      { class: "plan-main" },
      el("p", { class: "plan-command mono", text: commandText.replace(/\n/g, " ⏎ "), title: commandText }),
      el("p", { class: "plan-facts" }, ...facts.filter(Boolean).map((fact) => el("span", { text: fact }))),
      notes.some(Boolean) ? el("p", { class: "plan-notes" }, ...notes.filter(Boolean).map((note) => el("span", { text: note }))) : null,
      el("p", { class: "plan-detail muted small", text: textOf(plan.dispatchDetail) }),
    ),
    el(
      "button",
      { type: "button", class: "button small ghost plan-copy", title: "复制本计划命令", dataset: { action: "copy-plan", planIndex: String(index) } },
      icon("copy"),
      el("span", { text: "复制" }),
    ),
  );
}

export function render(ctx) {
  const view = liveView(ctx);
  const round = currentRound(view);
  const plans = partitionPendingPlansForDisplay(queuedPlans(view.state), textOf(round?.issue), textOf(latestDraw(view)?.issue));
  ctx.planQueueRows = plans.visiblePlans;
  setText(ctx.ui.pendingSectionTitle, view.verified ? "计划与真实回执" : "计划与模拟回执");
  setText(ctx.ui.pendingCount, countLine(plans, view));
  ctx.ui.clearReviewPlansButton.disabled = plans.historicalPlans.length === 0;
  const historical = new Set(plans.historicalPlans);
  const rows = plans.visiblePlans.map((plan, index) => planRow(plan, index, view, historical.has(plan)));
  const empty = view.settings.autoAdvance === true ? EMPTY_REAL_QUEUE : EMPTY_QUEUE;
  replaceContent(ctx.ui.pendingList, ...(rows.length > 0 ? rows : [el("p", { class: "muted small empty-note", text: empty })]));
}

export const actions = {
  async "copy-plan"(ctx, button) {
    const plan = ctx.planQueueRows?.[Number(button.dataset.planIndex)];
    const commands = plan ? planCommands(plan) : [];
    if (commands.length === 0) {
      ctx.toast("该历史计划没有可复制命令", "warning");
      return;
    }
    try {
      await ctx.copyText(commands.join("\n"));
      ctx.toast("计划已复制", "success");
    } catch (error) {
      ctx.toast(errorText(error, "复制失败"), "error");
    }
  },
};
