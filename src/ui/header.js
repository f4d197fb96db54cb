// The header: brand and version, the profile selector and the refresh
// button. (The mode chip and connection text belong to the live panel, the
// emergency stop to the run controls, the update chip to the update monitor,
// the sound button to the sound module.)
import { APP_BUILD_VERSION } from "../shared/version.js";
import { loadPlatformProfiles } from "../core/platform-registry.js";
import { el, setText } from "./dom.js";
import { errorText } from "./host-bridge.js";
import { profileDisplayName } from "./profile-display.js";

function renderProfileSelect(ctx) {
  const select = ctx.ui.profileSelect;
  const wanted = ctx.profileCatalog.map((profile) => profile.id).join("|");
  if (select.dataset.options !== wanted) {
    select.replaceChildren(
      ...ctx.profileCatalog.map((profile) =>
        el("option", { value: profile.id, text: profileDisplayName(profile.id), title: profile.name }),
      ),
    );
    select.dataset.options = wanted;
  }
  select.value = ctx.profileId;
}

export function render(ctx) {
  // Rewritten every time, so no stale version survives in the document.
  setText(ctx.ui.buildBadge, `v${APP_BUILD_VERSION}`);
  renderProfileSelect(ctx);
}

export const actions = {
  async "switch-profile"(ctx, select) {
    try {
      await ctx.session.switchProfile(select.value);
    } catch (error) {
      ctx.toast(errorText(error, "切换页面配置失败"), "error");
      select.value = ctx.profileId;
    }
  },

  "refresh-console"(ctx) {
    ctx.profileCatalog = loadPlatformProfiles();
    ctx.session.refreshPlatformAdapter();
    ctx.render(true);
    ctx.toast("本地状态已刷新", "success");
  },
};
