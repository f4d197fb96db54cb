// The update chip of the header: text, tone and tooltip for an update state.
const STATUS_VIEWS = {
  unavailable: ["更新不可用", "idle"],
  checking: ["检查更新中", "running"],
  current: ["已是最新版本", "running"],
  deferred: [(version) => `有新版本 v${version}`, "warning"],
  available: [(version) => `发现新版本 v${version}`, "warning"],
  installing: ["更新安装中", "warning"],
  installed: ["更新完成，正在重启", "running"],
  failed: ["更新失败，可继续使用", "error"],
};

export function updateStatusLabel(state) {
  const view = Object.hasOwn(STATUS_VIEWS, state?.status) ? STATUS_VIEWS[state.status] : ["更新状态未知", "idle"];
  const version = state?.release?.version ?? state?.update?.version ?? "";
  let label = typeof view[0] === "function" ? view[0](version) : view[0];
  const progress = Number(state?.progress);
  if (state?.status === "installing" && progress > 0) label += ` ${Math.round(progress)}%`;
  let title;
  if (state?.error) title = `客户端更新：${state.error}`;
  else if (state?.release) title = `有新版本 v${state.release.version}，点击查看并选择立即更新或暂不更新`;
  else title = `客户端更新：${label}。点击重新检查`;
  return { label, tone: view[1], title };
}

export function renderUpdateChip(ctx, state) {
  const chip = ctx.ui.updateStatus;
  if (!chip) return;
  const view = updateStatusLabel(state);
  chip.textContent = view.label;
  chip.className = `status-chip update-reminder ${view.tone}`;
  chip.title = view.title;
}
