// The one confirmation dialog of every destructive action.
import { setText } from "./dom.js";

export function showConfirm(ctx, title, message, action, { confirmLabel = "确认" } = {}) {
  const dialog = ctx.ui.confirmDialog;
  if (!dialog) return;
  setText(ctx.ui.confirmTitle, title);
  setText(ctx.ui.confirmMessage, message);
  setText(ctx.ui.confirmOk, confirmLabel);
  ctx.confirmAction = action;
  if (!dialog.open) dialog.showModal();
  ctx.ui.confirmCancel?.focus();
}

export const actions = {
  async "confirm-action"(ctx) {
    const action = ctx.confirmAction;
    ctx.confirmAction = null;
    ctx.ui.confirmDialog.close();
    if (typeof action !== "function") return;
    try {
      await action();
      ctx.render(true);
      ctx.toast("操作已完成", "success");
    } catch (error) {
      ctx.showControllerError(error);
    }
  },
};
