// Clearing the live totals of the live panel and the historical review plans
// of the plan queue, through the confirmation dialog.
import { realRoundIssues } from "../core/workspace-editing.js";
import { partitionPendingPlansForDisplay, summarizeReviewPlans } from "../shared/dispatch.js";
import { formatMoney } from "../shared/math.js";
import { isObject, listOf, textOf } from "../shared/values.js";

// Every strategy's pending plan, then the historical plans of a legacy import.
export function workspacePlans(state) {
  const pending = Object.values(state?.offline?.runtimes ?? {})
    .map((runtime) => runtime?.pending)
    .filter(isObject);
  return [...pending, ...listOf(state?.legacyImport?.historicalPlans).filter(isObject)];
}

// The historical plans of the plan queue, with the round and draw the page
// shows (else the workspace's).
export function reviewPlanSummary(ctx) {
  const state = ctx.controller?.state;
  const page = ctx.platformAdapter?.getPageState?.() ?? {};
  const workspace = realRoundIssues(state);
  const roundIssue = textOf(page.roundStatus?.issue ?? workspace.roundIssue);
  const latestIssue = textOf(page.latestDraw?.issue) || workspace.latestIssue;
  const { historicalPlans } = partitionPendingPlansForDisplay(workspacePlans(state), roundIssue, latestIssue);
  return summarizeReviewPlans(historicalPlans);
}

export const actions = {
  "clear-live-session"(ctx) {
    ctx.showConfirm("清除真实总数据", "只清除顶部真实投注场次汇总；策略统计、详细记录、待核对计划和回执都会保留。", () =>
      ctx.controller.clearLiveSessionTotals(),
    );
  },

  "clear-review-plans"(ctx) {
    const { count, totalCost } = reviewPlanSummary(ctx);
    if (count === 0) return;
    ctx.showConfirm(
      "清除待核对记录",
      `清除 ${count} 项历史待核对记录（预计成本 ${formatMoney(totalCost)}）。当前待执行计划、策略和真实回执都会保留。`,
      () => ctx.controller.clearReviewPlans(),
    );
  },
};
