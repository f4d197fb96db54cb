// The live bridge of a console window: platform windows, page snapshots and
// the workspaces they feed. It opens the active profile's platform window,
// turns every `platform-page-snapshot` event into draws, round states,
// accounts and connection states of the right workspace (the active one, or
// another profile's background workspace), keeps the plan retry and the
// review reconciliation running, and follows login-address changes made in
// the admin editor. The run controls are in ui/run-control.js.
//
// Snapshots of one profile are handled one at a time, in arrival order; each
// profile has a queue of its own, so a slow background profile never holds
// up the active one.
import { loadPlatformProfiles, PLATFORM_REGISTRY_STORAGE_KEY } from "../core/platform-registry.js";
import { isLivePlan, isPlanAwaitingReview } from "../shared/dispatch.js";
import { isObject, listOf, textOf } from "../shared/values.js";
import { readInteger } from "../shared/strategy-codes.js";
import { SAFE_RUN_SETTINGS } from "../core/workspace-editing.js";
import { errorText, hasNativeHost, invokeCommand, listenEvent } from "./host-bridge.js";
import { isVerifiedAdapterPage } from "./page-status.js";
import { previousIssue, sameIssue } from "../shared/issue.js";
import {
  accountHistoryEntry,
  adapterTelemetry,
  drawFarAhead,
  liveOrderAwaitsDraw,
  drawOutsideRound,
  drawToIngest,
  pageChanges,
  snapshotBelongsTo,
  withAccountEntry,
} from "./live-telemetry.js";

export const SNAPSHOT_TIMEOUT_MS = 8000;
export const SNAPSHOT_TIMEOUT_ERROR = "远程页面已打开，但未返回页面加载/DOM 快照";
export const MAX_REVIEW_RECONCILE_ATTEMPTS = 20;
export const RETRY_LATENESS_MS = 25;
export const RETRY_BACKOFF_MS = 1500;
export const FIRST_RECONCILE_DELAY_MS = 500;
export const RECONCILE_INTERVAL_MS = 4000;
export const REGISTRY_CHANGE_STOP_REASON = "管理后台已更新当前页面入口";
const LOGIN_WINDOW_OPENED = "人工登录容器已打开，请完成伪装页和账号登录；桌面端不会保存密码";
const SELECTOR_ROLE_LABELS = { result: "开奖结果", messages: "消息记录", input: "下注输入框", send: "发送按钮" };

export function selectorRoleLabel(role) {
  return Object.hasOwn(SELECTOR_ROLE_LABELS, role) ? SELECTOR_ROLE_LABELS[role] : role;
}

export function settingsOf(controller) {
  return controller?.state?.offline?.settings ?? null;
}

function catalogEntry(ctx, profileId = ctx.profileId) {
  return ctx.profileCatalog.find((profile) => profile.id === profileId) ?? null;
}

// The plan to reconcile next: the pending plan of the first strategy, in
// list order, that is live, awaits review and has attempts left.
export function nextReviewPlan(state) {
  const runtimes = state?.offline?.runtimes ?? {};
  for (const strategy of listOf(state?.offline?.strategies)) {
    const id = textOf(strategy?.id);
    const plan = Object.hasOwn(runtimes, id) ? runtimes[id]?.pending : null;
    if (!isLivePlan(plan) || !isPlanAwaitingReview(plan)) continue;
    if (readInteger(plan.reconcileAttempts, 0, 0) >= MAX_REVIEW_RECONCILE_ATTEMPTS) continue;
    return plan;
  }
  return null;
}

// When the workspace's wait after a draw ends, on this page's clock (NaN
// without a wait): the controller measures what is left of it, so a clock
// set back does not put the retry off.
function waitDueAt(controller) {
  const left = controller?.postDrawWaitRemainingMs?.() ?? null;
  return left === null ? Number.NaN : Date.now() + left;
}

function anyPlanAwaitingReview(state) {
  return Object.values(state?.offline?.runtimes ?? {}).some((runtime) => isPlanAwaitingReview(runtime?.pending));
}

