// The tabs "策略", "回测" and "设置" of the main area.
const TABS = ["strategies", "simulation", "settings"];

export function showTab(ctx, name) {
  const tab = TABS.includes(name) ? name : "strategies";
  ctx.activeTab = tab;
  for (const id of TABS) {
    const button = ctx.document.getElementById(`tab-${id}`);
    const panel = ctx.document.getElementById(`panel-${id}`);
    const active = id === tab;
    button?.classList.toggle("active", active);
    button?.setAttribute("aria-selected", String(active));
    if (panel) panel.hidden = !active;
  }
  ctx.notify("onTabShown", tab);
}

export const actions = {
  "show-tab"(ctx, button) {
    showTab(ctx, button.dataset.tab);
  },
};
