// The live panel: where the draws come from and whether real submission is
// possible, the latest draw and the round on offer, the verified totals
// beside the page's own account, the adapter's figures and the run controls;
// and, in the header, the workspace mode chip and the connection text.
// A pure rendering of the workspace and the active page adapter.
import { APP_BUILD_VERSION } from "../shared/version.js";
import { formatMoney, formatPoints, formatSignedMoney, moneyTone } from "../shared/math.js";
import { errorText } from "../shared/values.js";
import { calculateLatestLiveRoundTotals } from "../shared/strategy-runtime.js";
import { HISTORY_FALLBACK_URL } from "../shared/draw-history.js";
import { el, icon, replaceContent, setText } from "./dom.js";
import { isVerifiedAdapterPage, LOCAL_REHEARSAL_ON_PAGE_REFUSED } from "./page-status.js";
import { profileDisplayName } from "./profile-display.js";
import { realExecutionCount } from "./strategy-card-model.js";
import { connectionLabel, currentRound, latestDraw, liveView, shownReceipts } from "./live-view.js";

const RECOVERY_LABELS = { healthy: "正常", retrying: "重试中", blocked: "受阻", idle: "待运行" };
const SYNC_ERROR_LENGTH = 48;
// The official rehearsal falls back to this source's host when the official
// one does not answer.
const FALLBACK_DRAW_HOST = new URL(HISTORY_FALLBACK_URL).host;

function finite(value) {
  return typeof value === "number" && Number.isFinite(value);
}

// ---- header ----

function modeChip(view) {
  if (view.executionReady) return { text: "真实执行已授权", tone: "live" };
  if (view.verified) return { text: "真实只读同步", tone: "live" };
  if (view.waiting) return { text: "等待真实连接", tone: "warning" };
  // A rehearsal's chip is lit only while it runs: after a stop (by the
  // user or a risk rule) it no longer reads as a running rehearsal.
  const tone = view.running ? "running" : "idle";
  if (view.officialRehearsal) return { text: "官网 API 演练", tone };
  return { text: "自动演练", tone };
}

function connectionText(view) {
  const source = view.officialRehearsal
    ? "zarn-online-api"
    : view.telemetry.source || view.descriptor?.adapterKind || "Adapter";
  let status;
  if (view.officialDraws) status = view.telemetry.lastSyncAt ? "官网已同步" : "官网读取中";
  else if (view.configured && view.telemetry.loginState !== "logged-in") {
    status = view.telemetry.loginState === "session-expired" ? "登录失效" : "等待人工登录";
  } else status = connectionLabel(view.telemetry.connectionState || "unknown");
  return `${source} · ${status}`;
}

function renderHeader(ctx, view) {
  const chip = modeChip(view);
  setText(ctx.ui.workspaceMode, chip.text);
  ctx.ui.workspaceMode.className = `status-chip ${chip.tone}`;
  ctx.ui.workspaceMode.title = view.running ? "工作区运行中" : "工作区已停止";
  setText(ctx.ui.connectionText, connectionText(view));
  const line = ctx.ui.connectionText.parentElement;
  line?.classList.toggle("connected", view.telemetry.connectionState === "connected");
  line?.classList.toggle("error", view.telemetry.connectionState === "error");
}

// ---- banner and login panel ----

function bannerContent(view) {
  if (view.verified) {
    return {
      remote: true,
      icon: "shield",
      title: "真实页面已连接",
      text: `开奖来自 ${view.page.pageKind || "目标页面"} 的只读 DOM 快照；真实提交受授权和回执校验保护。`,
    };
  }
  if (view.waiting) {
    return {
      remote: true,
      icon: "alert",
      title: "真实页面等待连接",
      text: "已配置真实页面地址，但当前窗口尚未返回本轮登录/DOM 快照；不会使用本地演练数据替代。",
    };
  }
  // A stopped workspace that holds real receipts (after a restart, before the
  // page reports again) is not a demo: say what it holds and what runs next.
  if (!view.running && shownReceipts(view).real) {
    return {
      remote: false,
      icon: "shield",
      title: "真实记录工作区",
      text: "此工作区保存有真实回执和真实结算；页面尚未连接，当前不会真实下注。切到“真实”并登录页面后按页面开奖继续；启动演练只生成模拟回执。",
    };
  }
  if (view.officialRehearsal) {
    return {
      remote: false,
      icon: "database",
      title: "官网 API 演练",
      text: `每 60 秒读取官网兼容数据源（${FALLBACK_DRAW_HOST} 自动回退）的最新公开开奖并推进本地策略；不会登录游戏站点，也不会真实下注，计划只生成模拟回执。`,
    };
  }
  return {
    remote: false,
    icon: "info",
    title: "离线 Mock 工作区",
    text: "开奖来自本地演示序列；计划会生成模拟回执，不访问任何真实网站。",
  };
}

