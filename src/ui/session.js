// One console window's workspaces: which profile and slot it serves, the
// entry behind the consent gate, the active workspace, the parked and
// background workspaces of the other profiles, the known window slots and
// further console windows, and the sound preference shared by all profiles.
//
// Every workspace this window loads starts stopped and safe: no automatic
// advance, no live authorisation, not armed, dry run, offline only. Only a
// workspace parked by a profile switch keeps its settings.
import { DesktopController } from "../core/desktop-controller.js";
import { resolveStartupWindowContext, normalizeWindowSlot } from "../core/active-profile.js";
import { loadPlatformProfiles } from "../core/platform-registry.js";
import { SAFE_RUN_SETTINGS } from "../core/workspace-editing.js";
import { MockAdapter } from "../adapters/mock-adapter.js";
import { createPlatformAdapter } from "../adapters/platform-adapter-factory.js";
import { createObservationController } from "../adapters/page-observation-framework.js";
import {
  APP_KEY,
  LEGACY_KNOWN_SLOTS_KEY,
  SOUND_ENABLED_KEY,
  activeProfileKey,
  getLocal,
  knownSlotsKey,
  setLocal,
} from "./console-settings.js";
import { createPlatformCommandExecutor, errorText, hasNativeHost, invokeCommand } from "./host-bridge.js";
import { knownSlotList, nextWindowSlot, withSlot } from "./window-slots.js";
import { setConsoleState, showApplication, showEula } from "./gate.js";
import { HELD_ELSEWHERE_MESSAGE, TAKEN_OVER_MESSAGE, takeWorkspaceHold, workspaceHoldName } from "./workspace-hold.js";

export const CONSENT_REQUIRED_MESSAGE = "请先阅读并同意最终用户许可协议";
export const STARTUP_STOP_REASON = "软件启动时自动运行已重置为停止状态";
const EARLIER_STOP_PREFIX = "工作区已重新载入，未在运行（上次停止：";

// A stopped workspace's reason belongs to the run that stopped: once loaded
// again it reads as an earlier stop, not as what happens now.
function markEarlierStop(offline) {
  const reason = String(offline?.engineStopReason ?? "");
  if (!reason || reason === STARTUP_STOP_REASON || reason.startsWith(EARLIER_STOP_PREFIX)) return;
  offline.engineStopReason = `${EARLIER_STOP_PREFIX}${reason}）`;
}
const FALLBACK_PROFILE = "page-3";

export { SAFE_RUN_SETTINGS };

// Which profile and slot the window serves: the address first, then the
// context the native side placed into the window, then the profile last used
// in that slot. Consent is inherited only by a secondary window whose
// context says the process has it.
export function resolveWindowIdentity({ search = "", nativeContext = null, readLocal = getLocal } = {}) {
  const context = nativeContext && typeof nativeContext === "object" ? nativeContext : {};
  const query = new URLSearchParams(search);
  const requestedSlot = normalizeWindowSlot(query.get("slot")?.trim() || String(context.slot ?? "").trim() || "main");
  const savedProfile = readLocal(activeProfileKey(requestedSlot), "");
  const { profileId, slot, secondary } = resolveStartupWindowContext({ search, nativeContext: context, savedProfile });
  // The profile the window was opened for: the host sends that profile's page
  // snapshots of this slot here, whichever profile the window shows later.
  const homeProfileId = String(context.profile ?? "").trim() || profileId;
  return { profileId, slot, secondary, homeProfileId, inheritsProcessEula: secondary && context.processEulaAccepted === true };
}

