// The rehearsal ticks of the active workspace: local random draws on a short
// interval, official draws every minute. Each tick skips while the previous
// one still runs.
import { getAutoAdvanceIntervalMs, shouldAutoAdvance } from "../core/auto-run.js";
import { OfficialDrawAdapter } from "../adapters/official-draw-adapter.js";
import { DEFAULT_SERVER_BASE_URL } from "./console-settings.js";
import { errorText } from "./host-bridge.js";
import { isVerifiedAdapterPage, isVerifiedWorkspacePage } from "./page-status.js";

export const OFFICIAL_TICK_MS = 60000;
const OFFICIAL_CACHE_GATE_MS = 55000;

export function createRehearsal(ctx) {
  let autoMockTimer = null;
  let autoMockBusy = false;
  let officialSimulationTimer = null;
  let officialSimulationBusy = false;

  const state = () => ctx.controller?.state ?? null;
  const settings = () => state()?.offline?.settings ?? null;
  // The workspace's telemetry, or the page's adapter itself: a local
  // rehearsal started on a connected page has put its own telemetry in place.
  const onVerifiedPage = () => isVerifiedWorkspacePage(state()) || isVerifiedAdapterPage(ctx.platformAdapter);
  const hasLoginUrl = () => Boolean(ctx.profileCatalog.find((profile) => profile.id === ctx.profileId)?.loginUrl);

  function simulationSource() {
    return settings()?.simulationSource === "local-random" ? "local-random" : "zarn-online";
  }

  // The active controller draws through the rehearsal source chosen in the
  // workspace: the official-draw adapter, or a local generator that goes on
  // after the draws already in the history.
  function activateRehearsalAdapter() {
    const controller = ctx.controller;
    if (!controller) return;
    if (simulationSource() === "zarn-online") {
      controller.adapters.set(
        ctx.profileId,
        new OfficialDrawAdapter({
          profileId: ctx.profileId,
          slot: ctx.slot,
          minPollMs: OFFICIAL_CACHE_GATE_MS,
          requestLimit: 10,
          proxyBaseUrl: DEFAULT_SERVER_BASE_URL,
        }),
      );
      return;
    }
    controller.adapters.delete(ctx.profileId);
    controller.restoreRehearsalDraws(controller.getAdapter(ctx.profileId));
  }

  // A workspace running automatically without a page address advances on
  // local draws; so does a started rehearsal with the local random source,
  // which has nothing else to wait for.
  function localTickWanted() {
    const current = settings();
    if (!ctx.controller || !current || onVerifiedPage()) return false;
    if (shouldAutoAdvance(current)) return !hasLoginUrl();
    return current.engineRunning === true && current.autoAdvance !== true && simulationSource() === "local-random";
  }

  function officialTickWanted() {
    const current = settings();
    return Boolean(
      ctx.controller && current && !onVerifiedPage() &&
        current.engineRunning === true && current.autoAdvance !== true && simulationSource() === "zarn-online",
    );
  }

  function stopAutoMock() {
    if (autoMockTimer !== null) clearInterval(autoMockTimer);
    autoMockTimer = null;
  }

  function stopOfficialSimulation() {
    if (officialSimulationTimer !== null) clearInterval(officialSimulationTimer);
    officialSimulationTimer = null;
  }

  async function runAutoAdvanceTick() {
    if (autoMockBusy || !ctx.controller) return;
    if (!localTickWanted()) {
      stopAutoMock();
      return;
    }
    autoMockBusy = true;
    try {
      await ctx.controller.nextMockWithRecovery({ maxAttempts: 3, baseDelayMs: 250 });
      ctx.render();
    } catch (error) {
      stopAutoMock();
      ctx.render();
      ctx.toast(`自动推进已暂停：${errorText(error, "未知错误")}`, "error");
    } finally {
      autoMockBusy = false;
    }
  }

  function resumeAutoAdvance() {
    stopAutoMock();
    if (!localTickWanted()) return;
    autoMockTimer = setInterval(runAutoAdvanceTick, getAutoAdvanceIntervalMs(settings()));
    runAutoAdvanceTick();
  }

  async function runOfficialSimulationTick() {
    if (officialSimulationBusy || !officialTickWanted()) return;
    officialSimulationBusy = true;
    try {
      await ctx.controller.nextMockWithRecovery({ maxAttempts: 2, baseDelayMs: 1500 });
      ctx.render(true);
    } catch (error) {
      stopOfficialSimulation();
      ctx.render(true);
      ctx.toast(`官网 API 演练已暂停：${errorText(error, "未知错误")}`, "error");
    } finally {
      officialSimulationBusy = false;
    }
  }

  function resumeOfficialSimulation() {
    stopOfficialSimulation();
    if (!officialTickWanted()) return;
    officialSimulationTimer = setInterval(runOfficialSimulationTick, OFFICIAL_TICK_MS);
    runOfficialSimulationTick();
  }

  return {
    simulationSource,
    activateRehearsalAdapter,
    resumeAutoAdvance,
    runAutoAdvanceTick,
    stopAutoMock,
    resumeOfficialSimulation,
    runOfficialSimulationTick,
    stopOfficialSimulation,
    stopAll() {
      stopAutoMock();
      stopOfficialSimulation();
    },
    get ticking() {
      return { local: autoMockTimer !== null, official: officialSimulationTimer !== null };
    },
  };
}