function renderBanner(ctx, view) {
  const readOnly = ctx.controller?.readOnlyReason;
  const banner = readOnly ? { remote: false, icon: "alert", title: "本窗口只读", text: readOnly } : bannerContent(view);
  const node = ctx.ui.workspaceSourceBanner;
  node.classList.toggle("remote", banner.remote);
  replaceContent(node, icon(banner.icon), el("div", {}, el("strong", { text: banner.title }), el("p", { text: banner.text })));
}

function loginStatus(view) {
  if (!view.configured) return "当前页面还没有可用地址，请到设置填写；不会读取或保存账号密码。";
  if (!view.verified) return "地址已配置。人工登录由你完成，桌面端不读取或保存账号密码。";
  if (view.executionReady) return "已读取登录后的真实页面。自动模式已获授权，提交前仍会校验期号、开盘和真实回执。";
  if (view.liveAuthorised && !view.submitSupported) return "当前页面已登录，但此页面尚未配置真实提交通道；本页保持只读同步。";
  return "已读取登录后的真实页面。自动模式会跟随真实开奖生成计划，切换到“真实”后才允许真实提交。";
}

function renderLogin(ctx, view) {
  setText(ctx.ui.embeddedLoginDomain, view.descriptor?.loginUrl || "未配置页面地址");
  setText(ctx.ui.embeddedLoginStatus, loginStatus(view));
  ctx.ui.embeddedLoginButton.disabled = !view.configured;
  const reconnect = ctx.ui.reconnectPageButton;
  reconnect.hidden = !(view.page.readState === "window-closed" || view.lastError?.operation === "window");
  reconnect.disabled = !view.configured;
}

function renderTitle(ctx, view) {
  setText(ctx.ui.profileEyebrow, view.entry?.name || "当前页面");
  setText(ctx.ui.profileTitle, (view.entry && profileDisplayName(view.entry.id)) || view.state.profileName || "独立页面配置");
  setText(ctx.ui.profileSubtitle, view.entry?.subtitle || "独立本地策略配置");
}

// ---- draw line ----

function renderDraw(ctx, view) {
  const draw = latestDraw(view);
  setText(ctx.ui.latestIssue, draw?.issue || "---");
  const digits = Array.isArray(draw?.digits) ? draw.digits : [];
  const classes = ["hundreds", "tens", "units"];
  replaceContent(
    ctx.ui.latestDigits,
    ...classes.map((name, index) => el("span", { class: `digit ${name}`, text: Number.isInteger(digits[index]) ? digits[index] : "-" })),
  );
  const roundNode = ctx.ui.roundState;
  roundNode.hidden = !(view.verified || view.officialDraws);
  if (roundNode.hidden) return;
  const round = currentRound(view);
  const issue = round?.issue ? `${round.issue}期` : draw?.issue ? `${draw.issue}期后` : "---期";
  setText(ctx.ui.roundIssue, issue);
  setText(ctx.ui.roundCountdown, round?.countdown || "手动");
  setText(ctx.ui.roundLabel, round?.label || (draw ? "待录入" : "尚未录入"));
  const phase = round?.phase === "open" ? "open" : round?.phase === "closed" ? "closed" : "unknown";
  roundNode.className = `round-state ${phase}`;
}

// ---- money ----

// The page's own figures of the round on offer. A net only when the page
// gives one, or gives both the prize and the stake it follows from.
export function pageRoundLedger(account) {
  if (!account || typeof account !== "object") return null;
  const rebate = finite(account.currentRebate) ? account.currentRebate : 0;
  let net = null;
  if (finite(account.currentNet)) net = account.currentNet;
  else if (finite(account.currentWin) && finite(account.currentFlow)) net = account.currentWin + rebate - account.currentFlow;
  if (net === null) return null;
  const parts = [];
  if (finite(account.currentBetCount)) parts.push(`注数 ${formatPoints(account.currentBetCount)}`);
  if (finite(account.currentEffectiveFlow)) parts.push(`有效投注 ${formatMoney(account.currentEffectiveFlow)}`);
  else if (finite(account.currentFlow)) parts.push(`投注 ${formatMoney(account.currentFlow)}`);
  if (finite(account.currentWin)) parts.push(`中奖 ${formatMoney(account.currentWin)}`);
  if (finite(account.currentRebate)) parts.push(`返水 ${formatMoney(account.currentRebate)}`);
  parts.push(`盈亏 ${formatSignedMoney(net)}`);
  return { net, detail: `页面本流账务：${parts.join("，")}` };
}

