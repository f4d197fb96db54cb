// The header's sound switch: one preference for every profile of the window.
import { setText } from "./dom.js";

export function render(ctx) {
  const on = ctx.soundEnabled === true;
  const button = ctx.ui.soundToggleButton;
  setText(ctx.ui.soundToggleLabel, on ? "声音：开" : "声音：关");
  button.setAttribute("aria-pressed", String(on));
  button.classList.toggle("active", on);
  button.title = on ? "点击关闭声音提醒" : "点击开启声音提醒";
}

export const actions = {
  async "toggle-sound"(ctx) {
    ctx.notify("onAudioGesture");
    const enabled = !ctx.soundEnabled;
    try {
      await ctx.session.setGlobalSoundPreference(enabled);
      ctx.toast(enabled ? "声音提醒已开启" : "声音提醒已关闭", "success");
      render(ctx);
      if (enabled) ctx.notify("onSoundSwitchedOn");
    } catch (error) {
      render(ctx);
      ctx.showControllerError(error);
    }
  },
};