export function createSession(ctx) {
  // Profile switches run one after another: each reads what the last one left.
  let switching = Promise.resolve();
  let switchTarget = null;
  let entered = false;
  let entry = null;
  // This window's holds of its workspaces, by profile (ui/workspace-hold.js):
  // kept for the active workspace and for one parked by a switch, which may
  // still be running here.
  const holds = new Map();

  function catalogEntry(profileId) {
    return ctx.profileCatalog.find((profile) => profile.id === profileId) ?? null;
  }

  function createDesktopController() {
    const controller = new DesktopController({
      storage: ctx.storage,
      appKey: APP_KEY,
      slot: ctx.slot,
      adapterFactory: (options) => new MockAdapter(options),
    });
    // The plan in flight shows as sending while the page works on it.
    controller.onCheckpoint = () => {
      if (ctx.controller === controller) ctx.render();
    };
    return controller;
  }

  function createWorkspaceAdapter(entry) {
    const adapter = createPlatformAdapter({ profile: entry, slot: ctx.slot, commandExecutor: createPlatformCommandExecutor() });
    const observation = createObservationController({ parser: (snapshot) => adapter.ingestPageSnapshot(snapshot) });
    return { adapter, observation };
  }

  // Stops a workspace left running and withdraws every live setting. A new
  // workspace is saved at once; one stored already stopped and safe is not
  // saved again, as a large one takes a while to write.
  async function neutralise(controller, extraSettings = {}) {
    if (!controller.state) return;
    if (controller.state.offline?.settings?.engineRunning === true) await controller.stop(STARTUP_STOP_REASON);
    else markEarlierStop(controller.state.offline);
    const wanted = { ...SAFE_RUN_SETTINGS, ...extraSettings };
    const current = controller.state.offline.settings;
    const neverSaved = !controller.state.recovery?.lastSavedAt;
    if (neverSaved || Object.entries(wanted).some(([key, value]) => current[key] !== value)) await controller.setSettings(wanted);
  }

  async function loadNeutralised(profileId) {
    const controller = createDesktopController();
    await controller.load(profileId, { deferRunningDispatch: true });
    await neutralise(controller, { soundAlerts: ctx.soundEnabled });
    return controller;
  }

  // A workspace another window holds: shown as stored, stopped and safe in
  // memory only; this window never plans, sends or saves it.
  async function loadReadOnly(profileId, controller = createDesktopController()) {
    controller.readOnlyReason = HELD_ELSEWHERE_MESSAGE;
    await controller.load(profileId, { deferRunningDispatch: true });
    Object.assign(controller.state.offline.settings, SAFE_RUN_SETTINGS, { engineRunning: false });
    return controller;
  }

  // ---- holds ----

  async function claimHold(profileId) {
    if (holds.has(profileId)) return holds.get(profileId);
    const hold = await takeWorkspaceHold(workspaceHoldName(profileId, ctx.slot));
    if (holds.has(profileId)) {
      hold.release();
      return holds.get(profileId);
    }
    holds.set(profileId, hold);
    // A wait given up (the window no longer shows that workspace) ends here.
    hold.later?.then(
      () => {
        hold.held = true;
        takeOver(profileId);
      },
      () => {},
    );
    return hold;
  }

  function dropHold(profileId) {
    holds.get(profileId)?.release();
    holds.delete(profileId);
  }

  function isReadOnly(controller) {
    return Boolean(controller?.readOnlyReason);
  }

  // The workspace this window keeps in the background for that profile, or
  // null. One kept read-only while another window held it is dropped once
  // this window holds it, so that it is loaded again, stopped and safe.
  function keptContext(profileId) {
    const kept = ctx.backgroundContexts.get(profileId) ?? null;
    if (!kept || !isReadOnly(kept.controller) || !holds.get(profileId)?.held) return kept;
    ctx.backgroundContexts.delete(profileId);
    clearTimeout(kept.retryTimer);
    return null;
  }

  // The window's workspace changed: its timers and screens follow.
  function showActiveWorkspace() {
    ctx.notify("onProfileActive");
    ctx.render(true);
    ctx.rehearsal.resumeAutoAdvance();
    ctx.rehearsal.resumeOfficialSimulation();
  }

  // The holder's window is gone: the workspace shown read-only here is
  // loaded again, stopped and safe, and this window runs it from now on.
  function takeOver(profileId) {
    const run = switching.then(async () => {
      await entry?.catch(() => {});
      if (ctx.profileId !== profileId || !isReadOnly(ctx.controller)) return;
      const controller = await loadNeutralised(profileId);
      if (ctx.profileId !== profileId) return;
      ctx.notify("onProfileLeaving");
      ctx.rehearsal.stopAll();
      ctx.controller = controller;
      refreshPlatformAdapter();
      showActiveWorkspace();
      ctx.toast(TAKEN_OVER_MESSAGE, "success");
    });
    switching = run.catch((error) => ctx.toast(errorText(error, "接管页面配置失败"), "error"));
  }

  function persistActiveProfile() {
    setLocal(activeProfileKey(ctx.slot), ctx.profileId);
    try {
      const url = new URL(ctx.window.location.href);
      url.searchParams.set("profile", ctx.profileId);
      url.searchParams.set("slot", ctx.slot);
      ctx.window.history.replaceState(ctx.window.history.state, "", url.href);
    } catch {
      // an address that cannot be rewritten keeps its query
    }
  }

  function refreshPlatformAdapter() {
    const entry = catalogEntry(ctx.profileId);
    const created = entry ? createWorkspaceAdapter(entry) : { adapter: null, observation: null };
    ctx.platformAdapter = created.adapter;
    ctx.platformObservation = created.observation;
    ctx.lastRenderKey = "";
    ctx.notify("onPlatformAdapterCreated");
  }

  async function setGlobalSoundPreference(enabled) {
    ctx.soundEnabled = enabled === true;
    setLocal(SOUND_ENABLED_KEY, String(ctx.soundEnabled));
    if (ctx.controller?.state && !isReadOnly(ctx.controller)) await ctx.controller.setSettings({ soundAlerts: ctx.soundEnabled });
    for (const context of [...ctx.backgroundContexts.values()]) {
      if (context.controller?.state && !isReadOnly(context.controller)) await context.controller.setSettings({ soundAlerts: ctx.soundEnabled });
    }
    ctx.render();
  }

  // ---- background workspaces ----

  function ensureBackgroundPlatformContext(id) {
    const profileId = String(id ?? "").trim();
    const entry = catalogEntry(profileId);
    if (!profileId || profileId === ctx.profileId || profileId === switchTarget || !entry) return null;
    const kept = keptContext(profileId);
    if (kept) return Promise.resolve(kept);
    if (ctx.backgroundContextPromises.has(profileId)) return ctx.backgroundContextPromises.get(profileId);
    const creation = (async () => {
      // Only a profile whose page snapshots reach this window can be run from
      // it in the background; the others are kept read-only, without a hold,
      // so that the window they belong to can hold them.
      const reaches = ctx.slot === "main" || profileId === ctx.homeProfileId;
      const hold = reaches ? await claimHold(profileId) : null;
      const controller = hold?.held ? await loadNeutralised(profileId) : await loadReadOnly(profileId);
      const { adapter, observation } = createWorkspaceAdapter(entry);
      controller.adapters.set(profileId, adapter);
      const context = { profileId, controller, adapter, observation, retryTimer: null, retryDueAt: 0, retryBusy: false, reconcileAt: 0 };
      ctx.backgroundContexts.set(profileId, context);
      return context;
    })();
    ctx.backgroundContextPromises.set(profileId, creation);
    const forget = () => ctx.backgroundContextPromises.delete(profileId);
    creation.then(forget, forget);
    return creation;
  }

  async function initializeBackgroundPlatformContexts() {
    const others = ctx.profileCatalog.filter((profile) => profile.id !== ctx.profileId && profile.loginUrl);
    await Promise.all(others.map((profile) => Promise.resolve(ensureBackgroundPlatformContext(profile.id)).catch(() => null)));
    ctx.render(true);
  }

  // ---- entry ----

  function enterApplication() {
    entry = enter();
    return entry;
  }

  async function enter() {
    if (!ctx.eulaSession.isAccepted()) throw new Error(CONSENT_REQUIRED_MESSAGE);
    showApplication(ctx);
    setConsoleState(ctx, "entering");
    ctx.notify("onShellShown");
    ctx.controller ??= createDesktopController();
    ctx.profileCatalog = loadPlatformProfiles();
    const controller = ctx.controller;
    const hold = await claimHold(ctx.profileId);
    if (hold.held) {
      await controller.load(ctx.profileId, { deferRunningDispatch: true });
      // A preference never stored starts as the workspace's own.
      if (getLocal(SOUND_ENABLED_KEY, null) === null) ctx.soundEnabled = controller.state.offline.settings.soundAlerts !== false;
      setLocal(SOUND_ENABLED_KEY, String(ctx.soundEnabled));
      await neutralise(controller, { soundAlerts: ctx.soundEnabled });
    } else {
      await loadReadOnly(ctx.profileId, controller);
      setLocal(SOUND_ENABLED_KEY, String(ctx.soundEnabled));
      ctx.toast(HELD_ELSEWHERE_MESSAGE, "warning");
    }
    persistActiveProfile();
    refreshPlatformAdapter();
    ctx.notify("onProfileActive");
    if (!entered) {
      entered = true;
      ctx.notify("onEntered");
    }
    initializeBackgroundPlatformContexts().catch(() => {});
    ctx.render(true);
    ctx.rehearsal.resumeAutoAdvance();
    ctx.rehearsal.resumeOfficialSimulation();
    setConsoleState(ctx, "entered");
  }

  async function initialize() {
    try {
      if (ctx.inheritsProcessEula) {
        ctx.eulaSession.accept();
        await enterApplication();
        rememberSlot(ctx.slot);
        return;
      }
      rememberSlot(ctx.slot);
      showEula(ctx);
    } catch (error) {
      ctx.toast(errorText(error, "控制台启动失败"), "error");
    }
  }

  // ---- switching the active profile ----

  async function switchTo(requested) {
    const wanted = String(requested ?? "").trim();
    const next = catalogEntry(wanted) ? wanted : FALLBACK_PROFILE;
    // A background workspace of that profile being created now is taken over
    // once it exists; never a second controller for the same workspace.
    await ctx.backgroundContextPromises.get(next)?.catch(() => null);
    if (next === ctx.profileId && ctx.controller) {
      ctx.render(true);
      return;
    }
    switchTarget = next;
    const hold = await claimHold(next);
    const waiting = keptContext(next);
    // A profile without a workspace in this window is loaded stopped and safe
    // (read-only while another window holds it) before anything changes, so a
    // failing load leaves the window as it was.
    let loaded = null;
    try {
      if (!waiting) loaded = hold.held ? await loadNeutralised(next) : await loadReadOnly(next);
    } catch (error) {
      if (!ctx.backgroundContexts.has(next)) dropHold(next);
      throw error;
    }

    ctx.notify("onProfileLeaving");
    ctx.rehearsal.stopAll();
    // A workspace shown read-only is not kept: its hold is no longer waited for.
    if (isReadOnly(ctx.controller)) dropHold(ctx.profileId);
    else if (ctx.controller) {
      ctx.backgroundContexts.set(ctx.profileId, {
        profileId: ctx.profileId,
        controller: ctx.controller,
        adapter: ctx.platformAdapter,
        observation: ctx.platformObservation,
        retryTimer: null,
        retryDueAt: 0,
        retryBusy: false,
        reconcileAt: 0,
      });
    }
    ctx.profileId = next;
    persistActiveProfile();
    if (waiting) {
      ctx.backgroundContexts.delete(next);
      clearTimeout(waiting.retryTimer);
      ctx.controller = waiting.controller;
      ctx.platformAdapter = waiting.adapter;
      ctx.platformObservation = waiting.observation;
      ctx.lastRenderKey = "";
    } else {
      ctx.controller = loaded;
      refreshPlatformAdapter();
    }
    showActiveWorkspace();
    const target = catalogEntry(next);
    if (isReadOnly(ctx.controller)) ctx.toast(HELD_ELSEWHERE_MESSAGE, "warning");
    else ctx.toast(`已切换到${target?.name || next}`, "success");
  }

  function switchProfile(nextProfile) {
    const run = switching.then(async () => {
      try {
        return await switchTo(nextProfile);
      } finally {
        switchTarget = null;
      }
    });
    switching = run.catch(() => {});
    return run;
  }

  // ---- window slots ----

  function getKnownSlots() {
    const stored = getLocal(knownSlotsKey(ctx.profileId), null) ?? getLocal(LEGACY_KNOWN_SLOTS_KEY, null);
    return knownSlotList(stored, ctx.slot);
  }

  function rememberSlot(value) {
    setLocal(knownSlotsKey(ctx.profileId), JSON.stringify(withSlot(getKnownSlots(), value)));
  }

  async function openWorkspaceWindow(targetSlot = nextWindowSlot(getKnownSlots())) {
    if (!hasNativeHost()) {
      ctx.toast("浏览器预览模式不支持创建桌面独立窗口", "info");
      return { opened: false, preview: true };
    }
    try {
      const result = await invokeCommand("open_profile_window", { profile: ctx.profileId, slot: targetSlot });
      rememberSlot(targetSlot);
      const name = targetSlot === "main" ? "主窗口" : targetSlot;
      ctx.toast(`${result?.opened === true ? "已打开" : "已聚焦"}${name}`, "success");
      ctx.render(true);
      return result;
    } catch (error) {
      ctx.toast(errorText(error, "独立窗口打开失败"), "error");
      return null;
    }
  }

  return {
    initialize,
    enterApplication,
    switchProfile,
    ensureBackgroundPlatformContext,
    initializeBackgroundPlatformContexts,
    refreshPlatformAdapter,
    createWorkspaceAdapter,
    persistActiveProfile,
    setGlobalSoundPreference,
    getKnownSlots,
    rememberSlot,
    nextWindowSlot: () => nextWindowSlot(getKnownSlots()),
    openWorkspaceWindow,
    createDesktopController,
  };
}
