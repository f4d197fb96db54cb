// Toasts: short notices stacked at the bottom right, removed after 3.8 s.
// The text goes in as text. A notice identical to one still shown is not
// stacked again (a failed save reported by the store and by the action that
// caused it reads once).
import { el } from "./dom.js";

export const TOAST_LIFETIME_MS = 3800;
const LEVELS = new Set(["info", "success", "warning", "error"]);

// The stack is a manual popover where the page supports it, so it is shown
// above an open modal dialog too: showing it again puts it on top.
function raise(stack) {
  if (typeof stack.showPopover !== "function") return;
  try {
    if (stack.matches(":popover-open")) stack.hidePopover();
    stack.showPopover();
  } catch {
    // not a popover in this page
  }
}

export function showToast(ctx, message, level = "info") {
  const stack = ctx.ui.toastStack;
  if (!stack) return null;
  const tone = LEVELS.has(level) ? level : "info";
  const text = message === null || message === undefined ? "" : String(message);
  for (const shown of stack.children) {
    if (shown.dataset.level === tone && shown.textContent === text) return shown;
  }
  const toast = el("div", { class: `toast ${tone}`, text, dataset: { level: tone } });
  stack.append(toast);
  raise(stack);
  setTimeout(() => toast.remove(), TOAST_LIFETIME_MS);
  return toast;
}
