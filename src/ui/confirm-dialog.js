// The one confirmation dialog of every destructive action.
import { setText } from "./dom.js";

// doneMessage: the success toast after the action, a text or a function of
// what the action returned. onCancel: called once when the question is left
// without the action: 取消, Escape, or another question taking its place.
export function showConfirm(ctx, title, message, action, { confirmLabel = "确认", doneMessage = "操作已完成", onCancel = null } = {}) {
  const dialog = ctx.ui.confirmDialog;
  if (!dialog) return;
  leaveQuestion(ctx);
  setText(ctx.ui.confirmTitle, title);
  setText(ctx.ui.confirmMessage, message);
  setText(ctx.ui.confirmOk, confirmLabel);
  ctx.confirmAction = action;
  ctx.confirmDoneMessage = doneMessage;
  ctx.confirmCancel = typeof onCancel === "function" ? onCancel : null;
  if (!dialog.open) dialog.showModal();
  ctx.ui.confirmCancel?.focus();
}

function leaveQuestion(ctx) {
  const cancel = ctx.confirmCancel;
  ctx.confirmCancel = null;
  ctx.confirmAction = null;
  ctx.confirmDoneMessage = null;
  if (!cancel) return;
  try {
    const outcome = cancel();
    if (outcome && typeof outcome.catch === "function") outcome.catch((error) => ctx.showControllerError(error));
  } catch (error) {
    ctx.showControllerError(error);
  }
}

export function onStart(ctx) {
  // Closed without 确认 (the confirm action forgets its question before it
  // closes the dialog).
  ctx.ui.confirmDialog?.addEventListener("close", () => leaveQuestion(ctx));
}

export const actions = {
  async "confirm-action"(ctx) {
    const action = ctx.confirmAction;
    const done = ctx.confirmDoneMessage ?? "操作已完成";
    ctx.confirmAction = null;
    ctx.confirmDoneMessage = null;
    ctx.confirmCancel = null;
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
