// The one confirmation dialog of every destructive action.
import { setText } from "./dom.js";

// doneMessage: the success toast after the action, a text or a function of
// what the action returned.
export function showConfirm(ctx, title, message, action, { confirmLabel = "确认", doneMessage = "操作已完成" } = {}) {
  const dialog = ctx.ui.confirmDialog;
  if (!dialog) return;
  setText(ctx.ui.confirmTitle, title);
  setText(ctx.ui.confirmMessage, message);
  setText(ctx.ui.confirmOk, confirmLabel);
  ctx.confirmAction = action;
  ctx.confirmDoneMessage = doneMessage;
  if (!dialog.open) dialog.showModal();
  ctx.ui.confirmCancel?.focus();
}

export const actions = {
  async "confirm-action"(ctx) {
    const action = ctx.confirmAction;
    const done = ctx.confirmDoneMessage ?? "操作已完成";
    ctx.confirmAction = null;
    ctx.confirmDoneMessage = null;
    ctx.ui.confirmDialog.close();
    if (typeof action !== "function") return;
    try {
      const outcome = await action();
      ctx.render(true);
      ctx.toast(typeof done === "function" ? done(outcome) : done, "success");
    } catch (error) {
      ctx.showControllerError(error);
    }
  },
};