// Live authority off at once, in the workspace held in memory, so that an
// operation already queued cannot send with it; the same settings are saved
// by the caller through the controller.
export function withdrawLiveAuthorityInMemory(controller) {
  const settings = settingsOf(controller);
  if (settings) Object.assign(settings, SAFE_RUN_SETTINGS);
}

export function createLiveBridge(ctx) {
  const bridge = {
    unlisten: null,
    listening: false,
    snapshotTimeouts: new Map(),
    suppressNextPlatformWindowClosed: false,
    remotePlanRetryTimer: null,
    remotePlanRetryDueAt: 0,
    remotePlanRetryBackoffUntil: 0,
    remotePlanRetryBusy: false,
    remoteReviewReconcileTimer: null,
    remoteReviewReconcileDueAt: 0,
    remoteReviewReconcileBusy: false,
    snapshotQueues: new Map(),
    pickRequests: new Map(),
  };

  // ---- workspace telemetry ----

  // Merges the adapter's telemetry and account reading into a workspace, in
  // the controller's queue, and saves when asked. A reading that changes
  // neither is not written again: a large workspace takes a while to save.
  function recordTelemetry(controller, adapter, { save = false } = {}) {
    // A workspace another window holds is only shown here: the page is read
    // into the adapter, never into that workspace.
    if (!controller?.state || !adapter || controller.readOnlyReason) return Promise.resolve();
    return controller.enqueue(async () => {
      const state = controller.requireState();
      const adapterRecord = adapterTelemetry(state.adapter, adapter);
      const entry = accountHistoryEntry(adapterRecord.pageState, new Date().toISOString());
      const history = withAccountEntry(state.offline.accountHistory, entry);
      if (history === state.offline.accountHistory && JSON.stringify(adapterRecord) === JSON.stringify(state.adapter ?? null)) return;
      controller.state = {
        ...state,
        adapter: adapterRecord,
        offline: history === state.offline.accountHistory ? state.offline : { ...state.offline, accountHistory: history },
      };
      if (save) await controller.persist();
    });
  }

  // Saves without holding up the caller; the screens follow once merged.
  function saveTelemetryQuietly(controller, adapter) {
    recordTelemetry(controller, adapter, { save: true }).then(
      () => ctx.render(),
      (error) => ctx.showSaveResult?.(error),
    );
  }

  // The controller whose workspace an adapter belongs to: the active one or
  // a background one; null once the adapter was replaced.
  function holderOf(adapter) {
    if (!adapter) return null;
    if (ctx.platformAdapter === adapter) return ctx.controller;
    for (const context of ctx.backgroundContexts.values()) {
      if (context.adapter === adapter) return context.controller;
    }
    return null;
  }

  function activatePlatformAdapter() {
    if (ctx.controller && ctx.platformAdapter) ctx.controller.adapters.set(ctx.profileId, ctx.platformAdapter);
  }

  // ---- snapshot time-out ----

  function clearSnapshotTimeout(profileId) {
    const pending = bridge.snapshotTimeouts.get(profileId);
    if (pending) clearTimeout(pending.timer);
    bridge.snapshotTimeouts.delete(profileId);
  }

  // Armed for the active profile's adapter; when it fires, the time-out
  // record goes to that adapter and that workspace, wherever the profile is
  // by then (active or parked), never to another profile.
  function schedulePlatformSnapshotTimeout(url) {
    const profileId = ctx.profileId;
    const adapter = ctx.platformAdapter;
    if (!adapter) return;
    clearSnapshotTimeout(profileId);
    const timer = setTimeout(() => {
      if (bridge.snapshotTimeouts.get(profileId)?.timer !== timer) return;
      bridge.snapshotTimeouts.delete(profileId);
      const holder = holderOf(adapter);
      if (!holder?.state) return;
      try {
        adapter.ingestPageSnapshot({ phase: "timeout", pageKind: "snapshot-timeout", url: textOf(url), error: SNAPSHOT_TIMEOUT_ERROR });
      } catch {
        return;
      }
      saveTelemetryQuietly(holder, adapter);
    }, SNAPSHOT_TIMEOUT_MS);
    bridge.snapshotTimeouts.set(profileId, { timer, adapter });
  }

  // ---- snapshot listener ----

  function bindPlatformSnapshotListener() {
    if (bridge.listening) return;
    const subscription = listenEvent("platform-page-snapshot", (event) => onSnapshotEvent(event?.payload));
    if (subscription === null) return;
    bridge.listening = true;
    Promise.resolve(subscription).then(
      (unlisten) => {
        bridge.unlisten = typeof unlisten === "function" ? unlisten : null;
      },
      () => {
        bridge.listening = false;
      },
    );
  }

  function onSnapshotEvent(received) {
    const payload = isObject(received) ? received : {};
    const slot = textOf(payload.slot).trim();
    if (slot && slot !== ctx.slot) return;
    const profileId = textOf(payload.profile).trim();
    const snapshot = isObject(payload.snapshot) ? payload.snapshot : payload;
    const previous = bridge.snapshotQueues.get(profileId) ?? Promise.resolve();
    const run = previous.then(() => handleSnapshot(profileId, snapshot));
    const tail = run.catch(() => {});
    bridge.snapshotQueues.set(profileId, tail);
    tail.then(() => {
      if (bridge.snapshotQueues.get(profileId) === tail) bridge.snapshotQueues.delete(profileId);
    });
    return run;
  }

  // Whether the snapshot goes to the active or a background workspace is
  // decided when its turn comes, so a profile switch in between is followed.
  async function handleSnapshot(profileId, snapshot) {
    if (profileId && profileId === ctx.profileId) {
      try {
        await handleActiveSnapshot(profileId, snapshot);
      } catch (error) {
        ctx.showControllerError(error);
      }
      return;
    }
    try {
      await handleBackgroundPlatformSnapshot(profileId, snapshot);
    } catch (error) {
      await blockBackgroundWorkspace(profileId, error);
    }
  }

  async function applySelectorPick(profileId, controller, pick) {
    const role = textOf(pick?.role).trim();
    const selector = textOf(pick?.selector).trim();
    if (!role || !selector || !controller?.state) return false;
    // Only a pick this window asked for: a page can write the pick record
    // itself, and must not choose where wagers are typed.
    if (bridge.pickRequests.get(profileId) !== role) return false;
    bridge.pickRequests.delete(profileId);
    try {
      const selectors = { ...(settingsOf(controller)?.selectors ?? {}), [role]: selector };
      await controller.setSettings({ selectors });
      ctx.toast(`已保存${selectorRoleLabel(role)}选择器`, "success");
      return true;
    } catch (error) {
      ctx.toast(`保存页面校准失败：${errorText(error, "未知错误")}`, "error");
      return false;
    }
  }

  async function handleActiveSnapshot(profileId, snapshot) {
    const adapter = ctx.platformAdapter;
    const observation = ctx.platformObservation;
    const controller = ctx.controller;
    if (!adapter || !snapshotBelongsTo(snapshot, adapter)) return;
    const phase = textOf(snapshot.phase) || "finished";
    if (phase === "window-closed") {
      bridge.pickRequests.delete(profileId);
      if (bridge.suppressNextPlatformWindowClosed) {
        bridge.suppressNextPlatformWindowClosed = false;
        return;
      }
    }
    const pickApplied = await applySelectorPick(profileId, controller, snapshot.selectorPick);
    if (phase === "started" || phase === "loading") schedulePlatformSnapshotTimeout(snapshot.url);
    else if (phase === "finished") clearSnapshotTimeout(profileId);

    const before = adapter.getPageState();
    let observed;
    try {
      observed = observation
        ? observation.accept(snapshot)
        : { changed: true, deduped: false, changedFields: [], result: adapter.ingestPageSnapshot(snapshot) };
    } catch (error) {
      // The adapter keeps the reading fault as its last error: show it.
      if (controller?.state) await recordTelemetry(controller, adapter, { save: true });
      ctx.render();
      throw error;
    }
    if (!observed.changed || !observed.result || !controller?.state || controller.readOnlyReason) {
      if (pickApplied) ctx.render();
      return;
    }
    if (adapter.getConnectionState?.()?.state === "connected" && ctx.platformAdapter === adapter) activatePlatformAdapter();
    const changes = pageChanges(before, adapter.getPageState());
    try {
      const draw = await drawThatFits(controller, observed.result, changes);
      if (draw) {
        controller.deferNextRemoteDispatch = true;
        await controller.ingestRemoteDraw(draw);
      } else if (changes.account || changes.round || changes.login) {
        await controller.retryRemotePlans();
      }
    } finally {
      if (ctx.controller === controller) {
        scheduleRemotePlanRetry();
        scheduleRemoteReviewReconcile();
      } else {
        // The user switched away while this reading was taken in: the wait it
        // set is the background workspace's now, and its page may show
        // nothing new to arm the retry before the wait is over.
        const parked = [...ctx.backgroundContexts.values()].find((context) => context.controller === controller);
        if (parked) scheduleBackgroundRemotePlanRetry(parked);
      }
      await recordTelemetry(controller, adapter, { save: changes.any || pickApplied });
      ctx.render();
    }
  }

  // The page's draw the workspace takes in, or null; one that does not fit
  // the page's round, or jumps far ahead of the workspace's draws, is refused
  // and noted in the workspace.
  async function drawThatFits(controller, result, changes) {
    const draw = drawToIngest(result, changes, controller.state);
    if (!draw) return null;
    const refusal = drawOutsideRound(result, controller.state) || farAheadRefusal(controller, result);
    if (!refusal) {
      controller.aheadDrawIssue = "";
      return draw;
    }
    await controller.refuseRemoteDraw(draw, refusal);
    return null;
  }

  // A draw far ahead of the workspace's draws is kept aside; the page's next
  // draw confirms its sequence when it is the draw right after it, with no
  // draw taken in between.
  function farAheadRefusal(controller, result) {
    const refusal = drawFarAhead(result, controller.state);
    const issue = textOf(result.draw.issue).trim();
    if (!refusal) return "";
    if (liveOrderAwaitsDraw(controller.state)) {
      controller.aheadDrawIssue = "";
      return refusal;
    }
    if (sameIssue(controller.aheadDrawIssue, previousIssue(issue))) return "";
    controller.aheadDrawIssue = issue;
    return refusal;
  }

  // ---- background workspaces ----

  async function handleBackgroundPlatformSnapshot(profileId, snapshot) {
    const context = await ctx.session.ensureBackgroundPlatformContext(profileId);
    if (!context?.controller?.state || !context.adapter || context.controller.readOnlyReason) return;
    const { controller, adapter, observation } = context;
    if (!snapshotBelongsTo(snapshot, adapter)) return;
    // A page that finished loading answered in time, even in the background.
    if ((textOf(snapshot.phase) || "finished") === "finished") clearSnapshotTimeout(profileId);
    const before = adapter.getPageState();
    const observed = observation.accept(snapshot);
    if (!observed.changed || !observed.result) return;
    const changes = pageChanges(before, adapter.getPageState(), { countdown: true });
    const draw = await drawThatFits(controller, observed.result, changes);
    if (draw) {
      controller.deferNextRemoteDispatch = true;
      await controller.ingestRemoteDraw(draw);
    } else if (changes.account || changes.round || changes.login) {
      await controller.retryRemotePlans();
    }
    scheduleBackgroundRemotePlanRetry(context);
    const now = Date.now();
    if (anyPlanAwaitingReview(controller.state) && now - context.reconcileAt >= RECONCILE_INTERVAL_MS && typeof adapter.reconcileAction === "function") {
      context.reconcileAt = now;
      await controller.reconcileReviewPlans().catch(() => {});
    }
    await recordTelemetry(controller, adapter, { save: true });
    ctx.notify("onBackgroundSnapshot", context);
    ctx.render();
  }

  // Marks a workspace's recovery blocked with the text and saves it; a
  // failing save is left for the next one.
  function blockWorkspace(controller, text) {
    // A workspace shown read-only keeps the state its holder gave it.
    if (!controller?.state || controller.readOnlyReason) return Promise.resolve();
    return controller
      .enqueue(() => {
        const state = controller.requireState();
        controller.state = { ...state, recovery: { ...state.recovery, status: "blocked", lastError: text } };
        return controller.persist();
      })
      .catch(() => {});
  }

  function blockBackgroundWorkspace(profileId, error) {
    return blockWorkspace(ctx.backgroundContexts.get(profileId)?.controller, errorText(error, "后台页面处理失败"));
  }

  function scheduleBackgroundRemotePlanRetry(context) {
    clearTimeout(context.retryTimer);
    context.retryTimer = null;
    const state = context.controller?.state;
    const due = waitDueAt(context.controller);
    const settings = state?.offline?.settings;
    if (!Number.isFinite(due) || settings?.engineRunning !== true || settings?.liveExecutionAuthorized !== true || !isVerifiedAdapterPage(context.adapter)) {
      context.retryDueAt = 0;
      return;
    }
    context.retryDueAt = due;
    context.retryTimer = setTimeout(async () => {
      context.retryTimer = null;
      if (ctx.backgroundContexts.get(context.profileId) !== context || context.retryBusy) return;
      context.retryBusy = true;
      try {
        await context.controller.retryRemotePlans();
      } catch {
        // a background failure stays in that workspace's own records
      } finally {
        context.retryBusy = false;
      }
      if (ctx.backgroundContexts.get(context.profileId) === context) scheduleBackgroundRemotePlanRetry(context);
    }, Math.max(0, due - Date.now()) + RETRY_LATENESS_MS);
  }

  // ---- plan retry and review reconciliation of the active workspace ----

  // A one-shot timer of the active workspace (`kind` names its timer, due
  // time and busy fields): it does nothing once the window serves another
  // profile; otherwise it runs `work` with the busy flag set, then `next`.
  function armActiveTimer(kind, dueAt, delay, work, next) {
    const profileId = ctx.profileId;
    const slot = ctx.slot;
    bridge[`${kind}DueAt`] = dueAt;
    bridge[`${kind}Timer`] = setTimeout(async () => {
      bridge[`${kind}Timer`] = null;
      bridge[`${kind}DueAt`] = 0;
      if (ctx.profileId !== profileId || ctx.slot !== slot) return;
      bridge[`${kind}Busy`] = true;
      try {
        await work();
      } finally {
        bridge[`${kind}Busy`] = false;
      }
      next();
    }, delay);
  }

  function clearRemotePlanRetry({ resetBackoff = false } = {}) {
    clearTimeout(bridge.remotePlanRetryTimer);
    bridge.remotePlanRetryTimer = null;
    bridge.remotePlanRetryDueAt = 0;
    if (resetBackoff) bridge.remotePlanRetryBackoffUntil = 0;
  }

  function retryWanted() {
    const settings = settingsOf(ctx.controller);
    const due = waitDueAt(ctx.controller);
    const ok = Number.isFinite(due) && settings?.engineRunning === true && settings?.liveExecutionAuthorized === true && isVerifiedAdapterPage(ctx.platformAdapter);
    return ok ? due : null;
  }

  function scheduleRemotePlanRetry() {
    if (bridge.remotePlanRetryBusy) return;
    const due = retryWanted();
    if (due === null) {
      clearRemotePlanRetry({ resetBackoff: true });
      return;
    }
    const dueAt = Math.max(due, bridge.remotePlanRetryBackoffUntil);
    if (bridge.remotePlanRetryTimer !== null && bridge.remotePlanRetryDueAt === dueAt) return;
    clearRemotePlanRetry();
    armActiveTimer("remotePlanRetry", dueAt, Math.max(0, dueAt - Date.now()) + RETRY_LATENESS_MS, async () => {
      if (retryWanted() === null) return;
      try {
        await ctx.controller.retryRemotePlans();
        ctx.render();
      } catch (error) {
        bridge.remotePlanRetryBackoffUntil = Date.now() + RETRY_BACKOFF_MS;
        ctx.showControllerError(error);
      }
    }, scheduleRemotePlanRetry);
  }

  function clearRemoteReviewReconcile() {
    clearTimeout(bridge.remoteReviewReconcileTimer);
    bridge.remoteReviewReconcileTimer = null;
    bridge.remoteReviewReconcileDueAt = 0;
  }

  function scheduleRemoteReviewReconcile() {
    if (bridge.remoteReviewReconcileBusy) return;
    const plan = nextReviewPlan(ctx.controller?.state);
    const adapter = ctx.platformAdapter;
    // A workspace another window holds is reconciled by that window.
    if (!plan || typeof adapter?.reconcileAction !== "function" || !isVerifiedAdapterPage(adapter) || !ctx.controller?.state || ctx.controller.readOnlyReason) {
      clearRemoteReviewReconcile();
      return;
    }
    const delay = readInteger(plan.reconcileAttempts, 0, 0) === 0 ? FIRST_RECONCILE_DELAY_MS : RECONCILE_INTERVAL_MS;
    const dueAt = Date.now() + delay;
    // An armed reconciliation is never put off: page readings come every
    // second and would otherwise push it back for ever. Only a sooner one
    // (a plan new to review) replaces it.
    if (bridge.remoteReviewReconcileTimer !== null && bridge.remoteReviewReconcileDueAt <= dueAt + 250) return;
    clearRemoteReviewReconcile();
    armActiveTimer("remoteReviewReconcile", dueAt, delay, async () => {
      const controller = ctx.controller;
      try {
        await controller.reconcileReviewPlans();
      } catch (error) {
        await blockWorkspace(controller, `只读对账失败：${errorText(error, "未知错误")}`);
      }
      ctx.render();
    }, scheduleRemoteReviewReconcile);
  }

  // ---- platform window ----

  // Without the host the address opens in a browser window of its own, cut
  // off from this page and sent without a referrer. The window is opened
  // blank first: a window opened with "noopener" is never handed back, so
  // its absence would not tell a refused popup from an open one.
  function openPreviewWindow(url) {
    const opened = ctx.window.open("about:blank", "_blank");
    if (!opened) throw new Error("浏览器阻止了登录窗口");
    try {
      opened.opener = null;
      const link = opened.document.createElement("a");
      link.href = url;
      link.rel = "noopener noreferrer";
      link.referrerPolicy = "no-referrer";
      opened.document.body.append(link);
      link.click();
    } catch {
      opened.location.replace(url);
    }
  }

  async function openManualLogin() {
    const adapter = ctx.platformAdapter;
    if (!adapter) throw new Error("当前页面没有可用的人工登录入口");
    const loginUrl = textOf(catalogEntry(ctx)?.loginUrl);
    if (!loginUrl) throw new Error("当前页面还没有可用地址，请联系服务方配置");
    adapter.setRuntimeLoginUrl(loginUrl);
    const descriptor = adapter.beginManualLogin();
    bindPlatformSnapshotListener();
    saveTelemetryQuietly(ctx.controller, adapter);
    schedulePlatformSnapshotTimeout(descriptor.loginUrl);
    if (hasNativeHost()) {
      await invokeCommand("open_platform_login_window", {
        profile: descriptor.profileId,
        slot: ctx.slot,
        loginUrl: descriptor.loginUrl,
        title: descriptor.profileName,
      });
    } else {
      openPreviewWindow(descriptor.loginUrl);
    }
    ctx.render(true);
    ctx.toast(LOGIN_WINDOW_OPENED, "success");
  }

  async function openManualLoginFrom(fallback) {
    try {
      await openManualLogin();
    } catch (error) {
      clearSnapshotTimeout(ctx.profileId);
      ctx.render(true);
      ctx.toast(errorText(error, fallback), "error");
    }
  }

  // Asks the platform window of the active profile for one selector pick;
  // only a pick asked for this way is saved.
  async function requestSelectorPick(role) {
    const wanted = textOf(role).trim();
    const profileId = ctx.profileId;
    bridge.pickRequests.set(profileId, wanted);
    try {
      return await invokeCommand("pick_platform_selector", { profile: profileId, slot: ctx.slot, role: wanted });
    } catch (error) {
      if (bridge.pickRequests.get(profileId) === wanted) bridge.pickRequests.delete(profileId);
      throw error;
    }
  }

  // ---- login address changed in the admin editor ----

  // A moved background workspace sends nothing more through its old page:
  // its retry is cleared, its authority withdrawn and a batch under way asked
  // to stop, all at once.
  function withdrawBackgroundContext(context) {
    const { profileId, controller } = context;
    clearTimeout(context.retryTimer);
    context.retryTimer = null;
    clearSnapshotTimeout(profileId);
    withdrawLiveAuthorityInMemory(controller);
    if (!controller.readOnlyReason && settingsOf(controller)?.engineRunning === true) controller.requestSubmissionStop(REGISTRY_CHANGE_STOP_REASON);
  }

  // A background workspace whose entry moved is treated as the active one
  // would be: its run stopped and made safe, the window of the old address
  // closed, and an adapter for the new entry.
  async function repointBackgroundContext(context) {
    const { profileId, controller } = context;
    withdrawBackgroundContext(context);
    // A workspace another window holds is stopped and saved by that window.
    if (!controller.readOnlyReason) {
      try {
        if (settingsOf(controller)?.engineRunning === true) await controller.stop(REGISTRY_CHANGE_STOP_REASON);
        await controller.setSettings(SAFE_RUN_SETTINGS);
      } catch (error) {
        ctx.showControllerError(error);
      }
    }
    context.adapter?.reset?.();
    const { adapter, observation } = ctx.session.createWorkspaceAdapter(catalogEntry(ctx, profileId));
    controller.adapters.set(profileId, adapter);
    Object.assign(context, { adapter, observation });
    if (hasNativeHost()) await invokeCommand("close_platform_login_window", { profile: profileId, slot: ctx.slot }).catch(() => null);
  }

  async function handlePlatformRegistryStorage(event) {
    if (event?.key !== PLATFORM_REGISTRY_STORAGE_KEY || !ctx.controller?.state) return;
    const previousUrl = textOf(catalogEntry(ctx)?.loginUrl);
    const previousCatalog = ctx.profileCatalog;
    ctx.profileCatalog = loadPlatformProfiles();
    const moved = (profileId) =>
      textOf(previousCatalog.find((profile) => profile.id === profileId)?.loginUrl) !== textOf(catalogEntry(ctx, profileId)?.loginUrl);
    const activeMoved = textOf(catalogEntry(ctx)?.loginUrl) !== previousUrl;
    const controller = ctx.controller;
    const profileId = ctx.profileId;
    const oldAdapter = ctx.platformAdapter;
    // The active workspace's page is gone before anything is awaited: a retry
    // armed, a tick already queued or a batch under way cannot send through
    // the old page.
    if (activeMoved) {
      if (!controller.readOnlyReason && settingsOf(controller).engineRunning === true) controller.requestSubmissionStop(REGISTRY_CHANGE_STOP_REASON);
      ctx.rehearsal.stopAll();
      clearSnapshotTimeout(profileId);
      clearRemotePlanRetry({ resetBackoff: true });
      clearRemoteReviewReconcile();
      ctx.platformAdapter = null;
      ctx.platformObservation = null;
      if (controller.adapters.get(profileId) === oldAdapter) controller.adapters.delete(profileId);
      withdrawLiveAuthorityInMemory(controller);
    }
    const movedContexts = [...ctx.backgroundContexts.values()].filter((context) => context.controller?.state && moved(context.profileId));
    for (const context of movedContexts) withdrawBackgroundContext(context);
    for (const context of movedContexts) await repointBackgroundContext(context);
    if (!activeMoved) {
      ctx.render(true);
      return;
    }
    try {
      if (!controller.readOnlyReason) {
        if (settingsOf(controller).engineRunning === true) await controller.stop(REGISTRY_CHANGE_STOP_REASON);
        await controller.setSettings(SAFE_RUN_SETTINGS);
      }
      oldAdapter?.reset?.();
      let closeFailed = false;
      if (hasNativeHost()) {
        bridge.suppressNextPlatformWindowClosed = true;
        try {
          const closed = await invokeCommand("close_platform_login_window", { profile: profileId, slot: ctx.slot });
          if (closed?.closed !== true) bridge.suppressNextPlatformWindowClosed = false;
        } catch {
          bridge.suppressNextPlatformWindowClosed = false;
          closeFailed = true;
        }
      }
      ctx.session.refreshPlatformAdapter();
      ctx.render(true);
      ctx.toast(
        closeFailed ? "管理后台已更新当前页面入口，旧登录窗口未能自动关闭，请手动关闭后重新登录" : "管理后台已更新当前页面入口，请重新登录",
        "warning",
      );
    } catch (error) {
      ctx.showControllerError(error);
    }
  }

  function stopAll() {
    for (const profileId of [...bridge.snapshotTimeouts.keys()]) clearSnapshotTimeout(profileId);
    clearRemotePlanRetry({ resetBackoff: true });
    clearRemoteReviewReconcile();
    for (const context of ctx.backgroundContexts.values()) clearTimeout(context.retryTimer);
    bridge.unlisten?.();
    bridge.unlisten = null;
  }

  return {
    state: bridge,
    bindPlatformSnapshotListener,
    saveTelemetryQuietly,
    scheduleRemotePlanRetry,
    clearRemotePlanRetry,
    scheduleBackgroundRemotePlanRetry,
    scheduleRemoteReviewReconcile,
    clearRemoteReviewReconcile,
    activatePlatformAdapter,
    openManualLoginFrom,
    requestSelectorPick,
    handlePlatformRegistryStorage,
    stopAll,
  };
}

