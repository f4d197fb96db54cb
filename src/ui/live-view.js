// What the live panel, the plan queue and the inspector read from the
// workspace and its page adapter: whether the page is verified, whether real
// submission is possible, which page record to show, and the labels they
// share.
import { isObject, textOf } from "../shared/values.js";
import { isVerifiedWorkspacePage } from "./page-status.js";

const OFFICIAL_SOURCE = "zarn-online-api";

export const CONNECTION_LABELS = {
  connected: "已连接",
  connecting: "连接中",
  "awaiting-manual-login": "等待人工登录",
  error: "异常",
  idle: "未连接",
  unknown: "未知",
};

export const EVIDENCE_LABELS = {
  "legacy-orders-kd": "订单列表（期号+全部号码+成本）",
  "spa-orders-lorder": "SPA订单记录（订单号+期号+全部号码+成本）",
  "order-response": "订单接口回执",
  "page-cart-receipt": "页面账单+订单号",
  "page-txt-import-success": "TXT清空+余额精确扣减",
  "balance-deduction": "余额精确扣减",
  "page-message": "成功提示+余额精确扣减",
  "page-success": "成功提示+余额精确扣减",
  "read-only-reconciliation": "只读订单对账",
  "reconciled-existing-order": "已完成订单对账",
};

export function connectionLabel(state) {
  const key = textOf(state);
  return Object.hasOwn(CONNECTION_LABELS, key) ? CONNECTION_LABELS[key] : key;
}

export function evidenceLabel(evidence) {
  const key = textOf(evidence);
  return Object.hasOwn(EVIDENCE_LABELS, key) ? EVIDENCE_LABELS[key] : key;
}


function safe(read) {
  try {
    return read() ?? null;
  } catch {
    return null;
  }
}

// Everything the live screens decide from, computed once per render.
export function liveView(ctx) {
  const state = ctx.appState ?? {};
  const settings = state.offline?.settings ?? {};
  const telemetry = isObject(state.adapter) ? state.adapter : {};
  const telemetryPage = isObject(telemetry.pageState) ? telemetry.pageState : {};
  const adapter = ctx.platformAdapter;
  const entry = ctx.profileCatalog?.find((profile) => profile.id === ctx.profileId) ?? null;
  const descriptor = safe(() => adapter?.getLoginDescriptor?.());
  const verified = isVerifiedWorkspacePage(state);
  const officialDraws = telemetryPage.dataSource === OFFICIAL_SOURCE;
  const officialRehearsal = settings.autoAdvance !== true && settings.simulationSource !== "local-random";
  const configured = descriptor?.available === true;
  const liveAuthorised = settings.liveExecutionAuthorized === true && settings.autoAdvanceUnlocked === true;
  const submitSupported = Boolean(entry?.loginUrl);
  // The page shown: the official draws' record in that rehearsal, otherwise
  // the platform page as its adapter reads it now.
  const page = officialDraws ? telemetryPage : (safe(() => adapter?.getPageState?.()) ?? telemetryPage);
  return {
    state,
    settings,
    telemetry,
    adapter,
    entry,
    descriptor,
    page: isObject(page) ? page : {},
    verified,
    officialDraws,
    officialRehearsal,
    configured,
    // Either rehearsal makes or reads its own draws: only a workspace that
    // follows the page waits for it.
    waiting: configured && !verified && settings.autoAdvance === true,
    liveAuthorised,
    submitSupported,
    executionReady: verified && liveAuthorised && submitSupported,
    running: settings.engineRunning === true,
    lastError: safe(() => adapter?.getLastError?.()),
  };
}

// The receipts the screens list and count, of one kind: real ones beside a
// verified page, and also when the newest stored receipt is real (after a
// restart, before the page reports again); otherwise the rehearsal's.
export function shownReceipts(view) {
  const receipts = (Array.isArray(view.state.dispatch?.receipts) ? view.state.dispatch.receipts : []).filter(isObject);
  const real = view.verified || (receipts.length > 0 && receipts[0].simulated !== true);
  return { real, receipts: receipts.filter((receipt) => (receipt.simulated === true) !== real) };
}

// The latest draw on screen: the page's, else the workspace's own.
export function latestDraw(view) {
  const own = view.state.offline?.drawHistory?.[0] ?? view.state.offline?.page?.latestDraw ?? null;
  const fromPage = isObject(view.page.latestDraw) ? view.page.latestDraw : null;
  return fromPage ?? (isObject(own) ? own : null);
}

// The round that can be bet: the page's round status, else the workspace's.
export function currentRound(view) {
  if (isObject(view.page.roundStatus)) return view.page.roundStatus;
  const own = view.state.offline?.page?.roundStatus;
  return isObject(own) ? own : null;
}
