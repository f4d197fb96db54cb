// The run controls of the live panel and the header's emergency stop: the
// switch between rehearsal and real mode, the rehearsal source, and starting
// and stopping the active workspace's engine.
import { SAFE_RUN_SETTINGS } from "../core/workspace-editing.js";
import { DEFAULT_LIVE_AUTHORIZATION_WORD } from "../shared/live-authorization.js";
import { settingsOf, withdrawLiveAuthorityInMemory } from "./live-bridge.js";
import { isVerifiedAdapterPage, isVerifiedWorkspacePage, LOCAL_REHEARSAL_ON_PAGE_REFUSED } from "./page-status.js";

export const EMERGENCY_STOP_REASON = "用户执行当前工作区急停";
export { LOCAL_REHEARSAL_ON_PAGE_REFUSED };
const EMERGENCY_HOLD_REASON = "用户按下急停，等待确认";
const REHEARSAL_STOP_QUESTION = "停止当前页面配置的演练，已有本地记录保留。";
const REAL_STOP_QUESTION =
  "真实提交已暂停：本工作区不再发送新批次，也不再重试。点“停止”结束真实运行；已交给页面的订单仍可能被平台受理，请到平台核对。点“取消”恢复发送。";

// Windows switching to real mode right now: a second click waits for nothing
// and unlocks nothing.
const unlocking = new WeakSet();

async function switchToRealMode(ctx) {
  const controller = ctx.controller;
  if (!controller?.state || settingsOf(controller).autoAdvanceUnlocked === true || unlocking.has(ctx)) return;
  unlocking.add(ctx);
  try {
    ctx.rehearsal.stopOfficialSimulation();
    ctx.notify("onAudioGesture");
    await controller.unlockAutoAdvance(DEFAULT_LIVE_AUTHORIZATION_WORD);
    ctx.render();
    ctx.rehearsal.resumeAutoAdvance();
    ctx.toast(
      isVerifiedWorkspacePage(controller.state)
        ? "已切换到真实：获得真实页面提交授权，每次提交都会核验期号、开盘状态和回执"
        : "已切换到真实；连接并登录页面后才会真实提交",
      "warning",
    );
  } finally {
    unlocking.delete(ctx);
  }
}

async function switchToRehearsal(ctx) {
  const controller = ctx.controller;
  if (!controller?.state) return;
  ctx.rehearsal.stopAll();
  ctx.rehearsal.activateRehearsalAdapter();
  ctx.live.clearRemotePlanRetry();
  await controller.setAutoAdvance(false);
  ctx.render();
  // The running rehearsal goes on with whichever source it draws from.
  ctx.rehearsal.resumeAutoAdvance();
  ctx.rehearsal.resumeOfficialSimulation();
  ctx.toast(ctx.rehearsal.simulationSource() === "zarn-online" ? "已切换为官网 API 演练" : "已切换为本地随机演练", "success");
}

async function chooseSimulationSource(ctx, select) {
  const controller = ctx.controller;
  if (!controller?.state) return;
  if (settingsOf(controller).engineRunning === true) {
    select.value = ctx.rehearsal.simulationSource();
    ctx.toast("请先停止工作区，再切换演练数据源", "warning");
    return;
  }
  const source = select.value === "local-random" ? "local-random" : "zarn-online";
  // Refused at the choice, not only later at 启动.
  if (source === "local-random" && isVerifiedAdapterPage(ctx.platformAdapter)) {
    select.value = ctx.rehearsal.simulationSource();
    ctx.toast(LOCAL_REHEARSAL_ON_PAGE_REFUSED, "warning");
    return;
  }
  await controller.setSettings({ simulationSource: source });
  ctx.rehearsal.activateRehearsalAdapter();
  ctx.render(true);
  ctx.toast(source === "zarn-online" ? "演练源已切换为官网公开开奖；不会真实下注" : "演练源已切换为本地随机序列", "success");
}

