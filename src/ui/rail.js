// Page tabs (one per profile of the catalogue) and the window rail (the
// window slots known for the active profile).
import { el, replaceContent, setText } from "./dom.js";
import { errorText } from "./host-bridge.js";
import { isVerifiedAdapterPage } from "./page-status.js";
import { profileBadge, profileDisplayName } from "./profile-display.js";

// The active profile's context or a background one.
function contextOf(ctx, profileId) {
  if (profileId === ctx.profileId) {
    return { adapter: ctx.platformAdapter, controller: ctx.controller };
  }
  return ctx.backgroundContexts.get(profileId) ?? null;
}

export function pageTabState(ctx, profileId) {
  const context = contextOf(ctx, profileId);
  const verified = isVerifiedAdapterPage(context?.adapter);
  const running = context?.controller?.state?.offline?.settings?.engineRunning === true;
  if (verified && running) return { word: "运行中", tone: "running" };
  if (verified) return { word: "在线", tone: "online" };
  if (profileId === ctx.profileId) return { word: "当前", tone: "current" };
  return { word: "切换", tone: "idle" };
}

function pageTab(ctx, profile) {
  const state = pageTabState(ctx, profile.id);
  const active = profile.id === ctx.profileId;
  return el(
    "button",
    {
      type: "button",
      class: active ? "page-tab active" : "page-tab",
      title: `${profileDisplayName(profile.id)} · ${profile.subtitle}`,
      dataset: { action: "select-profile-tab", profile: profile.id },
      attrs: { "aria-current": active ? "page" : "false" },
    },
    el("span", { class: "profile-badge", text: profileBadge(profile.id) }),
    el("span", { class: "page-tab-name", text: profile.name || profileDisplayName(profile.id) }),
    el("span", { class: `page-tab-state ${state.tone}`, text: state.word }),
  );
}

function windowEntry(ctx, slot) {
  const current = slot === ctx.slot;
  return el(
    "button",
    {
      type: "button",
      class: current ? "window-entry current" : "window-entry",
      dataset: { action: "open-window", slot },
      title: slot,
    },
    el("span", { class: "window-entry-name", text: slot === "main" ? "主窗口" : slot }),
    el("span", { class: "window-entry-state", text: current ? "当前" : "打开/聚焦" }),
  );
}

export function render(ctx) {
  replaceContent(ctx.ui.pageTopbar, ...ctx.profileCatalog.map((profile) => pageTab(ctx, profile)));
  const active = ctx.profileCatalog.find((profile) => profile.id === ctx.profileId);
  setText(ctx.ui.railProfileName, active?.name || ctx.profileId);
  const slots = ctx.session.getKnownSlots();
  setText(ctx.ui.railWindowCount, `${slots.length} 个`);
  replaceContent(ctx.ui.windowList, ...slots.map((slot) => windowEntry(ctx, slot)));
}

export const actions = {
  async "select-profile-tab"(ctx, tab) {
    try {
      await ctx.session.switchProfile(tab.dataset.profile);
    } catch (error) {
      ctx.toast(errorText(error, "切换页面配置失败"), "error");
    }
  },

  "open-window"(ctx, entry) {
    return ctx.session.openWorkspaceWindow(entry.dataset.slot);
  },

  "open-new-window"(ctx) {
    return ctx.session.openWorkspaceWindow();
  },
};