function localEstimate(state) {
  const totals = calculateLatestLiveRoundTotals(state.offline?.runtimes);
  if (!totals.issue) return "本地尚无已核验的真实策略结算";
  return `${totals.issue}期本地估算：${totals.strategyCount} 张真实策略合计，命中 ${totals.wins}，未中 ${totals.losses}，投入 ${formatMoney(totals.totalStaked)}，盈亏 ${formatSignedMoney(totals.net)}`;
}

function renderMoney(ctx, view) {
  const live = view.state.offline?.liveSession ?? {};
  const net = Number(live.net) || 0;
  const balance = view.page.latestAccount?.balance;
  const ledger = pageRoundLedger(view.page.latestAccount);
  setText(ctx.ui.metricRealNet, formatSignedMoney(net));
  ctx.ui.metricRealNet.className = moneyTone(net);
  setText(ctx.ui.metricTotalFlow, formatMoney(live.totalStaked));
  setText(ctx.ui.metricBalance, finite(balance) ? formatMoney(balance) : "---");

  const estimate = localEstimate(view.state);
  const metric = ctx.ui.metricSessionNet;
  if (ledger) {
    setText(ctx.ui.metricSessionLabel, "本次盈亏（页面本流）");
    setText(metric, formatSignedMoney(ledger.net));
    metric.className = moneyTone(ledger.net);
    metric.parentElement.title = `${ledger.detail}\n${estimate}`;
    setText(ctx.ui.liveSessionNote, "口径：页面本流账务；本地最近一期仅在提示中用于辅助核对");
  } else {
    setText(ctx.ui.metricSessionLabel, "本次盈亏（未同步）");
    setText(metric, "—");
    metric.className = "";
    metric.parentElement.title = `页面本流账务尚未同步，不显示伪造数值。${estimate}`;
    setText(ctx.ui.liveSessionNote, "页面本流尚未同步；本地最近一期估算不会替代站点账务");
  }

  const clearable = !view.running && view.settings.liveExecutionAuthorized !== true && view.settings.armed !== true;
  ctx.ui.clearLiveSessionButton.disabled = !clearable;
  ctx.ui.clearLiveSessionButton.title = clearable ? "仅清除顶部真实投注场次汇总" : "工作区运行或真实授权期间不可清除";
}

// ---- adapter figures ----

function syncText(view) {
  const error = view.telemetry.lastError;
  const message = errorText(error);
  if (message) return `失败：${String(message).slice(0, SYNC_ERROR_LENGTH)}`;
  const at = view.telemetry.lastSyncAt;
  if (!at) return "未同步";
  const time = new Date(at);
  if (Number.isNaN(time.getTime())) return "同步时间异常";
  return `已同步 ${time.toLocaleTimeString("zh-CN", { hour12: false })}`;
}

function loginMetric(view) {
  if (view.officialDraws) return view.telemetry.lastSyncAt ? "官网开奖已连接" : "官网开奖读取中";
  if (view.telemetry.loginState === "logged-in") return "已连接 · 已登录";
  if (view.telemetry.loginState === "session-expired") return "异常 · 登录失效";
  return connectionLabel(view.telemetry.connectionState || "unknown");
}

function renderAdapterMetrics(ctx, view) {
  const telemetry = view.telemetry;
  setText(ctx.ui.adapterSource, telemetry.source || "unknown");
  setText(ctx.ui.adapterLoginState, loginMetric(view));
  const state = telemetry.connectionState;
  ctx.ui.adapterLoginState.className = state === "connected" ? "positive" : state === "error" ? "negative" : "";
  const sync = syncText(view);
  setText(ctx.ui.adapterSyncState, sync);
  ctx.ui.adapterSyncState.title = sync;
  setText(ctx.ui.adapterExternalRequestCount, Number(telemetry.externalRequestCount) || 0);
  // The count of the receipts the inspector lists: an adapter's submission
  // count outlives an import that cleared them, or is the rehearsal's
  // beside real receipts.
  const { real, receipts } = shownReceipts(view);
  setText(ctx.ui.adapterSubmitLabel, real ? "真实回执" : "模拟回执");
  setText(ctx.ui.adapterSubmitCount, receipts.length);
  const recovery = String(view.state.recovery?.status ?? "idle");
  setText(ctx.ui.recoveryStatus, Object.hasOwn(RECOVERY_LABELS, recovery) ? RECOVERY_LABELS[recovery] : recovery);
  setText(ctx.ui.buildVersion, APP_BUILD_VERSION);
}

// ---- run controls ----

function engineStatus(ctx, view) {
  if (ctx.engineTransition === "stopping") return { text: "停止中", tone: "warning" };
  if (ctx.engineTransition === "starting") return { text: "启动中", tone: "warning" };
  if (!view.running) return { text: "已停止", tone: "idle" };
  if (view.settings.autoAdvance === true) {
    return view.configured && !view.verified ? { text: "等待真实页面", tone: "warning" } : { text: "真实运行中", tone: "live" };
  }
  return { text: view.officialRehearsal ? "官网API演练中" : "演练运行中", tone: "running" };
}

