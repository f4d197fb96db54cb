// The start gate: the agreement must be accepted before the console shows.
import { errorText, hasNativeHost, invokeCommand } from "./host-bridge.js";

export function setConsoleState(ctx, state) {
  ctx.document.documentElement.dataset.consoleState = state;
}

export function showEula(ctx) {
  const { appShell, startGate, eulaForm, eulaCheckbox, eulaContinue } = ctx.ui;
  appShell.hidden = true;
  appShell.inert = true;
  eulaForm.reset();
  eulaCheckbox.checked = false;
  eulaContinue.disabled = true;
  startGate.hidden = false;
  setConsoleState(ctx, "gate");
}

export function showApplication(ctx) {
  ctx.ui.startGate.hidden = true;
  ctx.ui.appShell.hidden = false;
  ctx.ui.appShell.inert = false;
}

export const actions = {
  "toggle-eula-consent"(ctx, checkbox) {
    ctx.ui.eulaContinue.disabled = !checkbox.checked;
  },

  async "accept-eula"(ctx) {
    const { eulaCheckbox, eulaContinue } = ctx.ui;
    if (!eulaCheckbox.checked || ctx.entering) return;
    ctx.entering = true;
    eulaContinue.disabled = true;
    try {
      if (hasNativeHost()) {
        try {
          await invokeCommand("accept_eula", { agreed: true });
        } catch (error) {
          ctx.toast(`协议确认失败：${errorText(error, "未知错误")}`, "error");
          return;
        }
      }
      ctx.eulaSession.accept();
      try {
        await ctx.session.enterApplication();
      } catch (error) {
        ctx.toast(errorText(error, "进入控制台失败"), "error");
      }
    } finally {
      ctx.entering = false;
      eulaContinue.disabled = !eulaCheckbox.checked;
    }
  },
};