// ---- the bridge as a console module ----

export function onStart(ctx) {
  ctx.live = createLiveBridge(ctx);
}

export function onEntered(ctx) {
  ctx.live.bindPlatformSnapshotListener();
  // Selector calibration is a support tool without a screen: it is started
  // from this window's developer console.
  Object.defineProperty(ctx.window, "__zarnRequestSelectorPick", {
    value: (role) => ctx.live.requestSelectorPick(role),
    configurable: true,
  });
}

export function onPlatformAdapterCreated(ctx) {
  ctx.live.saveTelemetryQuietly(ctx.controller, ctx.platformAdapter);
}

export function onProfileLeaving(ctx) {
  ctx.live.clearRemotePlanRetry({ resetBackoff: true });
  ctx.live.clearRemoteReviewReconcile();
}

// The workspace just sent to the background keeps its plan retry: its page
// may show nothing new before the wait after a draw is over.
export function onProfileActive(ctx) {
  ctx.live.scheduleRemotePlanRetry();
  ctx.live.scheduleRemoteReviewReconcile();
  for (const context of ctx.backgroundContexts.values()) ctx.live.scheduleBackgroundRemotePlanRetry(context);
}

export function onUnload(ctx) {
  ctx.live.stopAll();
}

export const windowEvents = {
  storage(ctx, event) {
    ctx.live.handlePlatformRegistryStorage(event);
  },
};

export const actions = {
  "open-manual-login"(ctx) {
    return ctx.live.openManualLoginFrom("登录入口打开失败");
  },
  "reconnect-page"(ctx) {
    return ctx.live.openManualLoginFrom("重新连接失败");
  },
};