function reasonLine(ctx, view) {
  if (ctx.controller?.readOnlyReason) return ctx.controller.readOnlyReason;
  if (ctx.engineTransition === "stopping") return "已发出急停，正在终止当前页面任务；不会再启动尚未发送的批次。";
  if (ctx.engineTransition === "starting") return "正在检查历史待核对计划、页面连接和策略条件。";
  if (view.running && view.settings.autoAdvance === true) {
    if (view.configured && !view.verified) return "真实运行已恢复，正在等待真实页面连接；连接并读到开奖前不会推进本地演练";
    if (view.executionReady) return "真实运行中；每次提交都要通过期号、开盘和回执校验";
    if (view.liveAuthorised && !view.submitSupported) return "当前页面只读同步；尚未配置真实提交执行通道";
    return "真实运行中；新期会去重、结算并生成下一期计划";
  }
  if (view.running) {
    return view.officialRehearsal
      ? "正在使用官网公开开奖演练：每 60 秒轮询一次；只在本地结算和生成模拟回执，不会真实下注。"
      : "当前为本地随机演练；不会连接登录页面，也不会触发外部提交。";
  }
  const stopReason = String(view.state.offline?.engineStopReason ?? "");
  if (stopReason) return stopReason;
  if (view.settings.autoAdvance === true) return "真实模式待启动：点“启动”后读取真实页面开奖，只为设为真实执行的策略提交计划。";
  if (!view.officialRehearsal && isVerifiedAdapterPage(view.adapter)) return LOCAL_REHEARSAL_ON_PAGE_REFUSED;
  return view.officialRehearsal
    ? "官网 API 演练待启动：无需填写或登录游戏网址，点“启动”即可读取公开开奖并生成模拟计划。"
    : "工作区已准备；点“启动”开始本地随机演练。";
}

// In real mode: how many strategies a run sends for, so that a run in
// which every card stays in rehearsal does not look like one that bets.
function renderRealCount(ctx, view) {
  const chip = ctx.ui.engineRealCount;
  chip.hidden = view.settings.autoAdvance !== true;
  if (chip.hidden) return;
  const count = realExecutionCount(view.state.offline?.strategies);
  setText(chip, count > 0 ? `真实执行 ${count} 个策略` : "没有策略设为真实执行，不会真实下注");
  chip.className = `status-chip ${count > 0 ? "live" : "warning"}`;
  chip.title = "只有启用且卡片设为“真实”的策略会真实下注；卡片设为“演练”的策略只生成模拟计划";
}

function renderRunControls(ctx, view) {
  const auto = view.settings.autoAdvance === true;
  ctx.ui.dryModeButton.classList.toggle("active", !auto);
  ctx.ui.liveModeButton.classList.toggle("active", auto);
  ctx.ui.dryModeButton.setAttribute("aria-pressed", String(!auto));
  ctx.ui.liveModeButton.setAttribute("aria-pressed", String(auto));

  const source = ctx.ui.simulationSource;
  source.closest("label").hidden = auto;
  source.value = view.settings.simulationSource === "local-random" ? "local-random" : "zarn-online";
  source.disabled = view.running;
  source.title = view.running ? "运行中不能切换演练源；请先停止工作区" : "官网 API 只读取公开开奖；计划仍为演练模拟，不会真实下注";

  const transition = ctx.engineTransition;
  const label = transition === "stopping" ? "停止中" : transition === "starting" ? "启动中" : view.running ? "停止" : "启动";
  const button = ctx.ui.engineButton;
  replaceContent(button, icon(view.running ? "square" : "play"), el("span", { text: label }));
  // A workspace another window holds is only shown here.
  const readOnly = Boolean(ctx.controller?.readOnlyReason);
  button.disabled = Boolean(transition) || readOnly;
  ctx.ui.dryModeButton.disabled = readOnly;
  ctx.ui.liveModeButton.disabled = readOnly;
  button.classList.toggle("primary", !view.running && !transition);

  const status = engineStatus(ctx, view);
  setText(ctx.ui.engineStatus, status.text);
  ctx.ui.engineStatus.className = `status-chip ${status.tone}`;

  renderRealCount(ctx, view);

  const reason = ctx.ui.engineStopReason;
  setText(reason, reasonLine(ctx, view));
  reason.classList.toggle("waiting", Boolean(transition) || view.running);
}

export function render(ctx) {
  const view = liveView(ctx);
  renderHeader(ctx, view);
  renderBanner(ctx, view);
  renderLogin(ctx, view);
  renderTitle(ctx, view);
  renderDraw(ctx, view);
  renderMoney(ctx, view);
  renderAdapterMetrics(ctx, view);
  renderRunControls(ctx, view);
}