async function toggleEngine(ctx) {
  const controller = ctx.controller;
  if (!controller?.state || ctx.engineTransition) return;
  ctx.notify("onAudioGesture");
  const settings = settingsOf(controller);
  try {
    if (settings.engineRunning === true) {
      ctx.rehearsal.stopAll();
      ctx.live.clearRemotePlanRetry();
      ctx.engineTransition = "stopping";
      const stopping = controller.stop();
      ctx.render();
      await stopping;
    } else {
      const real = settings.autoAdvance === true && Boolean(ctx.profileCatalog.find((profile) => profile.id === ctx.profileId)?.loginUrl);
      // Made-up draws would settle the page's rounds before the platform draws them.
      if (!real && ctx.rehearsal.simulationSource() === "local-random" && isVerifiedAdapterPage(ctx.platformAdapter)) {
        ctx.toast(LOCAL_REHEARSAL_ON_PAGE_REFUSED, "warning");
        return;
      }
      ctx.engineTransition = "starting";
      ctx.render();
      if (real && ctx.platformAdapter) ctx.live.activatePlatformAdapter();
      else ctx.rehearsal.activateRehearsalAdapter();
      await controller.start({ dispatchPlans: true, preserveAdapterTelemetry: real });
      ctx.live.scheduleRemotePlanRetry();
      ctx.live.scheduleRemoteReviewReconcile();
    }
    ctx.rehearsal.resumeAutoAdvance();
    ctx.rehearsal.resumeOfficialSimulation();
  } catch (error) {
    ctx.showControllerError(error);
  } finally {
    ctx.engineTransition = "";
    ctx.render();
  }
}

// The emergency stop ends the run and withdraws live authority: after it,
// nothing is sent until the user switches to real mode again. In real mode
// every send of the workspace is held from the press on, while the user is
// asked; 取消 lifts the hold and sends what waited.
function emergencyStop(ctx) {
  const controller = ctx.controller;
  if (!controller) return;
  const real = isRealMode(settingsOf(controller));
  if (real) controller.holdSubmissions(EMERGENCY_HOLD_REASON);
  ctx.showConfirm("停止当前工作区", real ? REAL_STOP_QUESTION : REHEARSAL_STOP_QUESTION, async () => {
    ctx.rehearsal.stopAll();
    ctx.live.clearRemotePlanRetry();
    ctx.notify("onEngineStopping");
    withdrawLiveAuthorityInMemory(controller);
    ctx.engineTransition = "stopping";
    // The stop's own request holds the sends from here on.
    const stopping = controller.stop(EMERGENCY_STOP_REASON);
    controller.releaseSubmissionHold();
    const withdrawn = controller.setSettings(SAFE_RUN_SETTINGS);
    ctx.render();
    try {
      await stopping;
      await withdrawn;
    } finally {
      ctx.engineTransition = "";
    }
  }, { confirmLabel: "停止", onCancel: real ? () => liftEmergencyHold(ctx, controller) : null });
}

function isRealMode(settings) {
  return settings?.autoAdvance === true || settings?.liveExecutionAuthorized === true;
}

// A running engine in real mode: ending the program now would cut a round short.
export function isRealRun(settings) {
  return settings?.engineRunning === true && isRealMode(settings);
}

// What the hold kept back goes now when it may (the wait after a draw may
// have ended meanwhile); the retry timer takes over from there.
async function liftEmergencyHold(ctx, controller) {
  controller.releaseSubmissionHold();
  if (ctx.controller !== controller || controller.readOnlyReason) return;
  try {
    await controller.retryRemotePlans();
  } finally {
    ctx.render();
    ctx.live.scheduleRemotePlanRetry();
  }
}

export const actions = {
  "set-real-mode"(ctx) {
    return switchToRealMode(ctx).catch((error) => ctx.showControllerError(error));
  },
  "set-rehearsal-mode"(ctx) {
    return switchToRehearsal(ctx).catch((error) => ctx.showControllerError(error));
  },
  "set-simulation-source"(ctx, select) {
    return chooseSimulationSource(ctx, select).catch((error) => ctx.showControllerError(error));
  },
  "toggle-engine"(ctx) {
    return toggleEngine(ctx);
  },
  "emergency-stop"(ctx) {
    emergencyStop(ctx);
  },
};
